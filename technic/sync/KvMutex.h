// KvMutex: a mutex with an identity drawn from KvMutexIDAlloc. Every lock and
// unlock names the caller's source position and is reported to the mutex
// checker (technic/sync/KvMutexChecker.h). The mutex is not recursive.
//
// KvMutexGuard holds a KvMutex for one scope, exceptions included.
//
//   KvMutexGuard guard(mutex, __FILE__, __LINE__);
#ifndef TECHNIC_KVMUTEX_H
#define TECHNIC_KVMUTEX_H

#include <cstdint>

class KvPthreadMutex;

class KvMutex {
public:
    // Allocates the inner mutex and takes an identity. Throws std::bad_alloc
    // (KvBadAlloc for the inner mutex); nothing is kept then.
    KvMutex();
    // Gives the identity back and frees the inner mutex. The mutex must not
    // be held.
    ~KvMutex();

    KvMutex(const KvMutex&) = delete;
    KvMutex& operator=(const KvMutex&) = delete;

    // Waits for the mutex, then tells the checker; returns 0. file and line
    // are the caller's (__FILE__, __LINE__); file must not be null.
    // Throws std::runtime_error "Mutex(0x..) not initialized(Key=..),lock at
    // line .. of .. " when the inner mutex is not in the initialised state:
    // nothing is locked then. Should the checker throw, the mutex is released
    // before its exception leaves.
    int lock(const char* file, int line);
    // Tells the checker, then releases the mutex; returns 0. The same
    // std::runtime_error as lock (with "unlock") when the inner mutex is not
    // initialised. The mutex is released even if the checker throws.
    int unlock(const char* file, int line);

    // This mutex's identity (diagnostics).
    unsigned getId() const { return id_; }

private:
    friend struct KvMutexTestAccess;

    KvPthreadMutex* mutex_;
    std::uint32_t id_;
};

// Locks in its constructor (with the call site's position) and unlocks in its
// destructor with its own position in this header. Copies are deleted. A
// guard whose constructor throws holds nothing. A mutex found uninitialised
// at the unlock ends the program (the exception cannot leave a destructor).
class KvMutexGuard {
public:
    KvMutexGuard(KvMutex& mutex, const char* file, int line) : mutex_(mutex) { mutex_.lock(file, line); }
    ~KvMutexGuard() { mutex_.unlock(__FILE__, __LINE__); }

    KvMutexGuard(const KvMutexGuard&) = delete;
    KvMutexGuard& operator=(const KvMutexGuard&) = delete;

private:
    KvMutex& mutex_;
};

#endif
