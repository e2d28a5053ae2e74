// The pointer registry behind SafePointer<T> (technic/SafePointer.h).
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
// Lock order: a record's lock, then the registry lock, then the name
// manager's lock.
#ifndef TECHNIC_SAFEPOINTERMANAGER_H
#define TECHNIC_SAFEPOINTERMANAGER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "technic/KvPthreadMutex.h"

class SafePointerReference {
public:
    // A free record for slot index: count 0, no pointer.
    explicit SafePointerReference(std::uint32_t index);

    SafePointerReference(const SafePointerReference&) = delete;
    SafePointerReference& operator=(const SafePointerReference&) = delete;

    // Count 0: returns 0 and changes nothing (the object is gone). Otherwise
    // adds one and returns the new count. Caller holds the record's lock.
    int add_ref() {
        if (count_ == 0) {
            return 0;
        }
        return ++count_;
    }
    // Takes one off and returns the new count. Caller holds the record's lock.
    int release_ref() { return --count_; }

    // The record's lock: 0, or -2 when the lock is not initialised (nothing
    // is locked then).
    int lock() { return lock_.lock(); }
    int unlock() { return lock_.unlock(); }

    void* getPointer() const { return pointer_; }
    void setPointer(void* pointer) { pointer_ = pointer; }
    std::uint32_t getIndex() const { return index_; }
    void setIndex(std::uint32_t index) { index_ = index; }
    void setCountOne() { count_ = 1; }
    // The count (diagnostics; read under the record's lock for a stable value).
    int getCount() const { return count_; }

private:
    friend struct SafePointerTestAccess;

    KvPthreadMutex lock_;
    std::int32_t count_;
    std::uint32_t index_;
    void* pointer_;
};

// Type name -> number of records in use under that name. Entries are never
// removed, so a count may stand at 0.
class SafePointerNameManager {
public:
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
    void report(std::string& out, int threshold);

    // The count for typeName; 0 when absent (diagnostics).
    int count(const char* typeName);

private:
    using Counts = std::map<std::string, std::int32_t, std::less<> >;

    // The entry of typeName, or null when absent; looked up without building
    // a string. Called with lock_ held.
    Counts::value_type* find(const char* typeName);

    KvPthreadMutex lock_;
    Counts counts_;
    // The entry used last: a program registers one or two types over and
    // over, and a map search with a string built for it on every safe
    // pointer made or released was most of their cost. Entries are never
    // removed, so the pointer stays valid.
    Counts::value_type* last_ = nullptr;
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
    static SafePointerManager* getInstance();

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

    // Number of slots (diagnostics).
    std::size_t slotCount();
    // Number of slots in use (diagnostics).
    std::size_t inUseCount();
    // The name counts (diagnostics).
    SafePointerNameManager& names() { return names_; }

private:
    bool findFreeSlot(std::uint32_t& slot) const;
    void grow();

    std::vector<SafePointerReference*> slots_;
    std::vector<std::uint32_t> inUse_;
    SafePointerNameManager names_;
    KvPthreadMutex lock_;
    std::uint32_t hint_;
};

#endif
