// KvMutexIDAlloc: hands out the identities of KvMutex objects. An identity is
// the lowest one not in use; identities are kept in a bitmap that grows by
// 320 identities (10 words) when all are taken and never shrinks.
// Reached only through Singlton<KvMutexIDAlloc>::getInstance().
#ifndef TECHNIC_KVMUTEXIDALLOC_H
#define TECHNIC_KVMUTEXIDALLOC_H

#include <cstdint>

#include "technic/base/KvPthreadMutex.h"
#include "technic/sync/Singlton.h"

class KvMutexIDAlloc : public Singlton<KvMutexIDAlloc> {
    friend class Singlton<KvMutexIDAlloc>;

public:
    // The lowest identity not in use, now marked in use. Throws
    // std::bad_alloc when the bitmap must grow and cannot; the bitmap then
    // keeps its old size and nothing is marked.
    unsigned allocID();
    // Marks id free. An id not in use, or never handed out, changes nothing.
    void freeID(unsigned id);

    // Number of 32-bit words in the bitmap (diagnostics).
    int wordCount();

    ~KvMutexIDAlloc() override;

private:
    KvMutexIDAlloc();

    static constexpr int kGrowWords = 10;

    KvPthreadMutex lock_;
    std::int32_t wordCount_;
    std::uint32_t* words_;
};

#endif
