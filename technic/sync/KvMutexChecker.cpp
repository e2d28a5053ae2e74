/*
 * Keeps the checker in force in one atomic pointer, where null stands for the do-nothing singleton
 * that the lookup then fetches, creating it on first use.
 */
#include "technic/sync/KvMutexChecker.h"

#include <atomic>

namespace {
// Constant-initialised, so it is valid during every unit's static
// initialisation.
std::atomic<IKvMutexChecker*> g_checker{nullptr};
}  // namespace

IKvMutexChecker::~IKvMutexChecker() = default;

NullKvMutexChecker::NullKvMutexChecker() : IKvMutexChecker(kTag) {}

NullKvMutexChecker::~NullKvMutexChecker() = default;

void NullKvMutexChecker::checkLock(KvMutex*, const char*, int, unsigned) {}

void NullKvMutexChecker::checkUnlock(KvMutex*, const char*, int, unsigned) {}

// Release pairs with the acquire load in getMutexChecker, so a thread that reads the new pointer
// sees a constructed checker.
void setMutexChecker(IKvMutexChecker* checker) { g_checker.store(checker, std::memory_order_release); }

IKvMutexChecker* getMutexChecker() {
    IKvMutexChecker* checker = g_checker.load(std::memory_order_acquire);
    if (checker != nullptr) {
        return checker;
    }
    return Singlton<NullKvMutexChecker>::getInstance();
}
