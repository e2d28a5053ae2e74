/*
 * Pairs a heap-allocated KvPthreadMutex with an identity from a shared allocator, and passes both
 * to a checker on every lock and unlock. Locking takes the mutex before the checker runs and
 * unlocking runs the checker before the release, so the check falls inside the held section. Both
 * return 0 or throw.
 */
#include "technic/sync/KvMutex.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "technic/base/KvPthreadMutex.h"
#include "technic/memory/TrackedAlloc.h"
#include "technic/sync/KvMutexChecker.h"
#include "technic/sync/KvMutexIDAlloc.h"

namespace {

[[noreturn]] void throwNotInitialized(const KvMutex* mutex, std::uint32_t key, const char* what, const char* file,
                                      int line) {
    char text[256] = {};
    // Keeps the low 32 bits to suit %x: 0x7f0012345678 prints as 0x12345678.
    const unsigned address = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(mutex) & 0xFFFFFFFFu);
    std::snprintf(text, sizeof text, "Mutex(0x%x) not initialized(Key=%x),%s at line %d of %s ", address,
                  static_cast<unsigned>(key), what, line, file != nullptr ? file : "(null)");
    throw std::runtime_error(text);
}

}  // namespace

KvMutex::KvMutex() : mutex_(new (__FILE__, __LINE__) KvPthreadMutex()), id_(0) {
    try {
        id_ = Singlton<KvMutexIDAlloc>::getInstance()->allocID();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the mutex must be freed here.
        delete mutex_;
        throw;
    }
}

KvMutex::~KvMutex() {
    // After the singletons were deleted at exit (a KvMutex in a static that
    // outlives them) the allocator and its identities are gone: nothing to
    // give back, and nothing worth creating a new allocator for.
    if (KvMutexIDAlloc* ids = Singlton<KvMutexIDAlloc>::existingInstance()) {
        ids->freeID(id_);
    }
    delete mutex_;
}

int KvMutex::lock(const char* file, int line) {
    if (!mutex_->isInitialized()) {
        throwNotInitialized(this, mutex_->getKey(), "lock", file, line);
    }
    mutex_->lock();
    try {
        getMutexChecker()->checkLock(this, file, line, id_);
    } catch (...) {
        // A caller that gets the exception does not hold the mutex and must not unlock it.
        mutex_->unlock();
        throw;
    }
    return 0;
}

int KvMutex::unlock(const char* file, int line) {
    if (!mutex_->isInitialized()) {
        throwNotInitialized(this, mutex_->getKey(), "unlock", file, line);
    }
    try {
        getMutexChecker()->checkUnlock(this, file, line, id_);
    } catch (...) {
        // The mutex is released even when the check throws, so waiting threads are not blocked
        // forever.
        mutex_->unlock();
        throw;
    }
    mutex_->unlock();
    return 0;
}
