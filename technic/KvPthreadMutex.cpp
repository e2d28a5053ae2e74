/*
 * Pairs a POSIX mutex with an atomic key: init() sets the key, and lock() and unlock() return -2
 * without touching the mutex while it is absent.
 */
#include "technic/KvPthreadMutex.h"

KvPthreadMutex::KvPthreadMutex() : key_(0) { init(); }

KvPthreadMutex::~KvPthreadMutex() {
    if (isInitialized()) {
        pthread_mutex_destroy(&mutex_);
    }
    key_.store(0, std::memory_order_release);
}

int KvPthreadMutex::init() {
    if (isInitialized()) {
        return -1;
    }
    pthread_mutex_init(&mutex_, nullptr);
    // Stored last, with release order: a thread whose acquire load sees this key also sees the
    // mutex that pthread_mutex_init set up.
    key_.store(kInitializedKey, std::memory_order_release);
    return 0;
}

int KvPthreadMutex::lock() {
    if (!isInitialized()) {
        return -2;
    }
    pthread_mutex_lock(&mutex_);
    return isInitialized() ? 0 : -2;
}

int KvPthreadMutex::unlock() {
    if (!isInitialized()) {
        return -2;
    }
    pthread_mutex_unlock(&mutex_);
    return 0;
}

bool KvPthreadMutex::isInitialized() const {
    return key_.load(std::memory_order_acquire) == kInitializedKey;
}

std::uint32_t KvPthreadMutex::getKey() const { return key_.load(std::memory_order_acquire); }
