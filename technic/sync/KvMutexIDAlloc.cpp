/*
 * Maps identity w * 32 + b to bit b of word w, set while in use, and takes one lock around each
 * allocation, release and count because growth replaces the array itself.
 */
#include "technic/sync/KvMutexIDAlloc.h"

#include <algorithm>

KvMutexIDAlloc::KvMutexIDAlloc() : wordCount_(0), words_(nullptr) {}

KvMutexIDAlloc::~KvMutexIDAlloc() {
    delete[] words_;
    words_ = nullptr;
    wordCount_ = 0;
}

unsigned KvMutexIDAlloc::allocID() {
    KvPthreadMutexLock guard(lock_);
    for (std::int32_t w = 0; w < wordCount_; ++w) {
        const std::uint32_t word = words_[w];
        if (word == 0xFFFFFFFFu) {
            continue;
        }
        // The check above guarantees a zero bit, which matters as __builtin_ctz is undefined for
        // 0. With word 1 holding 0x7, bit is 3 and the identity 35.
        const unsigned bit = static_cast<unsigned>(__builtin_ctz(~word));
        words_[w] = word | (1u << bit);
        return static_cast<unsigned>(w) * 32u + bit;
    }
    // Every identity taken: grow. The new array is made before anything
    // changes, so a failed allocation leaves the bitmap as it was.
    const std::int32_t oldCount = wordCount_;
    std::uint32_t* grown = new std::uint32_t[oldCount + kGrowWords]();
    if (words_ != nullptr) {
        std::copy(words_, words_ + oldCount, grown);
    }
    delete[] words_;
    words_ = grown;
    wordCount_ = oldCount + kGrowWords;
    // The first growth goes from 0 to 10 words and hands out 0; the next one hands out 320.
    words_[oldCount] |= 1u;
    return static_cast<unsigned>(oldCount) * 32u;
}

void KvMutexIDAlloc::freeID(unsigned id) {
    KvPthreadMutexLock guard(lock_);
    const unsigned word = id / 32u;
    if (word >= static_cast<unsigned>(wordCount_)) {
        return;
    }
    words_[word] &= ~(1u << (id % 32u));
}

int KvMutexIDAlloc::wordCount() {
    KvPthreadMutexLock guard(lock_);
    return wordCount_;
}
