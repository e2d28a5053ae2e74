/*
 * Builds and destroys the mutex behind the inline lock() and unlock(), which go by the key that
 * init() stores last.
 */
#include "technic/base/KvPthreadMutex.h"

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
    key_.store(kInitializedKey, std::memory_order_release);
    return 0;
}
