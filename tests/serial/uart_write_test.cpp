// UART::write when the line takes the data in pieces or stops taking it
// part-way: the result is the count that went out, the bytes that went out
// are the data's first ones in order, and the transmitter wait follows
// whatever the writes did. This test links with -Wl,--wrap=write: the
// writes to a pty slave follow a script (how many bytes each call passes
// on, or a failure); pty_shim answers the line-status request.
#include "technic/serial/UART.h"
#include "tools/pty_shim/PtyShim.h"
#include "tests/support/CaseName.h"
#include "tests/support/PtyFarEnd.h"
#include "tests/support/SameBytes.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <vector>

namespace {

// One answer per write() to a pty slave, in order: the number of bytes
// passed on to the real write (0: the call takes nothing and reports no
// error), or kFail: the call fails with EIO. Past the script every write
// goes through whole.
constexpr int kFail = -1;
std::vector<int> g_script;
std::size_t g_next = 0;
int g_calls = 0;

}  // namespace

extern "C" {
ssize_t __real_write(int fd, const void* data, size_t length);
ssize_t __wrap_write(int fd, const void* data, size_t length) {
    if (!pty_shim::isPtySlave(fd)) {
        return __real_write(fd, data, length);
    }
    ++g_calls;
    if (g_next >= g_script.size()) {
        return __real_write(fd, data, length);
    }
    const int answer = g_script[g_next++];
    if (answer == kFail) {
        errno = EIO;
        return -1;
    }
    const std::size_t passed = std::min(length, static_cast<std::size_t>(answer));
    return passed == 0 ? 0 : __real_write(fd, data, passed);
}
}

namespace {

struct Case {
    const char* file;
    int line;
    const char* name;
    std::vector<int> script;
    int result;  // also the number of leading bytes that reach the other end
    int calls;   // write() calls made
};

void PrintTo(const Case& c, std::ostream* os) { printCase(c, os); }

const Case kCases[] = {
    {__FILE__, __LINE__, "pieces then the rest", {3, 2}, 8, 3},
    {__FILE__, __LINE__, "fails at once", {kFail}, 0, 1},
    {__FILE__, __LINE__, "part then a failure", {3, kFail}, 3, 2},
    {__FILE__, __LINE__, "two pieces then a failure", {3, 2, kFail}, 5, 3},
    {__FILE__, __LINE__, "part then nothing taken", {4, 0}, 4, 2},
};

class UartWritePieces : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ASSERT_NE(pty.master(), -1);
        ASSERT_EQ(uart.open(pty.slavePath().c_str()), 1);
    }
    void TearDown() override {
        uart.close();
        g_script.clear();
    }

    PtyPair pty;
    UART uart;
};

TEST_P(UartWritePieces, CountIsWhatWentOut) {
    const Case& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.name);
    const std::vector<std::uint8_t> data = {0xFE, 0x04, 0x01, 0x05, 0x81, 0x09, 0x00, 0x03};
    g_script = c.script;
    g_next = 0;
    g_calls = 0;
    pty_shim::scriptLineStatus({});
    EXPECT_EQ(uart.write(data.data(), static_cast<int>(data.size())), c.result);
    EXPECT_EQ(g_calls, c.calls);
    // The transmitter is waited for also after a failed write.
    EXPECT_EQ(pty_shim::lineStatusRequests(), 1);
    const std::vector<std::uint8_t> sent(data.begin(), data.begin() + c.result);
    EXPECT_EQ(pty.receive(100, std::chrono::milliseconds(200)), sent);
}

INSTANTIATE_TEST_SUITE_P(Script, UartWritePieces, ::testing::ValuesIn(kCases), caseName<Case>);

// ---- everything the far end receives ----------------------------------------
// A whole write, at the sizes where a count could go wrong (none, one, the
// sensor's 11-byte query, either side of a page, more than a pty buffer
// holds, so the kernel takes it in pieces): the far end receives the data's
// bytes in order and nothing else, up to a marker written behind them once
// write() returned. A count taken from the buffer's size rather than the
// length, or a terminator sent along, shows as bytes more.

struct WholeCase {
    const char* file;
    int line;
    const char* name;
    int length;  // asked for; the far end gets max(length, 0) bytes
};

void PrintTo(const WholeCase& c, std::ostream* os) { printCase(c, os); }

const WholeCase kWholeCases[] = {
    {__FILE__, __LINE__, "negative", -1},   {__FILE__, __LINE__, "none", 0},
    {__FILE__, __LINE__, "one", 1},         {__FILE__, __LINE__, "query", 11},
    {__FILE__, __LINE__, "page_less", 4095}, {__FILE__, __LINE__, "page", 4096},
    {__FILE__, __LINE__, "page_more", 4097}, {__FILE__, __LINE__, "beyond_buffer", 70001},
};

class UartWriteWhole : public ::testing::TestWithParam<WholeCase> {
protected:
    void SetUp() override {
        ASSERT_NE(pty.master(), -1);
        ASSERT_EQ(uart.open(pty.slavePath().c_str()), 1);
        g_script.clear();
        g_next = 0;
        pty_shim::scriptLineStatus({});
    }
    void TearDown() override { uart.close(); }

    PtyPair pty;
    PtyFarEnd farEnd{pty.master()};
    UART uart;
};

TEST_P(UartWriteWhole, FarEndReceivesExactlyTheData) {
    const WholeCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.name);
    const int sent = std::max(c.length, 0);
    // The buffer holds more than asked for: bytes past the length must stay.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(sent) + 16);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<std::uint8_t>(i + i / 251);
    }
    EXPECT_EQ(uart.write(buffer.data(), c.length), sent);
    const std::vector<std::uint8_t> expected(buffer.begin(), buffer.begin() + sent);
    EXPECT_TRUE(sameBytes(farEnd.receivedBeforeMarker(pty.slave()), expected));
}

INSTANTIATE_TEST_SUITE_P(Sizes, UartWriteWhole, ::testing::ValuesIn(kWholeCases), caseName<WholeCase>);

}  // namespace
