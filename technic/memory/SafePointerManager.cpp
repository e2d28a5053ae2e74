#include "technic/memory/SafePointerManager.h"

#include <cstdio>
#include <memory>

#include "technic/base/KvRuntimeError.h"

// ---- SafePointerReference ----

SafePointerReference::SafePointerReference(std::uint32_t index) : count_(0), index_(index), pointer_(nullptr) {}


// ---- SafePointerNameManager ----

SafePointerNameManager::~SafePointerNameManager() = default;

namespace {

bool emptyName(const char* typeName) { return typeName == nullptr || typeName[0] == '\0'; }

}  // namespace

SafePointerNameManager::Counter* SafePointerNameManager::find(const char* typeName) const {
    auto it = counts_.find(typeName);
    // The map's counters are changed through the pointers handed out; the
    // map itself stays const here.
    return it == counts_.end() ? nullptr : const_cast<Counter*>(&it->second);
}

SafePointerNameManager::Counter& SafePointerNameManager::findOrAdd(const char* typeName) {
    Counter* c = find(typeName);
    return c != nullptr ? *c : counts_.emplace(typeName, 0).first->second;
}

SafePointerNameManager::Counter* SafePointerNameManager::counter(const char* typeName) {
    if (emptyName(typeName)) {
        return nullptr;
    }
    KvPthreadMutexLock guard(lock_);
    return &findOrAdd(typeName);
}

SafePointerNameManager::Counter* SafePointerNameManager::existingCounter(const char* typeName) const {
    if (emptyName(typeName)) {
        return nullptr;
    }
    KvPthreadMutexLock guard(lock_);
    return find(typeName);
}

void SafePointerNameManager::inc_name(const char* typeName) {
    if (emptyName(typeName)) {
        return;
    }
    KvPthreadMutexLock guard(lock_);
    add(findOrAdd(typeName), 1);
}

void SafePointerNameManager::dec_name(const char* typeName) {
    if (emptyName(typeName)) {
        return;
    }
    KvPthreadMutexLock guard(lock_);
    if (Counter* c = find(typeName)) {
        add(*c, -1);
    }
}

void SafePointerNameManager::report(std::string& out, int threshold) const {
    KvPthreadMutexLock guard(lock_);
    long long total = 0;
    std::vector<std::pair<const std::string*, std::int32_t> > listed;
    for (const auto& entry : counts_) {
        const std::int32_t n = entry.second.load(std::memory_order_relaxed);
        total += n;
        if (n > threshold) {
            listed.emplace_back(&entry.first, n);
        }
    }
    char piece[260] = {};
    std::snprintf(piece, sizeof piece, "(NameMapSize=%d)(PointerCount=%d)", static_cast<int>(counts_.size()),
                  static_cast<int>(total));
    out += piece;
    for (const auto& entry : listed) {
        std::snprintf(piece, sizeof piece, "(%s,%d)", entry.first->c_str(), static_cast<int>(entry.second));
        out += piece;
    }
}

int SafePointerNameManager::count(const char* typeName) const {
    const Counter* c = existingCounter(typeName);
    return c == nullptr ? 0 : c->load(std::memory_order_relaxed);
}

// ---- SafePointerManager ----

SafePointerManager::SafePointerManager() : hint_(0) {
    slots_.reserve(kGrowSlots);
    inUse_.assign(kGrowSlots / 32, 0u);
    for (std::uint32_t i = 0; i < kGrowSlots; ++i) {
        std::unique_ptr<SafePointerReference> record(new SafePointerReference(i));
        slots_.push_back(record.release());
    }
}

SafePointerManager::~SafePointerManager() {
    for (SafePointerReference* record : slots_) {
        delete record;
    }
}

// The hint's own word, leaving out the hint itself: the slot given back most
// recently is not handed out again at once. This word is nearly always the
// one, so it is looked at here and the rest of the table out of line.
inline bool SafePointerManager::findFreeSlot(std::uint32_t& slot) const {
    const std::uint32_t hintWord = hint_ / 32u;
    const std::uint32_t first = inUse_[hintWord] | (1u << (hint_ % 32u));
    if (first != 0xFFFFFFFFu) {
        slot = hintWord * 32u + static_cast<std::uint32_t>(__builtin_ctz(~first));
        return true;
    }
    return findFreeSlotAfterHintWord(slot);
}

// The words after the hint's, to the last, then those before it from word 0.
bool SafePointerManager::findFreeSlotAfterHintWord(std::uint32_t& slot) const {
    const std::size_t words = inUse_.size();
    const std::size_t hintWord = hint_ / 32u;
    for (std::size_t pass = 0; pass < 2; ++pass) {
        const std::size_t begin = pass == 0 ? hintWord + 1 : 0;
        const std::size_t end = pass == 0 ? words : hintWord;
        for (std::size_t w = begin; w < end; ++w) {
            if (inUse_[w] != 0xFFFFFFFFu) {
                slot = static_cast<std::uint32_t>(w * 32u) + static_cast<std::uint32_t>(__builtin_ctz(~inUse_[w]));
                return true;
            }
        }
    }
    return false;
}

void SafePointerManager::grow() {
    const std::size_t n = slots_.size();
    // Everything that can fail comes first, so a failure leaves the table
    // as it was.
    std::vector<std::unique_ptr<SafePointerReference>> fresh;
    fresh.reserve(kGrowSlots);
    for (std::size_t i = 0; i < kGrowSlots; ++i) {
        fresh.emplace_back(new SafePointerReference(static_cast<std::uint32_t>(n + i)));
    }
    slots_.reserve(n + kGrowSlots);
    inUse_.reserve(inUse_.size() + kGrowSlots / 32);
    for (auto& record : fresh) {
        slots_.push_back(record.release());
    }
    inUse_.insert(inUse_.end(), kGrowSlots / 32, 0u);
}

SafePointerReference* SafePointerManager::alloc_reference(void* pointer, const char* typeName) {
    SafePointerNameManager::Counter* nameCounter = nullptr;
    return alloc_reference(pointer, typeName, nameCounter);
}

SafePointerReference* SafePointerManager::alloc_reference(void* pointer, const char* typeName,
                                                          SafePointerNameManager::Counter*& nameCounter) {
    KvPthreadMutexLock guard(lock_);
    std::uint32_t slot = 0;
    if (!findFreeSlot(slot)) {
        const std::size_t n = slots_.size();
        if (n > kSlotLimit) {
            // The name report takes the name manager's lock; this one is
            // released first.
            guard.unlock();
            std::string text = "too much safe poniter";
            names_.report(text, kReportThreshold);
            throw KvRuntimeError(text);
        }
        grow();
        slot = static_cast<std::uint32_t>(n);
    }
    // Found (and the name added) before the slot is taken: should the name
    // map fail to grow, no slot is taken. A slot refused at the limit adds
    // no name either.
    if (nameCounter == nullptr) {
        nameCounter = names_.counter(typeName);
    }
    if (nameCounter != nullptr) {
        SafePointerNameManager::add(*nameCounter, 1);
    }
    inUse_[slot / 32u] |= 1u << (slot % 32u);
    SafePointerReference* record = slots_[slot];
    record->setCountOne();
    record->setPointer(pointer);
    return record;
}

void SafePointerManager::free_reference(SafePointerReference* ref, const char* typeName) {
    SafePointerNameManager::Counter* nameCounter = nullptr;
    free_reference(ref, typeName, nameCounter);
}

void SafePointerManager::free_reference(SafePointerReference* ref, const char* typeName,
                                        SafePointerNameManager::Counter*& nameCounter) {
    KvPthreadMutexLock guard(lock_);
    // A record of another registry (or none) counts as not in use here.
    const bool ours = ref != nullptr && ref->getIndex() < slots_.size() && slots_[ref->getIndex()] == ref;
    const std::uint32_t index = ours ? ref->getIndex() : 0;
    if (!ours || (inUse_[index / 32u] & (1u << (index % 32u))) == 0) {
        char text[128] = {};
        const void* pointer = ref != nullptr ? ref->getPointer() : nullptr;
        std::snprintf(text, sizeof text, "double free poniter(0x%08x)",
                      static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pointer) & 0xFFFFFFFFu));
        guard.unlock();
        throw KvRuntimeError(text);
    }
    inUse_[index / 32u] &= ~(1u << (index % 32u));
    ref->setPointer(nullptr);
    hint_ = index;
    // A name never counted is not added here.
    if (nameCounter == nullptr) {
        nameCounter = names_.existingCounter(typeName);
    }
    if (nameCounter != nullptr) {
        SafePointerNameManager::add(*nameCounter, -1);
    }
}

std::size_t SafePointerManager::slotCount() {
    KvPthreadMutexLock guard(lock_);
    return slots_.size();
}

std::size_t SafePointerManager::inUseCount() {
    KvPthreadMutexLock guard(lock_);
    std::size_t used = 0;
    for (std::uint32_t word : inUse_) {
        used += static_cast<std::size_t>(__builtin_popcount(word));
    }
    return used;
}
