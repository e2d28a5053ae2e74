// LockWatch: sees every pthread mutex lock and unlock made by this
// executable's own code (each KvPthreadMutex, so every framework lock), so
// that a test can tell from state, not from time, that one thread waits for
// a lock another thread holds, and can stop a thread right after it has
// taken a given lock. Whether two callers overlap is then certain, not left
// to the scheduler.
//
// The test links the lock_watch objects and wraps both calls:
//   sc_add_test(x_test LINK lock_watch WRAP pthread_mutex_lock pthread_mutex_unlock)
//
//   LockWatch watch;                                   // records from here on
//   const auto taken = watch.locksTakenBy([&] { registry.slotCount(); });
//   watch.parkAfterLocking(taken.at(0));               // the next taker stops there
//   std::thread first([&] { registry.alloc_reference(p, "T"); });
//   ASSERT_TRUE(watch.waitParked([] { return false; }));
//   std::thread second([&] { registry.alloc_reference(q, "T"); done = true; });
//   EXPECT_TRUE(watch.waitUntilBlocked(second.native_handle(), watch.parkedThread(),
//                                      [&] { return done.load(); }));
//   watch.releaseParked();
// or, the same in one call:
//   const LockWatch::Overlap o = watch.runOverlapped(taken.at(0), [&] { ...p... }, [&] { ...q... });
//   EXPECT_EQ(o.secondWaitedOn, taken.at(0));   // and o.heldByFirst
//
// One watch at a time per process. Locks taken through a library the
// executable loads at run time (libstdc++'s own, the C library's inner
// locks) are not seen.
#ifndef TESTS_SUPPORT_LOCKWATCH_H
#define TESTS_SUPPORT_LOCKWATCH_H

#include <pthread.h>

#include <functional>
#include <vector>

#include "tests/support/WaitForState.h"

class LockWatch {
public:
    // Starts recording with empty tables.
    LockWatch();
    // Lets a parked thread go and stops recording.
    ~LockWatch();
    LockWatch(const LockWatch&) = delete;
    LockWatch& operator=(const LockWatch&) = delete;

    // The mutexes (by address) that the calling thread locked while work
    // ran, in the order taken; a mutex taken twice is listed twice.
    std::vector<const void*> locksTakenBy(const std::function<void()>& work);

    // The next thread to take mutex after this call stops right after it
    // has taken it (so it holds it), until releaseParked(). Once only:
    // later takers go on.
    void parkAfterLocking(const void* mutex);
    // True once a thread has stopped there; false when gaveUp() turns true
    // first (or after a minute).
    bool waitParked(const std::function<bool()>& gaveUp) const;
    // The parked thread; meaningful once waitParked() was true.
    pthread_t parkedThread() const;
    // Lets the parked thread (or the one still to come) go on.
    void releaseParked();

    // True once waiter is blocked in the lock of a mutex that holder holds
    // (its try failed and it waits); false when gaveUp() turns true first
    // (or after a minute). The state alone decides: with holder kept inside
    // its locked section, a true answer cannot come from timing.
    bool waitUntilBlocked(pthread_t waiter, pthread_t holder, const std::function<bool()>& gaveUp) const;

    // The mutex that waiter is blocked in the lock of, and the thread that
    // holds it; null (and holder untouched) while it is not blocked.
    const void* blockedOn(pthread_t waiter, pthread_t* holder) const;

    // What the second of two overlapped callers met (runOverlapped).
    struct Overlap {
        bool parked = false;                // the first stopped holding the mutex
        const void* secondWaitedOn = nullptr;  // the lock the second was blocked in
        bool heldByFirst = false;           // ... which the parked first held
        bool secondFinishedEarly = false;   // the second got through meanwhile
    };
    // Runs first on a thread of its own and parks it right after it takes
    // mutex, then runs second on another thread and waits until the second
    // is blocked in a lock or has finished; then lets the first go. Both
    // threads are joined before it returns, also when the first never takes
    // mutex (parked false; the second then runs without waiting for it).
    // The caller's thread must not take mutex itself meanwhile.
    Overlap runOverlapped(const void* mutex, const std::function<void()>& first,
                          const std::function<void()>& second);
};

#endif
