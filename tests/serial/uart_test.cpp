#include "technic/base/DebugPrintSwitch.h"
#include "technic/serial/UART.h"
#include "tools/pty_shim/PtyShim.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;

namespace {

long msSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
}

Bytes pattern(std::size_t n, std::uint8_t first) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

struct termios attributesOf(int fd) {
    struct termios t = {};
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    return t;
}

// A regular file in a scratch directory: a descriptor that is no terminal.
class TempFile {
public:
    TempFile() : path_(dir_.file("plain")) { EXPECT_TRUE(writeFileBytes(path_, "")); }
    const std::string& path() const { return path_; }
    std::string contents() const { return readFileBytes(path_); }

private:
    ScratchDir dir_;
    std::string path_;
};

std::string sysError(const char* text, int err) { return std::string(text) + ": " + std::strerror(err) + "\n"; }

// A fake line: while one exists, termios requests on its descriptor are
// served from `attrs` instead of the device (this test links with
// -Wl,--wrap=tcgetattr,--wrap=tcsetattr). It shows exactly what the UART
// asks for, and lets a request fail on demand.
class FakeLine;
FakeLine* g_fakeLine = nullptr;

class FakeLine {
public:
    // fd: the descriptor to fake; initial attributes are read from realFd.
    FakeLine(int fd, int realFd) : fd_(fd) {
        EXPECT_EQ(tcgetattr(realFd, &attrs), 0);
        g_fakeLine = this;
    }
    ~FakeLine() { g_fakeLine = nullptr; }
    FakeLine(const FakeLine&) = delete;
    FakeLine& operator=(const FakeLine&) = delete;

    bool covers(int fd) const { return fd == fd_; }

    struct termios attrs = {};
    bool failGet = false;
    bool failSet = false;
    int sets = 0;

private:
    int fd_;
};

}  // namespace

extern "C" {
int __real_tcgetattr(int fd, struct termios* t);
int __real_tcsetattr(int fd, int action, const struct termios* t);

int __wrap_tcgetattr(int fd, struct termios* t) {
    if (g_fakeLine == nullptr || !g_fakeLine->covers(fd)) return __real_tcgetattr(fd, t);
    if (g_fakeLine->failGet) {
        errno = EIO;
        return -1;
    }
    *t = g_fakeLine->attrs;
    return 0;
}

int __wrap_tcsetattr(int fd, int action, const struct termios* t) {
    if (g_fakeLine == nullptr || !g_fakeLine->covers(fd)) return __real_tcsetattr(fd, action, t);
    if (g_fakeLine->failSet) {
        errno = EIO;
        return -1;
    }
    g_fakeLine->attrs = *t;
    ++g_fakeLine->sets;
    return 0;
}
}

// A slow line (this test also links with -Wl,--wrap=read and the clock's
// name, SC_UART_CLOCK_WRAP): while a SlowLine exists, each read() of its
// descriptor takes at most `cap` bytes (0: no cap), the calls listed in
// `interrupted` (counting from 1) fail with EINTR as though a signal came
// before any byte, and every read moves the monotonic clock `takes` on, as
// though it had taken that long. The clock's jumps (g_clockAheadNs) stay
// until ClockAhead resets them.
namespace {

std::atomic<std::int64_t> g_clockAheadNs{0};

class SlowLine;
SlowLine* g_slowLine = nullptr;

class SlowLine {
public:
    explicit SlowLine(int fd) : fd_(fd) { g_slowLine = this; }
    ~SlowLine() { g_slowLine = nullptr; }
    SlowLine(const SlowLine&) = delete;
    SlowLine& operator=(const SlowLine&) = delete;

    bool covers(int fd) const { return fd == fd_; }

    std::size_t cap = 0;
    std::vector<int> interrupted;
    std::chrono::nanoseconds takes{0};
    int calls = 0;

private:
    int fd_;
};

// Puts the monotonic clock back where it is on destruction.
struct ClockAhead {
    ClockAhead() { g_clockAheadNs = 0; }
    ~ClockAhead() { g_clockAheadNs = 0; }
    static void add(std::chrono::nanoseconds by) { g_clockAheadNs += by.count(); }
};

int clockNow(int (*real)(clockid_t, struct timespec*), clockid_t clock, struct timespec* ts) {
    const int r = real(clock, ts);
    const std::int64_t ahead = g_clockAheadNs.load();
    if (r != 0 || clock != CLOCK_MONOTONIC || ahead == 0) return r;
    const std::int64_t ns = static_cast<std::int64_t>(ts->tv_sec) * 1000000000 + ts->tv_nsec + ahead;
    ts->tv_sec = static_cast<time_t>(ns / 1000000000);
    ts->tv_nsec = static_cast<long>(ns % 1000000000);
    return 0;
}

}  // namespace

extern "C" {
ssize_t __real_read(int fd, void* buf, size_t len);

ssize_t __wrap_read(int fd, void* buf, size_t len) {
    SlowLine* line = g_slowLine;
    if (line == nullptr || !line->covers(fd)) return __real_read(fd, buf, len);
    ++line->calls;
    ClockAhead::add(line->takes);
    for (int call : line->interrupted) {
        if (call == line->calls) {
            errno = EINTR;
            return -1;
        }
    }
    return __real_read(fd, buf, line->cap != 0 && len > line->cap ? line->cap : len);
}

// The name clock_gettime() has in this build (see StatWrap.cpp for the same
// choice).
#if defined(__USE_TIME_BITS64)
int __real___clock_gettime64(clockid_t clock, struct timespec* ts);
int __wrap___clock_gettime64(clockid_t clock, struct timespec* ts) {
    return clockNow(__real___clock_gettime64, clock, ts);
}
#else
int __real_clock_gettime(clockid_t clock, struct timespec* ts);
int __wrap_clock_gettime(clockid_t clock, struct timespec* ts) { return clockNow(__real_clock_gettime, clock, ts); }
#endif
}

namespace {

// A UART opened on the slave of a fresh pty.
class UartOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(pty.master(), -1);
        ASSERT_EQ(uart.open(pty.slavePath().c_str()), 1);
    }
    void TearDown() override { uart.close(); }

    PtyPair pty;
    UART uart;
};

}  // namespace

// ---- line settings ---------------------------------------------------------

TEST_F(UartOnPty, OpenAppliesRawModeAndKeepsOtherLocalFlags) {
    const struct termios t = attributesOf(pty.slave());
    EXPECT_EQ(t.c_iflag, 0u);
    EXPECT_EQ(t.c_oflag & (OPOST | OLCUC | ONLCR | OCRNL | ONOCR | ONLRET), 0u);
    EXPECT_EQ(t.c_lflag & (ISIG | ICANON | ECHO | ECHOE), 0u);
    // Only those four local flags are cleared; a fresh pty has these on.
    EXPECT_NE(t.c_lflag & IEXTEN, 0u);
    EXPECT_NE(t.c_lflag & ECHOK, 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | HUPCL), static_cast<tcflag_t>(CLOCAL | CREAD | HUPCL));
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_cc[VTIME], 30);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_TRUE(uart.isOpen());
}

// Line settings as the pty keeps them. A pty always has 8 bits and no
// parity bit (the kernel refuses or drops other values), so the character
// size and parity requests are checked on a fake line below.
struct RateCase {
    const char* file;
    int line;
    int rate;
    int stop;
    speed_t speed;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.file << ":" << c.line; }

class LineSettings : public UartOnPty, public ::testing::WithParamInterface<RateCase> {};

TEST_P(LineSettings, ConfigureAppliesAndRecords) {
    const RateCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line);
    ASSERT_EQ(uart.configure(c.rate, 8, c.stop, 0), 1);
    const struct termios t = attributesOf(pty.slave());
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stop == 2);
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_EQ(t.c_iflag, 0u);
    EXPECT_EQ(t.c_cc[VTIME], 30);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(uart.getBaudrate(), c.rate);
    EXPECT_EQ(uart.getDatabits(), 8);
    EXPECT_EQ(uart.getStopbits(), c.stop);
    EXPECT_EQ(uart.getParity(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineSettings,
    ::testing::Values(RateCase{__FILE__, __LINE__, 115200, 0, B115200}, RateCase{__FILE__, __LINE__, 57600, 2, B57600},
                      RateCase{__FILE__, __LINE__, 38400, 0, B38400}, RateCase{__FILE__, __LINE__, 19200, 2, B19200},
                      RateCase{__FILE__, __LINE__, 9600, 0, B9600}, RateCase{__FILE__, __LINE__, 4800, 2, B4800},
                      RateCase{__FILE__, __LINE__, 2400, 0, B2400}, RateCase{__FILE__, __LINE__, 1200, 2, B1200},
                      RateCase{__FILE__, __LINE__, 300, 0, B300}),
    [](const ::testing::TestParamInfo<RateCase>& info) {
        return "B" + std::to_string(info.param.rate) + "_stop" + std::to_string(info.param.stop);
    });

// Character size and parity, checked on the fake line (what the UART asks for).
struct BitsCase {
    const char* file;
    int line;
    std::vector<int> parities;  // applied in this order
    int bits;
    int stop;
    tcflag_t csize;
    tcflag_t cflagOn, cflagOff;  // of CSTOPB | PARENB | PARODD
    tcflag_t iflagOn, iflagOff;  // of INPCK | PARMRK | IGNPAR
};

void PrintTo(const BitsCase& c, std::ostream* os) { *os << c.file << ":" << c.line; }

class LineBits : public UartOnPty, public ::testing::WithParamInterface<BitsCase> {};

TEST_P(LineBits, RequestCarriesSizeStopAndParity) {
    const BitsCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line);
    FakeLine fake(uart.getFd(), pty.slave());
    fake.attrs.c_iflag |= IGNPAR;  // so that clearing it shows
    ASSERT_EQ(uart.setDatabits(c.bits), 1);
    ASSERT_EQ(uart.setStopbits(c.stop), 1);
    for (int p : c.parities) ASSERT_EQ(uart.setParity(p), 1);
    const struct termios& t = fake.attrs;
    EXPECT_EQ(t.c_cflag & CSIZE, c.csize);
    EXPECT_EQ(t.c_cflag & c.cflagOn, c.cflagOn);
    EXPECT_EQ(t.c_cflag & c.cflagOff, 0u);
    EXPECT_EQ(t.c_iflag & c.iflagOn, c.iflagOn);
    EXPECT_EQ(t.c_iflag & c.iflagOff, 0u);
    EXPECT_EQ(uart.getDatabits(), c.bits);
    EXPECT_EQ(uart.getStopbits(), c.stop);
    EXPECT_EQ(uart.getParity(), c.parities.back());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineBits,
    ::testing::Values(
        BitsCase{__FILE__, __LINE__, {0}, 8, 0, CS8, 0, CSTOPB | PARENB, IGNPAR, INPCK},
        BitsCase{__FILE__, __LINE__, {1}, 7, 2, CS7, CSTOPB | PARENB | PARODD, 0, INPCK | PARMRK, IGNPAR},
        BitsCase{__FILE__, __LINE__, {2}, 6, 0, CS6, PARENB, CSTOPB | PARODD, INPCK | PARMRK, IGNPAR},
        BitsCase{__FILE__, __LINE__, {1, 2}, 5, 2, CS5, CSTOPB | PARENB, PARODD, INPCK | PARMRK, IGNPAR},
        // 3 and 4 drop only the parity bit; input checks stay as they were.
        BitsCase{__FILE__, __LINE__, {1, 3}, 8, 0, CS8, PARODD, PARENB, INPCK | PARMRK, IGNPAR},
        BitsCase{__FILE__, __LINE__, {4}, 8, 0, CS8, 0, PARENB, IGNPAR, INPCK | PARMRK},
        BitsCase{__FILE__, __LINE__, {2, 0}, 8, 0, CS8, 0, PARENB, PARMRK, INPCK}),
    [](const ::testing::TestParamInfo<BitsCase>& info) { return "line" + std::to_string(info.param.line); });

TEST_F(UartOnPty, UnknownRateIsRecordedButLeavesTheSpeed) {
    ASSERT_EQ(uart.setBaudrate(19200), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(uart.setBaudrate(600), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(uart.getBaudrate(), 600);
    const struct termios t = attributesOf(pty.slave());
    EXPECT_EQ(cfgetospeed(&t), B19200);
}

TEST_F(UartOnPty, ConfigureStopsAtFirstRefusal) {
    ASSERT_EQ(uart.setStopbits(2), 1);
    EXPECT_EQ(uart.configure(115200, 9, 0, 0), 0);
    const struct termios t = attributesOf(pty.slave());
    EXPECT_EQ(cfgetospeed(&t), B115200);    // applied before the refusal
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);      // never reached
    EXPECT_EQ(uart.getDatabits(), 7);
    EXPECT_EQ(uart.getStopbits(), 2);
}

// ---- refused settings and set-up failures, with their exact messages --------

struct RefusalCase {
    const char* file;
    int line;
    const char* name;
    std::function<int(UART&)> call;
    std::string message;                     // on standard error
    std::function<bool(const UART&)> unchanged;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.file << ":" << c.line; }

class Refusals : public UartOnPty, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, ReturnZeroWithExactMessage) {
    const RefusalCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.name);
    const struct termios before = attributesOf(pty.slave());
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(uart), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_TRUE(c.unchanged(uart));
    const struct termios after = attributesOf(pty.slave());
    EXPECT_EQ(before.c_cflag, after.c_cflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_TRUE(uart.isOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        RefusalCase{__FILE__, __LINE__, "stop bits 1", [](UART& u) { return u.setStopbits(1); }, "",
                    [](const UART& u) { return u.getStopbits() == 0; }},
        RefusalCase{__FILE__, __LINE__, "stop bits 3", [](UART& u) { return u.setStopbits(3); },
                    "Unsupported stop bits(3)\n", [](const UART& u) { return u.getStopbits() == 0; }},
        RefusalCase{__FILE__, __LINE__, "stop bits -1", [](UART& u) { return u.setStopbits(-1); },
                    "Unsupported stop bits(-1)\n", [](const UART& u) { return u.getStopbits() == 0; }},
        RefusalCase{__FILE__, __LINE__, "parity -1", [](UART& u) { return u.setParity(-1); },
                    "Unsupported parity\n", [](const UART& u) { return u.getParity() == 0; }},
        RefusalCase{__FILE__, __LINE__, "parity 5", [](UART& u) { return u.setParity(5); },
                    "Unsupported parity\n", [](const UART& u) { return u.getParity() == 0; }},
        RefusalCase{__FILE__, __LINE__, "data bits 9", [](UART& u) { return u.setDatabits(9); }, "",
                    [](const UART& u) { return u.getDatabits() == 7; }},
        RefusalCase{__FILE__, __LINE__, "data bits 4", [](UART& u) { return u.setDatabits(4); }, "",
                    [](const UART& u) { return u.getDatabits() == 7; }}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
        std::string n = info.param.name;
        for (char& ch : n) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(UartOpen, MissingPathFailsSilentlyAndStaysClosed) {
    UART uart;
    testing::internal::CaptureStderr();
    EXPECT_EQ(uart.open("/tmp/uart_test-no-such-dir/ttyX"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(uart.isOpen());
    EXPECT_EQ(uart.getFd(), -1);
}

TEST(UartOpen, WithoutArgumentUsesStoredDevice) {
    PtyPair pty;
    UART uart;
    uart.setDevice(pty.slavePath());
    ASSERT_EQ(uart.open(), 1);
    EXPECT_EQ(attributesOf(pty.slave()).c_cc[VTIME], 30);
    uart.close();
}

// Set-up on a descriptor that is no terminal: every termios step fails.
struct NoTtyCase {
    const char* file;
    int line;
    std::function<int(UART&)> call;
    const char* text;
    std::function<bool(const UART&)> unchanged;
};

void PrintTo(const NoTtyCase& c, std::ostream* os) { *os << c.file << ":" << c.line; }

class NotATerminal : public ::testing::TestWithParam<NoTtyCase> {};

TEST_P(NotATerminal, SetupFailsWithSystemError) {
    const NoTtyCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.text);
    TempFile file;
    UART uart;
    testing::internal::CaptureStderr();
    ASSERT_EQ(uart.open(file.path().c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), sysError("getattr error", ENOTTY));
    // Raw mode failed but the descriptor is the caller's to close.
    ASSERT_TRUE(uart.isOpen());
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(uart), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), sysError(c.text, ENOTTY));
    EXPECT_TRUE(c.unchanged(uart));
    uart.close();
}

INSTANTIATE_TEST_SUITE_P(
    Table, NotATerminal,
    ::testing::Values(
        NoTtyCase{__FILE__, __LINE__, [](UART& u) { return u.setBaudrate(115200); }, "tcsetattr fd1",
                  [](const UART& u) { return u.getBaudrate() == 9600; }},
        NoTtyCase{__FILE__, __LINE__, [](UART& u) { return u.setDatabits(8); }, "SetupSerial 1",
                  [](const UART& u) { return u.getDatabits() == 7; }},
        NoTtyCase{__FILE__, __LINE__, [](UART& u) { return u.setStopbits(2); }, "SetupSerial 1",
                  [](const UART& u) { return u.getStopbits() == 0; }},
        NoTtyCase{__FILE__, __LINE__, [](UART& u) { return u.setParity(1); }, "SetupSerial 1",
                  [](const UART& u) { return u.getParity() == 0; }},
        NoTtyCase{__FILE__, __LINE__, [](UART& u) { return u.configure(115200, 8, 0, 0); }, "tcsetattr fd1",
                  [](const UART& u) { return u.getBaudrate() == 9600; }}),
    [](const ::testing::TestParamInfo<NoTtyCase>& info) { return "line" + std::to_string(info.param.line); });

// A line whose settings cannot be applied (or read) reports each step.
struct ApplyCase {
    const char* file;
    int line;
    bool failGet;
    std::function<int(UART&)> call;
    const char* text;
    std::function<bool(const UART&)> unchanged;
};

void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.file << ":" << c.line; }

class ApplyFailures : public UartOnPty, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(ApplyFailures, ReturnZeroWithSystemError) {
    const ApplyCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.text);
    FakeLine fake(uart.getFd(), pty.slave());
    fake.failGet = c.failGet;
    fake.failSet = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(uart), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), sysError(c.text, EIO));
    EXPECT_TRUE(c.unchanged(uart));
    EXPECT_TRUE(uart.isOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ApplyFailures,
    ::testing::Values(
        ApplyCase{__FILE__, __LINE__, false, [](UART& u) { return u.setBaudrate(57600); }, "tcsetattr fd1",
                  [](const UART& u) { return u.getBaudrate() == 9600; }},
        ApplyCase{__FILE__, __LINE__, false, [](UART& u) { return u.setDatabits(8); }, "SetupSerial 3",
                  [](const UART& u) { return u.getDatabits() == 7; }},
        ApplyCase{__FILE__, __LINE__, false, [](UART& u) { return u.setStopbits(2); }, "SetupSerial 3",
                  [](const UART& u) { return u.getStopbits() == 0; }},
        ApplyCase{__FILE__, __LINE__, false, [](UART& u) { return u.setParity(2); }, "SetupSerial 3",
                  [](const UART& u) { return u.getParity() == 0; }},
        ApplyCase{__FILE__, __LINE__, true, [](UART& u) { return u.setDatabits(8); }, "SetupSerial 1",
                  [](const UART& u) { return u.getDatabits() == 7; }},
        ApplyCase{__FILE__, __LINE__, true, [](UART& u) { return u.setStopbits(2); }, "SetupSerial 1",
                  [](const UART& u) { return u.getStopbits() == 0; }},
        ApplyCase{__FILE__, __LINE__, true, [](UART& u) { return u.setParity(2); }, "SetupSerial 1",
                  [](const UART& u) { return u.getParity() == 0; }}),
    [](const ::testing::TestParamInfo<ApplyCase>& info) { return "line" + std::to_string(info.param.line); });

// Raw mode that cannot be applied leaves the descriptor open for the caller.
TEST(UartOpen, RawModeApplyFailureKeepsDescriptor) {
    PtyPair pty;
    UART uart;
    testing::internal::CaptureStderr();  // takes a descriptor itself
    const int next = dup(0);              // the number open() will get
    close(next);
    FakeLine fake(next, pty.slave());
    fake.failSet = true;
    EXPECT_EQ(uart.open(pty.slavePath().c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), sysError("setattr error", EIO));
    EXPECT_EQ(uart.getFd(), next);
    uart.close();
}

TEST(UartClosed, BaudrateOnClosedPortReportsBadDescriptor) {
    UART uart;
    testing::internal::CaptureStderr();
    EXPECT_EQ(uart.setBaudrate(115200), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), sysError("tcsetattr fd1", EBADF));
    EXPECT_EQ(uart.getBaudrate(), 9600);
}

// ---- close and destruction ---------------------------------------------------

TEST(UartClose, SecondCloseLeavesAReusedDescriptorAlone) {
    PtyPair pty;
    UART uart;
    ASSERT_EQ(uart.open(pty.slavePath().c_str()), 1);
    const int old = uart.getFd();
    uart.close();
    EXPECT_EQ(uart.getFd(), -1);
    const int reused = open("/dev/null", O_RDONLY);
    ASSERT_EQ(reused, old);  // lowest free number
    uart.close();
    EXPECT_NE(fcntl(reused, F_GETFD), -1);
    close(reused);
}

TEST(UartClose, DestructorLeavesTheDescriptorOpen) {
    PtyPair pty;
    int fd = -1;
    {
        UART uart;
        ASSERT_EQ(uart.open(pty.slavePath().c_str()), 1);
        fd = uart.getFd();
    }
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    close(fd);
}

// ---- write -----------------------------------------------------------------

TEST_F(UartOnPty, WriteSendsExactlyTheBytes) {
    const Bytes data = {0xFE, 0x04, 0x01, 0x05, 0x0A, 0x0D, 0x00, 0xFF};
    EXPECT_EQ(uart.write(data.data(), static_cast<int>(data.size())), 8);
    // Raw output: no CR added to 0x0A, nothing dropped.
    EXPECT_EQ(pty.receive(100, milliseconds(200)), data);
}

// write returns only once the line-status request reports the transmitter
// empty (exactly TIOCSER_TEMT), asking again while it is not; a failing
// request ends it with -1, the bytes having gone out.
TEST_F(UartOnPty, WriteWaitsForTheTransmitterToReportEmpty) {
    const struct {
        const char* name;
        std::vector<int> answers;
        int result;
        int requests;
    } cases[] = {
        {"empty at once", {TIOCSER_TEMT}, 3, 1},
        {"not empty three times", {0, 0, 0, TIOCSER_TEMT}, 3, 4},
        {"other bits are not empty", {TIOCSER_TEMT | 0x10, 0x10, TIOCSER_TEMT}, 3, 3},
        {"request fails at once", {pty_shim::kFailedRequest}, -1, 1},
        {"request fails while waiting", {0, 0, pty_shim::kFailedRequest}, -1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pty_shim::scriptLineStatus(c.answers);
        EXPECT_EQ(uart.write("abc", 3), c.result);
        EXPECT_EQ(pty_shim::lineStatusRequests(), c.requests);
        EXPECT_EQ(pty.receive(3, milliseconds(200)), (Bytes{'a', 'b', 'c'}));
    }
    pty_shim::scriptLineStatus({});
}

TEST_F(UartOnPty, WriteOfNothingReturnsZero) {
    EXPECT_EQ(uart.write("", 0), 0);
    EXPECT_TRUE(pty.receive(1, milliseconds(100)).empty());
}

TEST(UartWrite, ClosedPortReturnsMinusOne) {
    UART uart;
    const std::uint8_t byte = 0x55;
    EXPECT_EQ(uart.write(&byte, 1), -1);
    uart.close();
}

TEST(UartWrite, NoLineStatusRegisterReturnsMinusOneAfterWriting) {
    TempFile file;
    UART uart;
    testing::internal::CaptureStderr();
    ASSERT_EQ(uart.open(file.path().c_str()), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(uart.write("abc", 3), -1);
    uart.close();
    EXPECT_EQ(file.contents(), "abc");
}

// ---- read ------------------------------------------------------------------

TEST_F(UartOnPty, ReadLengthZeroReturnsAtOnce) {
    unsigned char buf[4];
    const auto start = Clock::now();
    EXPECT_EQ(uart.read(buf, 0, 3), 0);
    EXPECT_EQ(uart.read(buf, -5, -1), 0);
    EXPECT_LT(msSince(start), 1000);  // a wait would take 3 s or for ever
}

TEST(UartRead, ClosedPortReturnsMinusOneAtOnce) {
    UART uart;
    unsigned char buf[4];
    const auto start = Clock::now();
    EXPECT_EQ(uart.read(buf, 4, 3), -1);
    EXPECT_LT(msSince(start), 1000);  // a wait would take 3 s
}

TEST(UartRead, DescriptorBeyondSelectLimitReturnsMinusOne) {
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_cur < FD_SETSIZE + 8) {
        lim.rlim_cur = lim.rlim_max;
        if (lim.rlim_cur < FD_SETSIZE + 8 || setrlimit(RLIMIT_NOFILE, &lim) != 0) {
            GTEST_SKIP() << "descriptor limit too low";
        }
    }
    PtyPair pty;
    // Occupy every number below FD_SETSIZE so that the port gets one above.
    std::vector<int> fillers;
    for (int fd = open("/dev/null", O_RDONLY); fd != -1 && fd < FD_SETSIZE; fd = open("/dev/null", O_RDONLY)) {
        fillers.push_back(fd);
    }
    if (!fillers.empty() && fillers.back() >= FD_SETSIZE) {
        close(fillers.back());
        fillers.pop_back();
    }
    UART uart;
    const int opened = uart.open(pty.slavePath().c_str());
    for (int fd : fillers) close(fd);
    ASSERT_EQ(opened, 1);
    ASSERT_GE(uart.getFd(), FD_SETSIZE);
    pty.send({1, 2, 3});
    unsigned char buf[4];
    EXPECT_EQ(uart.read(buf, 4, 3), -1);
    uart.close();
}

// A reply comes in as many pieces as the driver hands it over: a 16550's
// FIFO under the 8250 driver gives 8 + 8 + 6, a UART without a FIFO single
// bytes. Each split is read whole within the one budget.
struct SplitCase {
    const char* name;
    std::vector<int> pieces;  // sizes, in order; they add up to 22
    int gapUs;                // pause before every piece but the first
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class UartSplitReply : public UartOnPty, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(UartSplitReply, IsReadWhole) {
    const SplitCase& c = GetParam();
    const Bytes all = pattern(22, 0x40);
    std::thread sender([&] {
        std::size_t at = 0;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::microseconds(c.gapUs));
            const std::size_t n = static_cast<std::size_t>(c.pieces[i]);
            pty.send(Bytes(all.begin() + static_cast<std::ptrdiff_t>(at),
                           all.begin() + static_cast<std::ptrdiff_t>(at + n)));
            at += n;
        }
    });
    unsigned char buf[22] = {};
    const int n = uart.read(buf, 22, 3);
    sender.join();
    EXPECT_EQ(n, 22);
    EXPECT_EQ(Bytes(buf, buf + 22), all);
}

INSTANTIATE_TEST_SUITE_P(
    Splits, UartSplitReply,
    ::testing::Values(SplitCase{"fifo_8_8_6", {8, 8, 6}, 700},
                      // Far apart, so that no busy machine merges them into
                      // two reads.
                      SplitCase{"three_bursts_far_apart", {5, 5, 12}, 600000},
                      SplitCase{"four_byte_pieces", {4, 4, 4, 4, 4, 2}, 2000},
                      SplitCase{"single_bytes", std::vector<int>(22, 1), 1000}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// Every pass takes its wait from the same budget: bytes that keep coming
// every 500 ms do not stretch a 3 s receive. A budget renewed on each pass
// would take all ten bytes and wait 3 s more.
TEST_F(UartOnPty, PiecesBeyondTheBudgetAreLeftOnTheLine) {
    const Bytes all = pattern(10, 0x20);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        for (std::size_t i = 0; i < all.size() && !stop; ++i) {
            if (i > 0) std::this_thread::sleep_for(milliseconds(500));
            pty.send(Bytes(1, all[i]));
        }
    });
    unsigned char buf[22] = {};
    const auto start = Clock::now();
    const int n = uart.read(buf, 22, 3);
    const long took = msSince(start);
    stop = true;
    sender.join();
    // Bytes at 0, 0.5, ... 2.5 s are in; the one due at 3.0 s may be.
    EXPECT_GE(n, 5);
    EXPECT_LE(n, 7);
    if (n > 0) {
        EXPECT_EQ(Bytes(buf, buf + n), Bytes(all.begin(), all.begin() + n));
    }
    EXPECT_GE(took, 2900);
    EXPECT_LT(took, 3600);  // the budget plus a little slack
}

// The device goes away after part of a reply: end of input returns what
// came, at once, not after the rest of the budget.
TEST_F(UartOnPty, EndOfInputReturnsWhatCameAtOnce) {
    pty.send(pattern(5, 0x70));
    std::thread later([&] {
        std::this_thread::sleep_for(milliseconds(200));
        pty.closeMaster();
    });
    unsigned char buf[22] = {};
    const auto start = Clock::now();
    const int n = uart.read(buf, 22, 3);
    const long took = msSince(start);
    later.join();
    EXPECT_EQ(n, 5);
    EXPECT_EQ(Bytes(buf, buf + 5), pattern(5, 0x70));
    EXPECT_LT(took, 2000);
}

// A read that fails after part of a reply gives the failure, not the bytes
// that came before it (which a time-out would return): here the port is a
// pty master whose slave closes after sending five bytes, and the next read
// fails with EIO.
TEST(UartRead, FailureAfterPartOfAReplyIsReturnedUnchanged) {
    UART uart;
    ASSERT_EQ(uart.open("/dev/ptmx"), 1);
    const int master = uart.getFd();
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_NE(slave, -1);
    struct termios raw = attributesOf(slave);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    ASSERT_EQ(write(slave, "\x11\x22\x33\x44\x55", 5), 5);
    std::thread later([&] {
        std::this_thread::sleep_for(milliseconds(200));
        close(slave);
    });
    unsigned char buf[22] = {};
    const auto start = Clock::now();
    errno = 0;
    const int n = uart.read(buf, 22, 3);
    const int err = errno;
    const long took = msSince(start);
    later.join();
    uart.close();
    EXPECT_EQ(n, -1);
    EXPECT_EQ(err, EIO);
    EXPECT_EQ(Bytes(buf, buf + 5), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55}));  // they did come
    EXPECT_LT(took, 2000);
}

TEST_F(UartOnPty, TwoBurstsFillTheBuffer) {
    const Bytes all = pattern(22, 0x10);
    pty.send(Bytes(all.begin(), all.begin() + 7));
    std::thread later([&] {
        std::this_thread::sleep_for(milliseconds(200));
        pty.send(Bytes(all.begin() + 7, all.end()));
    });
    unsigned char buf[22] = {};
    const int n = uart.read(buf, 22, 3);
    later.join();
    EXPECT_EQ(n, 22);
    EXPECT_EQ(Bytes(buf, buf + 22), all);
}

TEST_F(UartOnPty, QuietLineTimesOutAfterTheGivenSeconds) {
    unsigned char buf[22];
    const auto start = Clock::now();
    EXPECT_EQ(uart.read(buf, 22, 3), 0);
    const long took = msSince(start);
    EXPECT_GE(took, 2900);
    EXPECT_LT(took, 4500);  // one wait, not two
}

// The passes share one budget: data at 1.5 s, then quiet, ends at 3 s,
// not 4.5.
TEST_F(UartOnPty, SecondPassGetsOnlyTheRestOfTheBudget) {
    std::thread later([&] {
        std::this_thread::sleep_for(milliseconds(1500));
        pty.send(pattern(5, 1));
    });
    unsigned char buf[22];
    const auto start = Clock::now();
    const int n = uart.read(buf, 22, 3);
    const long took = msSince(start);
    later.join();
    EXPECT_EQ(n, 5);
    EXPECT_GE(took, 2900);
    EXPECT_LT(took, 4200);  // a fresh 3 s for the second pass would end at 4.5 s
}

TEST_F(UartOnPty, TimeoutZeroMakesOneHalfSecondPass) {
    // Five of 22 bytes are waiting and no more come. One pass returns them at
    // once; a second pass would sit out the rest of the half-second budget.
    // (Bounds are loose on purpose: the machine may be busy, but a wrong
    // implementation is off by hundreds of milliseconds or by seconds.)
    pty.send(pattern(5, 1));
    unsigned char buf[22];
    auto start = Clock::now();
    EXPECT_EQ(uart.read(buf, 22, 0), 5);
    EXPECT_LT(msSince(start), 350);
    EXPECT_EQ(Bytes(buf, buf + 5), pattern(5, 1));

    // A quiet line: one wait of half a second, not zero and not three seconds.
    start = Clock::now();
    EXPECT_EQ(uart.read(buf, 22, 0), 0);
    const long took = msSince(start);
    EXPECT_GE(took, 450);
    EXPECT_LT(took, 2500);
}

TEST_F(UartOnPty, NegativeTimeoutWaitsBeyondHalfASecond) {
    std::thread later([&] {
        std::this_thread::sleep_for(milliseconds(800));
        pty.send(pattern(4, 9));
    });
    unsigned char buf[4];
    EXPECT_EQ(uart.read(buf, 4, -1), 4);
    later.join();
    EXPECT_EQ(Bytes(buf, buf + 4), pattern(4, 9));
}

// ---- signals and slow reads ---------------------------------------------------

namespace {

std::atomic<int> g_signalsCaught{0};

void countSignal(int) { ++g_signalsCaught; }

// SIGUSR2 handled by a handler that only counts, installed without
// SA_RESTART (as a timer's often is), so that a wait or read it interrupts
// fails with EINTR; the old handling comes back on destruction.
class InterruptingSignal {
public:
    InterruptingSignal() {
        g_signalsCaught = 0;
        struct sigaction sa = {};
        sa.sa_handler = countSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        EXPECT_EQ(sigaction(SIGUSR2, &sa, &old_), 0);
    }
    ~InterruptingSignal() { sigaction(SIGUSR2, &old_, nullptr); }
    InterruptingSignal(const InterruptingSignal&) = delete;
    InterruptingSignal& operator=(const InterruptingSignal&) = delete;

private:
    struct sigaction old_ = {};
};

}  // namespace

// A signal while the receive waits for the rest of a reply: the wait goes
// on, and the reply comes whole (the bytes already in are not dropped).
TEST_F(UartOnPty, ASignalDuringTheWaitLosesNoBytes) {
    InterruptingSignal signal;
    const Bytes all = pattern(22, 0x30);
    pty.send(Bytes(all.begin(), all.begin() + 8));
    const pthread_t reader = pthread_self();
    std::thread sender([&] {
        std::this_thread::sleep_for(milliseconds(100));  // the receive waits for the rest
        pthread_kill(reader, SIGUSR2);
        std::this_thread::sleep_for(milliseconds(100));
        pty.send(Bytes(all.begin() + 8, all.end()));
    });
    unsigned char buf[22] = {};
    const int n = uart.read(buf, 22, 3);
    sender.join();
    EXPECT_EQ(g_signalsCaught, 1);
    EXPECT_EQ(n, 22);
    EXPECT_EQ(Bytes(buf, buf + 22), all);
}

// A read interrupted before it took a byte is made again; for the
// half-second time-out it is still the one pass. The reply waits on the
// line in full and comes out in the pieces the case says.
TEST_F(UartOnPty, AnInterruptedReadIsMadeAgain) {
    const struct {
        const char* name;
        int timeoutSec;
        std::size_t cap;
        std::vector<int> interrupted;
        int reads;
    } cases[] = {
        {"first read", 3, 8, {1}, 4},
        {"read after the first piece", 3, 8, {2}, 4},
        {"every other read", 3, 8, {1, 3, 5}, 6},
        {"without a limit", -1, 8, {2}, 4},
        {"the half-second pass", 0, 0, {1}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tcflush(pty.slave(), TCIFLUSH), 0);  // nothing left from a failed case
        const Bytes all = pattern(22, 0x50);
        pty.send(all);
        SlowLine line(uart.getFd());
        line.cap = c.cap;
        line.interrupted = c.interrupted;
        unsigned char buf[22] = {};
        errno = 0;
        const int n = uart.read(buf, 22, c.timeoutSec);
        EXPECT_EQ(n, 22) << std::strerror(errno);
        EXPECT_EQ(Bytes(buf, buf + 22), all);
        EXPECT_EQ(line.calls, c.reads);
    }
}

// Time spent inside read() counts: reads that take a second each (the
// monotonic clock moves on by that much with each) end a 3 s receive after
// the third, with bytes still waiting; they stay on the line for the next
// receive.
TEST_F(UartOnPty, SlowReadsSpendTheBudget) {
    const struct {
        const char* name;
        int timeoutSec;
        std::size_t cap;
        milliseconds takes;
        int received;
    } cases[] = {
        {"three reads of a second", 3, 1, milliseconds(1000), 3},
        {"two reads of 0.6 s", 1, 4, milliseconds(600), 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tcflush(pty.slave(), TCIFLUSH), 0);  // nothing left from a failed case
        const Bytes all = pattern(10, 0x60);
        pty.send(all);
        ClockAhead clock;
        Bytes got;
        {
            SlowLine line(uart.getFd());
            line.cap = c.cap;
            line.takes = c.takes;
            unsigned char buf[22] = {};
            const int n = uart.read(buf, 22, c.timeoutSec);
            ASSERT_EQ(n, c.received);
            got.assign(buf, buf + n);
        }
        // The rest is still there: one pass takes it at once.
        unsigned char rest[22] = {};
        const int m = uart.read(rest, 22, 0);
        ASSERT_GE(m, 0);
        got.insert(got.end(), rest, rest + m);
        EXPECT_EQ(got, all);
    }
}

// Signals that keep coming during a quiet wait neither end it early nor
// stretch it: each moves the monotonic clock on by a second, so a 3 s
// receive ends with nothing (0, not -1) right after the third. A wait
// restarted with a fresh budget, or one that counted on select() to leave
// the unspent time, would sit out all 20 and more.
TEST_F(UartOnPty, SignalsDuringAQuietWaitDoNotStretchTheBudget) {
    InterruptingSignal signal;
    ClockAhead clock;
    const pthread_t reader = pthread_self();
    std::atomic<bool> done{false};
    int sent = 0;
    std::thread signaller([&] {
        for (int i = 0; i < 20 && !done; ++i) {
            std::this_thread::sleep_for(milliseconds(100));
            if (done) break;
            ClockAhead::add(std::chrono::seconds(1));
            pthread_kill(reader, SIGUSR2);
            ++sent;
        }
    });
    unsigned char buf[22] = {};
    const int n = uart.read(buf, 22, 3);
    done = true;
    signaller.join();
    EXPECT_EQ(n, 0);
    EXPECT_GE(sent, 3);  // not before its 3 s
    EXPECT_LE(sent, 4);  // the third (or one more sent before the read returned)
}

// ---- diagnostics ---------------------------------------------------------------

TEST_F(UartOnPty, PrintAttributesFollowsTheDebugSwitch) {
    ASSERT_EQ(uart.configure(115200, 8, 0, 0), 1);
    const struct termios t = attributesOf(pty.slave());
    char expected[200];
    std::snprintf(expected, sizeof expected, "getattr,c_iflag=0x%x,c_oflag=0x%x,c_cflag=0x%x,c_lflag=0x%x\n",
                  static_cast<unsigned>(t.c_iflag), static_cast<unsigned>(t.c_oflag),
                  static_cast<unsigned>(t.c_cflag), static_cast<unsigned>(t.c_lflag));
    testing::internal::CaptureStdout();
    const int printed = uart.printAttributes();
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_EQ(printed, static_cast<int>(std::strlen(expected)));

    DebugPrintSwitch::instance().set(false);
    testing::internal::CaptureStdout();
    const int silent = uart.printAttributes();
    std::fflush(stdout);
    DebugPrintSwitch::instance().set(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(silent, 0);
}

// ---- controlling terminal --------------------------------------------------------

// A tool started as a session leader without a terminal (as some init
// systems start boot jobs) must not take the line as its controlling
// terminal: a hang-up of the line would then kill it with SIGHUP. A child
// in a session of its own opens the pty slave through UART::open; if the
// slave had become its controlling terminal, /dev/tty would open.
TEST(UartControllingTerminal, ANewSessionOpeningTheLineDoesNotGetItAsControllingTerminal) {
    PtyPair pty;
    ASSERT_GE(pty.master(), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Only the exit status speaks from here on.
        if (setsid() == -1) _exit(10);
        if (open("/dev/tty", O_RDWR | O_NOCTTY) != -1) _exit(11);  // had one already
        UART uart;
        if (uart.open(pty.slavePath().c_str()) != 1) _exit(12);
        const int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
        _exit(tty == -1 ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10: setsid failed, 11: a terminal before the open, 12: UART::open failed, "
           "13: the line became the controlling terminal";
}
