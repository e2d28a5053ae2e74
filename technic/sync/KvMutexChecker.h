// The mutex checker: told of every KvMutex lock (after it is taken) and
// unlock (before it is released), so its calls always run while the calling
// thread holds the mutex. A checker must not lock that same KvMutex again.
//
// The checker in force is NullKvMutexChecker, which does nothing, unless
// another one is installed with setMutexChecker.
#ifndef TECHNIC_KVMUTEXCHECKER_H
#define TECHNIC_KVMUTEXCHECKER_H

#include <cstdint>

#include "technic/sync/Singlton.h"

class KvMutex;

class IKvMutexChecker {
public:
    explicit IKvMutexChecker(int tag) : tag_(tag) {}
    virtual ~IKvMutexChecker();

    // file and line name the caller's position; id is the mutex's identity.
    virtual void checkLock(KvMutex* mutex, const char* file, int line, unsigned id) = 0;
    virtual void checkUnlock(KvMutex* mutex, const char* file, int line, unsigned id) = 0;

    int getTag() const { return tag_; }

    IKvMutexChecker(const IKvMutexChecker&) = delete;
    IKvMutexChecker& operator=(const IKvMutexChecker&) = delete;

private:
    std::int32_t tag_;
};

// Stateless; a singleton owned by SingltonManager.
class NullKvMutexChecker : public IKvMutexChecker, public Singlton<NullKvMutexChecker> {
    friend class Singlton<NullKvMutexChecker>;

public:
    static constexpr int kTag = 210;

    void checkLock(KvMutex* mutex, const char* file, int line, unsigned id) override;
    void checkUnlock(KvMutex* mutex, const char* file, int line, unsigned id) override;

    ~NullKvMutexChecker() override;

private:
    NullKvMutexChecker();
};

// Installs checker (not owned; it must outlive its use). Null restores the
// null checker.
void setMutexChecker(IKvMutexChecker* checker);

// The installed checker, or the null checker when none is installed. Never
// null.
IKvMutexChecker* getMutexChecker();

#endif
