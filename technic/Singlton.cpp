/*
 * Takes ownership of the objects passed to add() and deletes them when the static manager is
 * destroyed at exit.
 */
#include "technic/Singlton.h"

ISinglton::~ISinglton() = default;

SingltonManager* SingltonManager::getInstance() {
    static SingltonManager manager;
    return &manager;
}

void SingltonManager::add(ISinglton* p) {
    KvPthreadMutexLock guard(lock_);
    list_.push_back(p);
}

std::size_t SingltonManager::size() {
    KvPthreadMutexLock guard(lock_);
    return list_.size();
}

SingltonManager::~SingltonManager() {
    {
        KvPthreadMutexLock guard(lock_);
        // Newest first: after add(a) and then add(b), b is deleted before a.
        for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
            delete *it;
        }
        list_.clear();
    }
    std::vector<ISinglton*>().swap(list_);
}
