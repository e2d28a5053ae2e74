// The pointer registry behind SafePointer<T> (technic/memory/SafePointer.h).
//
// SafePointerReference is the reference record that all safe pointers to one
// object share. SafePointerManager owns the records: it hands one out when a
// safe pointer is first made from a raw pointer, takes it back when the last
// one releases the object, and limits the number of records in use. Records
// are never deleted while their registry lives: a record given back stays in
// its slot, marked free, and is handed out again later.
// SafePointerNameManager counts the records in use per type name, for the
// report raised at the limit.
//
// Counts are atomic: a record's count changes without its lock (a copy of a
// handle is one atomic add, as with std::shared_ptr), and the registry
// changes a name's count under its own lock, taking the name manager's lock
// only to find a name it has not seen before. Making and releasing a handle
// thus takes the registry lock once each and nothing else.
//
// Lock order: a record's lock, then the registry lock, then the name
// manager's lock.
#ifndef TECHNIC_SAFEPOINTERMANAGER_H
#define TECHNIC_SAFEPOINTERMANAGER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "technic/base/KvPthreadMutex.h"

// 64-byte aligned: one record fills one cache line (two on the target's
// smaller lines at most), so handles of different objects in different
// threads do not contend for a line.
class alignas(64) SafePointerReference {
public:
    // A free record for slot index: count 0, no pointer.
    explicit SafePointerReference(std::uint32_t index);

    SafePointerReference(const SafePointerReference&) = delete;
    SafePointerReference& operator=(const SafePointerReference&) = delete;

    // Count 0: returns 0 and changes nothing (the object is gone). Otherwise
    // adds one and returns the new count. Atomic; no lock needed.
    int add_ref() {
        std::int32_t count = count_.load(std::memory_order_relaxed);
        do {
            if (count == 0) {
                return 0;
            }
        } while (!count_.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
        return count + 1;
    }
    // Takes one off and returns the new count. Atomic; no lock needed. The
    // release that brings it to 0 sees every write made by the holders that
    // released before it, so the object may be deleted then.
    int release_ref() {
        // One read-modify-write, even for the only holder: a copy made on
        // another thread at the same moment (a misuse) must either land
        // before it, so that this release leaves the object alive, or find
        // the count at 0 and be reported. A load of 1 followed by a store
        // of 0 lost such a copy without a word.
        return count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    }

    // The record's lock: 0, or -2 when the lock is not initialised (nothing
    // is locked then). The safe pointers do not take it; they only refuse a
    // record whose lock is not initialised.
    int lock() { return lock_.lock(); }
    int unlock() { return lock_.unlock(); }
    bool lockInitialized() const { return lock_.isInitialized(); }

    void* getPointer() const { return pointer_; }
    void setPointer(void* pointer) { pointer_ = pointer; }
    std::uint32_t getIndex() const { return index_; }
    void setIndex(std::uint32_t index) { index_ = index; }
    void setCountOne() { count_.store(1, std::memory_order_relaxed); }
    // The count (diagnostics).
    int getCount() const { return count_.load(std::memory_order_relaxed); }

private:
    friend struct SafePointerTestAccess;

    KvPthreadMutex lock_;
    std::atomic<std::int32_t> count_;
    std::uint32_t index_;
    void* pointer_;
};

// Type name -> number of records in use under that name. Entries are never
// removed, so a count may stand at 0, and a counter stays at its address for
// the manager's life.
//
// The lock guards the map. A counter is read atomically, and its writers
// must all hold one and the same lock, so that a change is a plain load and
// store (an atomic add on every safe pointer made and released cost more
// than the rest of the registry's work): inc_name and dec_name change it
// under this manager's lock; a registry changes the counters of its own
// manager under the registry lock, and nothing else changes them (the
// registry hands its manager out read-only).
class SafePointerNameManager {
public:
    using Counter = std::atomic<std::int32_t>;

    SafePointerNameManager() = default;
    virtual ~SafePointerNameManager();

    SafePointerNameManager(const SafePointerNameManager&) = delete;
    SafePointerNameManager& operator=(const SafePointerNameManager&) = delete;

    // A null or empty name does nothing.
    void inc_name(const char* typeName);
    // A null or empty name, or one not in the map, does nothing.
    void dec_name(const char* typeName);
    // Appends "(NameMapSize=<names>)(PointerCount=<sum of counts>)" and then
    // "(<name>,<count>)" for each name whose count exceeds threshold, in name
    // order. Each piece is cut at 259 characters.
    void report(std::string& out, int threshold) const;

    // The count for typeName; 0 when absent (diagnostics).
    int count(const char* typeName) const;

    // The counter of typeName, added at 0 when absent (std::bad_alloc when
    // that fails, nothing added); null for a null or empty name.
    Counter* counter(const char* typeName);
    // The same without adding: null also when typeName is absent.
    Counter* existingCounter(const char* typeName) const;

    // Adds delta to counter; the caller holds the lock that all of the
    // counter's writers hold.
    static void add(Counter& counter, std::int32_t delta) {
        counter.store(counter.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
    }

private:
    using Counts = std::map<std::string, Counter, std::less<> >;

    // The counter of typeName, or null when absent; and the same adding it
    // at 0. Called with lock_ held.
    Counter* find(const char* typeName) const;
    Counter& findOrAdd(const char* typeName);

    mutable KvPthreadMutex lock_;
    Counts counts_;
};

class SafePointerManager {
public:
    // No free slot while the table has more than this many slots: the
    // registry refuses to grow.
    static constexpr std::size_t kSlotLimit = 20000;
    static constexpr std::size_t kGrowSlots = 128;
    // Types holding more records than this are named in the limit report.
    static constexpr int kReportThreshold = 50;

    // The process-wide registry, created on first use (thread-safe). It is
    // never destroyed, so records stay valid through process exit.
    static SafePointerManager* getInstance() {
        // Here rather than in the source: every safe pointer made or
        // released asks for it.
        static SafePointerManager* const registry = new SafePointerManager();
        return registry;
    }

    // A registry of 128 free slots. Separate registries serve tests and
    // tools; the safe pointers use getInstance().
    SafePointerManager();
    // Frees every record; none may still be used.
    ~SafePointerManager();

    SafePointerManager(const SafePointerManager&) = delete;
    SafePointerManager& operator=(const SafePointerManager&) = delete;

    // Hands out a free record holding pointer with count 1 and counts it
    // under typeName. Throws KvRuntimeError "too much safe poniter..." with
    // the name report when the limit is reached (nothing changes), and
    // std::bad_alloc when growing fails (the table stays as it was).
    SafePointerReference* alloc_reference(void* pointer, const char* typeName);
    // Takes ref back: its slot becomes free and the next hint, its pointer
    // null. The count is not touched. Throws KvRuntimeError "double free
    // poniter(0x........)" when ref is not in use in this registry (nothing
    // changes).
    void free_reference(SafePointerReference* ref, const char* typeName);

    // The same two, for a caller that keeps the counter of typeName in this
    // registry from one call to the next (SafePointer<T> keeps one per T for
    // the process-wide registry): null at first, filled in by the registry
    // once the name is counted, read and written only under the registry
    // lock. It saves a search of the name map under the name manager's lock
    // on every call. It must be kept for this registry and this name only.
    SafePointerReference* alloc_reference(void* pointer, const char* typeName,
                                          SafePointerNameManager::Counter*& nameCounter);
    void free_reference(SafePointerReference* ref, const char* typeName,
                        SafePointerNameManager::Counter*& nameCounter);

    // Number of slots (diagnostics).
    std::size_t slotCount();
    // Number of slots in use (diagnostics).
    std::size_t inUseCount();
    // The name counts (diagnostics; read-only, see SafePointerNameManager).
    const SafePointerNameManager& names() const { return names_; }

private:
    bool findFreeSlot(std::uint32_t& slot) const;
    bool findFreeSlotAfterHintWord(std::uint32_t& slot) const;
    void grow();

    std::vector<SafePointerReference*> slots_;
    std::vector<std::uint32_t> inUse_;
    SafePointerNameManager names_;
    KvPthreadMutex lock_;
    std::uint32_t hint_;
};

#endif
