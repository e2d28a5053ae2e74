#include "technic/sync/Singlton.h"

namespace {
// Constant-initialised: valid before and after every static object's life.
std::atomic<bool> g_managerDone{false};
}  // namespace

ISinglton::~ISinglton() = default;

SingltonManager* SingltonManager::getInstance() {
    static SingltonManager manager;
    return &manager;
}

void SingltonManager::add(ISinglton* p) {
    // After the manager's destructor the lock is destroyed too; taking it
    // then does nothing, and the flag alone answers.
    KvPthreadMutexLock guard(lock_);
    if (g_managerDone.load(std::memory_order_acquire)) {
        // The list is gone with the manager: nothing is left to delete p.
        return;
    }
    list_.push_back(p);
}

std::size_t SingltonManager::size() {
    KvPthreadMutexLock guard(lock_);
    return list_.size();
}

SingltonManager::~SingltonManager() {
    {
        KvPthreadMutexLock guard(lock_);
        g_managerDone.store(true, std::memory_order_release);
        for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
            delete *it;
        }
        list_.clear();
    }
    std::vector<ISinglton*>().swap(list_);
}
