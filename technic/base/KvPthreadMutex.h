// KvPthreadMutex: a process-local POSIX mutex with a key word that records
// whether it is initialised. Every lock of the framework is one of these.
//
// Results: 0 success, -1 already initialised (init), -2 not initialised
// (lock, unlock). The results of the pthread calls are not examined.
#ifndef TECHNIC_KVPTHREADMUTEX_H
#define TECHNIC_KVPTHREADMUTEX_H

#include <pthread.h>

#include <atomic>
#include <cstdint>

class KvPthreadMutex {
public:
    static constexpr std::uint32_t kInitializedKey = 0x55AA55AAu;

    // key := 0, then init().
    KvPthreadMutex();
    // Destroys the pthread mutex when initialised; key := 0.
    ~KvPthreadMutex();

    KvPthreadMutex(const KvPthreadMutex&) = delete;
    KvPthreadMutex& operator=(const KvPthreadMutex&) = delete;

    // -1 and no change when already initialised; else 0 (default attributes,
    // not recursive).
    int init();
    // -2 at once when not initialised (nothing locked). Otherwise waits for
    // the mutex, then 0 when the key is still valid, else -2 (the mutex was
    // destroyed while the caller waited).
    // Defined here: every framework lock goes through them, and a call
    // each way cost as much as the pthread calls themselves.
    int lock() {
        if (!isInitialized()) {
            return -2;
        }
        pthread_mutex_lock(&mutex_);
        return isInitialized() ? 0 : -2;
    }
    // -2 when not initialised; else unlocks and returns 0.
    int unlock() {
        if (!isInitialized()) {
            return -2;
        }
        pthread_mutex_unlock(&mutex_);
        return 0;
    }

    bool isInitialized() const { return key_.load(std::memory_order_acquire) == kInitializedKey; }
    std::uint32_t getKey() const { return key_.load(std::memory_order_acquire); }

private:
    pthread_mutex_t mutex_;
    // Zero in static storage before the constructor runs, so a mutex used
    // during another unit's static initialisation reports -2 instead of
    // touching an uninitialised pthread mutex.
    std::atomic<std::uint32_t> key_;
};

// Holds a KvPthreadMutex for one scope. When lock() fails (the mutex is not
// initialised) nothing is held and nothing is unlocked later; the caller goes
// on without the lock, as the framework's statics do before their locks are
// constructed and after they are destroyed.
class KvPthreadMutexLock {
public:
    explicit KvPthreadMutexLock(KvPthreadMutex& mutex) : mutex_(mutex), held_(mutex.lock() == 0) {}
    ~KvPthreadMutexLock() { unlock(); }

    KvPthreadMutexLock(const KvPthreadMutexLock&) = delete;
    KvPthreadMutexLock& operator=(const KvPthreadMutexLock&) = delete;

    // True while the mutex is held by this object.
    bool held() const { return held_; }

    // Releases early (before a step that must run without the lock); the
    // destructor then does nothing.
    void unlock() {
        if (held_) {
            held_ = false;
            mutex_.unlock();
        }
    }

private:
    KvPthreadMutex& mutex_;
    bool held_;
};

#endif
