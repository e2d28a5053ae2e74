#include "technic/memory/TrackedAlloc.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "technic/base/KvPthreadMutex.h"

namespace {

// Constant-initialised, so allocations made during other units' static
// initialisation find the ring ready.
MemHistoryRecord g_records[memhistory::kRecordCount] = {};
std::int32_t g_next = 0;
// Before its constructor has run (and after its destructor) its lock() gives
// -2; the record is then written without the lock.
KvPthreadMutex g_historyLock;

struct RecordsInit {
    RecordsInit() {
        for (MemHistoryRecord& r : g_records) {
            if (r.file == nullptr) {
                r.file = "NULL File";
            }
        }
    }
};
// g_records holds null file pointers until this runs; record() and the dump
// print "NULL File" for them anyway.
RecordsInit g_recordsInit;

// The kernel thread id, asked once per thread: a gettid system call on every
// tracked allocation cost more than the allocation itself. A forked child's
// thread has a new id, so the cache of the thread that forked is dropped in
// the child.
thread_local std::int32_t t_threadId = 0;

void forgetThreadIdInChild() { t_threadId = 0; }

struct ForkHandler {
    ForkHandler() { pthread_atfork(nullptr, nullptr, &forgetThreadIdInChild); }
};
ForkHandler g_forkHandler;

std::int32_t kernelThreadId() {
    if (t_threadId == 0) {
        t_threadId = static_cast<std::int32_t>(syscall(SYS_gettid));
    }
    return t_threadId;
}

const char* fileText(const char* file) { return file != nullptr ? file : "NULL File"; }

void* track(void* block, std::size_t n, const char* file, int line) {
    const int locked = g_historyLock.lock();
    MemHistoryRecord& r = g_records[g_next];
    r.address = block;
    r.threadId = kernelThreadId();
    r.size = static_cast<std::int32_t>(n);
    r.line = line;
    r.file = file;
    g_next = (g_next + 1) % memhistory::kRecordCount;
    if (locked == 0) {
        g_historyLock.unlock();
    }
    return block;
}

}  // namespace

void* operator new(std::size_t size, const char* file, int line) {
    const std::size_t n = size == 0 ? 1 : size;
    void* block = ::operator new(n, std::nothrow);
    if (block == nullptr) {
        throw KvBadAlloc();
    }
    return track(block, n, file, line);
}

void* operator new[](std::size_t size, const char* file, int line) {
    const std::size_t n = size == 0 ? 1 : size;
    void* block = ::operator new[](n, std::nothrow);
    if (block == nullptr) {
        throw KvBadAlloc();
    }
    return track(block, n, file, line);
}

void operator delete(void* block, const char*, int) noexcept { ::operator delete(block); }

void operator delete[](void* block, const char*, int) noexcept { ::operator delete[](block); }

int dumpMemHistory() {
    std::puts("Mem History:");
    std::printf("\tFailed threadId=%d\n", kernelThreadId());
    g_historyLock.lock();
    for (const MemHistoryRecord& r : g_records) {
        // Addresses print as their low 32 bits: the target's pointers are
        // 32-bit, and %08x must not be given a 64-bit pointer on the host.
        const unsigned address =
            static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(r.address) & 0xFFFFFFFFu);
        std::printf("Latest newed Mem:address(0x%08x),alloc in %s line %d size=%d,pid=%d\n", address,
                    fileText(r.file), r.line, r.size, r.threadId);
    }
    return g_historyLock.unlock();
}

namespace memhistory {

int nextIndex() {
    const int locked = g_historyLock.lock();
    const int next = g_next;
    if (locked == 0) {
        g_historyLock.unlock();
    }
    return next;
}

MemHistoryRecord record(int i) {
    const int locked = g_historyLock.lock();
    MemHistoryRecord copy = g_records[i];
    if (locked == 0) {
        g_historyLock.unlock();
    }
    copy.file = fileText(copy.file);
    return copy;
}

}  // namespace memhistory
