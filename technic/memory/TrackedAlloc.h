// Tracked allocation: operator new forms that take the call site's source
// file and line. Each allocation is served by the ordinary allocator and is
// written into a ring of the 100 most recent allocations, with the kernel
// thread id of the allocating thread.
//
//   Foo* foo = new (__FILE__, __LINE__) Foo(...);
//   char* buf = new (__FILE__, __LINE__) char[n];
//
// Blocks are released with the ordinary delete / delete[]; releases are not
// recorded. The file argument must point to a string that lives for the whole
// run (a __FILE__ literal): the ring keeps the pointer, not a copy.
#ifndef TECHNIC_TRACKEDALLOC_H
#define TECHNIC_TRACKEDALLOC_H

#include <cstddef>
#include <cstdint>
#include <new>

// The failure type of tracked allocation; nothing of its own.
class KvBadAlloc : public std::bad_alloc {};

// One entry of the allocation history.
struct MemHistoryRecord {
    const char* file;
    std::int32_t line;
    std::int32_t size;
    void* address;
    std::int32_t threadId;
};

// Both forms allocate max(size, 1) bytes and record the block. They fail only
// with KvBadAlloc, and then record nothing.
void* operator new(std::size_t size, const char* file, int line);
void* operator new[](std::size_t size, const char* file, int line);

// Called by the compiler only when a constructor run by the forms above
// throws; they give the block back to the ordinary allocator.
void operator delete(void* block, const char* file, int line) noexcept;
void operator delete[](void* block, const char* file, int line) noexcept;

// Prints "Mem History:", the calling thread's id as the failed one, and the
// 100 records in slot order (slot 0 first), under the history lock. Returns
// the result of releasing that lock (0).
int dumpMemHistory();

namespace memhistory {
constexpr int kRecordCount = 100;
// Index of the record that the next allocation overwrites (0..99).
int nextIndex();
// A copy of record i (0..99), taken under the history lock.
MemHistoryRecord record(int i);
}  // namespace memhistory

#endif
