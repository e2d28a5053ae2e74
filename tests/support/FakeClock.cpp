/*
 * Answers the wrapped time and gettimeofday calls from one shared moment. The constructor fills it
 * and raises a flag, now() chooses between it and the real clock, and timeNow and timevalNow
 * convert the result to the caller's types.
 */
#include "tests/support/FakeClock.h"

#include <sys/time.h>

#include <atomic>
#include <ctime>

namespace {

// Stored with release after the two plain values and loaded with acquire, so a thread that sees
// true also sees the moment written before it.
std::atomic<bool> g_set{false};
std::int64_t g_seconds = 0;
std::int32_t g_microseconds = 0;

// The moment the clock reads: the set one, or the real clock's (through
// clock_gettime, which the seam leaves alone).
void now(std::int64_t& seconds, std::int32_t& microseconds) {
    if (g_set.load(std::memory_order_acquire)) {
        seconds = g_seconds;
        microseconds = g_microseconds;
        return;
    }
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    seconds = static_cast<std::int64_t>(ts.tv_sec);
    // Nanoseconds are cut, not rounded: 1999 ns gives 1 microsecond.
    microseconds = static_cast<std::int32_t>(ts.tv_nsec / 1000);
}

std::time_t timeNow(std::time_t* out) {
    std::int64_t seconds = 0;
    std::int32_t microseconds = 0;
    now(seconds, microseconds);
    const auto result = static_cast<std::time_t>(seconds);
    if (out != nullptr) {
        *out = result;
    }
    return result;
}

int timevalNow(struct timeval* tv) {
    std::int64_t seconds = 0;
    std::int32_t microseconds = 0;
    now(seconds, microseconds);
    if (tv != nullptr) {
        tv->tv_sec = static_cast<decltype(tv->tv_sec)>(seconds);
        tv->tv_usec = static_cast<decltype(tv->tv_usec)>(microseconds);
    }
    return 0;
}

}  // namespace

FakeClock::FakeClock(std::int64_t seconds, std::int32_t microseconds) {
    g_seconds = seconds;
    g_microseconds = microseconds;
    g_set.store(true, std::memory_order_release);
}

// The old moment stays in its variables; with the flag down, now() no longer reads it.
FakeClock::~FakeClock() { g_set.store(false, std::memory_order_release); }

// The seam. A build calls one name of each pair; the other stays unused.
extern "C" std::time_t __wrap_time(std::time_t* out) { return timeNow(out); }
extern "C" std::time_t __wrap___time64(std::time_t* out) { return timeNow(out); }
// The second argument, the time zone, is ignored and nothing is written through it.
extern "C" int __wrap_gettimeofday(struct timeval* tv, void*) { return timevalNow(tv); }
extern "C" int __wrap___gettimeofday64(struct timeval* tv, void*) { return timevalNow(tv); }
