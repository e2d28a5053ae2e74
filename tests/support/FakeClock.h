// FakeClock: the wall clock as a test sets it, for code that reads time()
// or gettimeofday(). A test links with the clock seam (tests/CMakeLists.txt:
// sc_add_test(... WRAP ${SC_CLOCK_WRAP})), which wraps both the plain names
// and the names a 32-bit build with 64-bit time_t calls (__time64,
// __gettimeofday64). The wrappers answer with the set moment, handed over
// in this build's own time_t and struct timeval: where time_t has 32 bits,
// a moment past 2038-01-19 03:14:07 UTC does not survive the hand-over,
// exactly as it would not from the real clock.
//
// Not for tests that set it from several threads at once.
#ifndef TESTS_SUPPORT_FAKECLOCK_H
#define TESTS_SUPPORT_FAKECLOCK_H

#include <cstdint>

class FakeClock {
public:
    // From now until destruction the clock reads seconds (since 1970-01-01
    // 00:00 UTC) and microseconds; time() gives the seconds.
    FakeClock(std::int64_t seconds, std::int32_t microseconds);
    ~FakeClock();  // the real clock again

    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;
};

#endif
