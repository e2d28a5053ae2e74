// The entry point's catch-all: whatever escapes the check is one line on
// standard error and the status stays 0.
#include "app/GuardedRun.h"
#include "technic/base/KvRuntimeError.h"
#include "technic/memory/TrackedAlloc.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Only quietBody sets this, and the quiet test clears it first, so true afterwards proves that
// runGuarded really called its body.
bool g_ran = false;

void quietBody() { g_ran = true; }
void throwsRuntime() { throw std::runtime_error("disk gone"); }
void throwsKv() { throw KvRuntimeError("too much safe poniter(NameMapSize=1)(PointerCount=20095)"); }
void throwsBadAlloc() { throw KvBadAlloc(); }
// Each control character becomes one space of its own: the \n gives one, the \r\t pair gives two,
// hence the double space before "third" in the expected text.
void throwsMultiLine() { throw std::runtime_error("first\nsecond\r\tthird"); }
// An int does not derive from std::exception and carries no message, so it takes a handler of its
// own and a fixed text.
void throwsInt() { throw 42; }

struct Case {
    const char* name;
    void (*body)();
    const char* stderrText;
};

const Case kCases[] = {
    {"std::exception", throwsRuntime, "sensor_check: disk gone\n"},
    {"registry limit", throwsKv, "sensor_check: too much safe poniter(NameMapSize=1)(PointerCount=20095)\n"},
    {"out of memory", throwsBadAlloc, "sensor_check: std::bad_alloc\n"},
    {"line breaks kept on one line", throwsMultiLine, "sensor_check: first second  third\n"},
    {"not a std::exception", throwsInt, "sensor_check: unknown exception\n"},
};

TEST(GuardedRunTest, EscapedExceptionIsOneLineAndStatusZero) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        // Returning here at all is part of the check: an exception that got through would fail the
        // test before the comparisons.
        const int status = runGuarded(c.body);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderrText);
        EXPECT_EQ(status, 0);
    }
}

TEST(GuardedRunTest, QuietRunPrintsNothing) {
    g_ran = false;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(runGuarded(quietBody), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(g_ran);
}

}  // namespace
