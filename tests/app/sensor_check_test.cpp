#include "app/SensorCheck.h"
#include "tests/support/ConfigText.h"
#include "tests/support/PtyFarEnd.h"
#include "tests/support/SameBytes.h"
#include "tests/support/ScratchDir.h"
#include "tools/pty_shim/PtyShim.h"
#include "tools/quick_line/QuickLine.h"
#include "tools/sensor_sim/SensorSimulator.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;
using sensor_sim::Bytes;
using sensor_sim::Reply;
using sensor_sim::SensorSimulator;

// The n-th termios apply from now on fails with EIO (this test links with
// -Wl,--wrap=tcsetattr); 0 = none. Counts every apply while armed.
// Likewise the next g_failPtyWrites writes to a pty slave fail with EIO
// (-Wl,--wrap=write); the simulator writes to the master and is not hit.
namespace {
int g_failApplyAt = 0;
int g_appliesSeen = 0;
std::atomic<int> g_failPtyWrites{0};
}  // namespace

extern "C" {
int __real_tcsetattr(int fd, int action, const struct termios* t);
int __wrap_tcsetattr(int fd, int action, const struct termios* t) {
    if (g_failApplyAt > 0 && ++g_appliesSeen == g_failApplyAt) {
        errno = EIO;
        return -1;
    }
    return __real_tcsetattr(fd, action, t);
}

ssize_t __real_write(int fd, const void* data, size_t len);
ssize_t __wrap_write(int fd, const void* data, size_t len) {
    if (g_failPtyWrites.load() > 0 && pty_shim::isPtySlave(fd)) {
        --g_failPtyWrites;
        errno = EIO;
        return -1;
    }
    return __real_write(fd, data, len);
}
}

namespace {

long msBetween(Clock::time_point from, Clock::time_point to) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

long msSince(Clock::time_point start) { return msBetween(start, Clock::now()); }

Bytes queries(int n) {
    Bytes all;
    for (int i = 0; i < n; ++i) all.insert(all.end(), sensor_sim::kVersionQuery.begin(), sensor_sim::kVersionQuery.end());
    return all;
}

// Everything the sensor received, up to a marker written through the line
// (a descriptor of this test's own on the pty slave) once the code under
// test returned: the code's bytes end where the marker begins, so a byte
// too many shows however late it went out. Fails the test when the marker
// does not arrive within 10 s.
Bytes lineBytes(const SensorSimulator& sim) {
    const Bytes& marker = PtyFarEnd::kMarker;
    const int fd = open(sim.slavePath().c_str(), O_RDWR | O_NOCTTY);
    if (fd == -1) {
        ADD_FAILURE() << "open " << sim.slavePath() << ": " << std::strerror(errno);
        return sim.received();
    }
    const bool written = write(fd, marker.data(), marker.size()) == static_cast<ssize_t>(marker.size());
    close(fd);
    if (!written) {
        ADD_FAILURE() << "marker write: " << std::strerror(errno);
        return sim.received();
    }
    auto endsWithMarker = [&marker](const Bytes& bytes) {
        return bytes.size() >= marker.size() &&
               std::equal(marker.begin(), marker.end(), bytes.end() - static_cast<long>(marker.size()));
    };
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    Bytes got = sim.received();
    while (!endsWithMarker(got) && Clock::now() < deadline) {
        // poll, not a sleep: quick_line takes the main thread's sleeps for
        // the query's pauses.
        poll(nullptr, 0, 2);
        got = sim.received();
    }
    if (!endsWithMarker(got)) {
        ADD_FAILURE() << "the marker did not reach the sensor (" << got.size() << " bytes did)";
        return got;
    }
    got.resize(got.size() - marker.size());
    return got;
}

// Number of this process's descriptors open on path.
int descriptorsOn(const std::string& path) {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) {
        return -1;
    }
    while (dirent* e = readdir(d)) {
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && path == target) {
            ++n;
        }
    }
    closedir(d);
    return n;
}

std::string sysError(const char* text, int err) { return std::string(text) + ": " + std::strerror(err) + "\n"; }

// The printed lines of one attempt up to the reply check.
const std::string kAttempt = "Clear UART buffer\nsend success\n";

// What n attempts that each got to the reply asked of the line: the drain
// (100 bytes within 3 s), then the reply (22 bytes within 3 s). The drain's
// wait is cut short here (quick_line) unless a test keeps the real waits.
std::vector<quick_line::Read> attemptReads(int n) {
    std::vector<quick_line::Read> all;
    for (int i = 0; i < n; ++i) {
        all.push_back({100, 3});
        all.push_back({22, 3});
    }
    return all;
}

// A simulator on a pty and a SensorCheck whose line is that pty.
class SensorOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGHUP, SIG_IGN);  // the port is opened without O_NOCTTY
    }

    // Starts the simulator with script (and leftover bytes, if any) and sets
    // the line up.
    void startWith(std::vector<Reply> script, Bytes leftover = {}) {
        sim.setScript(std::move(script));
        if (!leftover.empty()) sim.setLeftover(std::move(leftover));
        sim.start();
        check = std::make_unique<SensorCheck>(sim.slavePath().c_str());
        testing::internal::CaptureStdout();
        const int result = check->initUart();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ready = result == 1;
        EXPECT_TRUE(ready);
    }

    // Runs the query; returns what it printed.
    std::string query(int& version) {
        if (!ready) {
            ADD_FAILURE() << "line not set up";
            return "";
        }
        testing::internal::CaptureStdout();
        quick_line::reset();
        start = Clock::now();
        EXPECT_EQ(check->getSensorVersion(version), 1);
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    SensorSimulator sim;
    std::unique_ptr<SensorCheck> check;
    bool ready = false;
    Clock::time_point start;
};

}  // namespace

// ---- set-up -----------------------------------------------------------------

TEST(SensorCheckSetup, DefaultDeviceIsTheCameraLine) {
    EXPECT_STREQ(SensorCheck::kDefaultDevice, "/dev/ttyS0");
}

TEST(SensorCheckSetup, MissingDeviceReportsOpenError) {
    SensorCheck check("/tmp/sensor_check_test-no-such-dir/ttyS0");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(check.initUart(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open UART error\n");
}

TEST(SensorCheckSetup, NoTerminalReportsBothLines) {
    ScratchDir dir;
    const std::string path = dir.file("plain");
    ASSERT_TRUE(writeFileBytes(path, ""));
    SensorCheck check(path.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(check.initUart(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), sysError("getattr error", ENOTTY));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open UART error\n");
}

TEST_F(SensorOnPty, InitUartSetsTheSensorLine) {
    startWith({Reply::ok()});
    struct termios t = {};
    const int fd = open(sim.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_NE(fd, -1);
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (CSTOPB | PARENB), 0u);
    EXPECT_EQ(t.c_lflag & ICANON, 0u);
    EXPECT_EQ(t.c_cc[VTIME], 30);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_TRUE(sameBytes(lineBytes(sim), Bytes{}));
}

// Each setting step that fails prints its line, closes the port and skips
// the steps after it. Applies: 1 raw mode (in open), 2 rate, 3 size, 4 stop
// bits, 5 parity.
struct StepCase {
    const char* file;
    int line;
    int failingApply;
    const char* stdoutText;
    const char* stderrText;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.file << ":" << c.line; }

class SetupSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(SetupSteps, FailedStepClosesThePort) {
    const StepCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line);
    signal(SIGHUP, SIG_IGN);
    SensorSimulator sim;
    sim.start();
    SensorCheck check(sim.slavePath().c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    g_appliesSeen = 0;
    g_failApplyAt = c.failingApply;
    const int result = check.initUart();
    const int applies = g_appliesSeen;
    g_failApplyAt = 0;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), sysError(c.stderrText, EIO));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.stdoutText);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(applies, c.failingApply);  // nothing tried after the failure
    // A closed port makes the query give up at once.
    int version = -7;
    const auto start = Clock::now();
    EXPECT_EQ(check.getSensorVersion(version), 0);
    EXPECT_LT(msSince(start), 500);
    EXPECT_EQ(version, -7);
    EXPECT_TRUE(sameBytes(lineBytes(sim), Bytes{}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetupSteps,
    ::testing::Values(StepCase{__FILE__, __LINE__, 2, "setBaudrate error\n", "tcsetattr fd1"},
                      StepCase{__FILE__, __LINE__, 3, "setDatabits error\n", "SetupSerial 3"},
                      StepCase{__FILE__, __LINE__, 4, "setStopbits error\n", "SetupSerial 3"},
                      StepCase{__FILE__, __LINE__, 5, "setParity error\n", "SetupSerial 3"}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return "apply" + std::to_string(info.param.failingApply); });

// A second set-up that fails leaves no "ready" from the first: the query
// refuses the line at once, and the first call's port is closed.
TEST_F(SensorOnPty, FailedSecondSetUpLeavesTheLineNotReady) {
    startWith({Reply::ok()});
    const int held = descriptorsOn(sim.slavePath());  // the port's and the simulator's
    ASSERT_GE(held, 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    g_appliesSeen = 0;
    g_failApplyAt = 1;  // raw mode of the second open
    const int result = check->initUart();
    g_failApplyAt = 0;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), sysError("setattr error", EIO));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open UART error\n");
    EXPECT_EQ(result, 0);
    // The first port was closed: only the second open's descriptor is
    // left, kept after its failed raw mode.
    EXPECT_EQ(descriptorsOn(sim.slavePath()), held);
    int version = -7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(check->getSensorVersion(version), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(version, -7);
    EXPECT_TRUE(sameBytes(lineBytes(sim), Bytes{}));
}

// A failed raw mode is reported as a failed open, and the descriptor stays
// open until the SensorCheck goes.
TEST(SensorCheckSetup, FailedRawModeKeepsDescriptorUntilDestroyed) {
    signal(SIGHUP, SIG_IGN);
    SensorSimulator sim;
    auto check = std::make_unique<SensorCheck>(sim.slavePath().c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int next = dup(0);  // the number the port will get
    close(next);
    g_appliesSeen = 0;
    g_failApplyAt = 1;
    const int result = check->initUart();
    g_failApplyAt = 0;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), sysError("setattr error", EIO));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open UART error\n");
    EXPECT_EQ(result, 0);
    EXPECT_NE(fcntl(next, F_GETFD), -1);
    check.reset();
    EXPECT_EQ(fcntl(next, F_GETFD), -1);
}

TEST(SensorCheckQuery, ClosedPortReturnsZeroAtOnce) {
    SensorCheck check("/tmp/sensor_check_test-unused");
    int version = -7;
    testing::internal::CaptureStdout();
    const auto start = Clock::now();
    EXPECT_EQ(check.getSensorVersion(version), 0);
    EXPECT_LT(msSince(start), 500);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(version, -7);
}

// ---- the version query (each attempt drains the line for 3 s first) ----------
// The drain and the pause after a failed attempt are cut short in the tests
// that are not about them; the reply wait is always real.

struct VersionCase {
    const char* file;
    int line;
    std::uint8_t hundreds, tens, units;
    std::vector<int> chunks;  // how the reply arrives
    int expected;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.file << ":" << c.line; }

class VersionArithmetic : public SensorOnPty, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionArithmetic, VersionFromBytes13To15) {
    const VersionCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line);
    startWith({Reply::ok()
                   .withByte(13, c.hundreds)
                   .withByte(14, c.tens)
                   .withByte(15, c.units)
                   .inPieces({c.chunks, std::chrono::milliseconds(200)})});
    int version = 0;
    const std::string out = query(version);
    EXPECT_EQ(out, kAttempt + "version = " + std::to_string(c.expected) + "\n");
    EXPECT_EQ(version, c.expected);
    EXPECT_TRUE(sameBytes(lineBytes(sim), queries(1)));
    // The query goes out after the drain (cut to one half-second pass here;
    // LeftoverBytesAreDrainedBeforeTheQuery waits the full 3 s).
    EXPECT_EQ(quick_line::reads(), attemptReads(1));
    ASSERT_EQ(sim.queryTimes().size(), 1u);
    EXPECT_GE(msBetween(start, sim.queryTimes()[0]), 450);
}

INSTANTIATE_TEST_SUITE_P(Table, VersionArithmetic,
                         ::testing::Values(VersionCase{__FILE__, __LINE__, 0x01, 0x00, 0x06, {}, 106},
                                           VersionCase{__FILE__, __LINE__, 0x01, 0x00, 0x05, {}, 105},
                                           // a reply in pieces is taken whole, in
                                           // two reads or in three
                                           VersionCase{__FILE__, __LINE__, 0x02, 0x0A, 0x00, {10}, 300},
                                           VersionCase{__FILE__, __LINE__, 0x00, 0x09, 0x09, {8, 8}, 99}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) {
                             return "v" + std::to_string(info.param.expected);
                         });

TEST_F(SensorOnPty, HeaderDifferencesAreReportedButAccepted) {
    Reply reply = Reply::ok(104);
    for (int i = 0; i < 6; ++i) reply.withByte(i, static_cast<std::uint8_t>(0xA0 + i));
    startWith({reply});
    int version = 0;
    EXPECT_EQ(query(version), kAttempt +
                                  "1szRecvData[0]=a0,expRecv[0]=fe\n"
                                  "1szRecvData[1]=a1,expRecv[1]=4\n"
                                  "1szRecvData[2]=a2,expRecv[2]=2\n"
                                  "1szRecvData[3]=a3,expRecv[3]=10\n"
                                  "1szRecvData[4]=a4,expRecv[4]=90\n"
                                  "1szRecvData[5]=a5,expRecv[5]=51\n"
                                  "version = 104\n");
    EXPECT_EQ(version, 104);
    EXPECT_TRUE(sameBytes(lineBytes(sim), queries(1)));
    EXPECT_EQ(quick_line::reads(), attemptReads(1));
}

// The bytes printed are the ones that came in: they differ from the
// template's at the first and the last place.
TEST_F(SensorOnPty, ShortReplyIsPrintedAndRetried) {
    startWith({Reply::shortReply(10).withByte(0, 0x5A).withByte(9, 0xC3), Reply::ok(105)});
    int version = 0;
    EXPECT_EQ(query(version), kAttempt +
                                  "UART recv failed,recv len=10\n"
                                  "recv:0x5a 0x4 0x2 0x10 0x90 0x51 0x54 0x52 0x35 0xc3 \n" +
                                  kAttempt + "version = 105\n");
    EXPECT_EQ(version, 105);
    EXPECT_TRUE(sameBytes(lineBytes(sim), queries(2)));
    EXPECT_EQ(quick_line::reads(), attemptReads(2));
}

TEST_F(SensorOnPty, BadEndMarksAreRejectedAndRetried) {
    startWith({Reply::ok(106).withByte(19, 0x00), Reply::ok(106).withByte(21, 0x7E).withByte(0, 0x00),
               Reply::ok(106)});
    int version = 0;
    EXPECT_EQ(query(version), kAttempt + "2szRecvData[19]=0,expRecv[19]=ff\n" + kAttempt +
                                  "1szRecvData[0]=0,expRecv[0]=fe\n"
                                  "3szRecvData[21]=7e,expRecv[21]=ff\n" +
                                  kAttempt + "version = 106\n");
    EXPECT_EQ(version, 106);
    EXPECT_TRUE(sameBytes(lineBytes(sim), queries(3)));
    EXPECT_EQ(quick_line::reads(), attemptReads(3));
    // Each rejected attempt is paced: it ends 3 s after it began.
    const auto pauses = quick_line::pauses();
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_GE(msBetween(start, pauses[0]), 3000);
    EXPECT_LT(msBetween(start, pauses[0]), 3500);
}

// Bytes waiting from an earlier exchange are drained before the query goes
// out; read as part of the reply they would shift it and spoil the version.
// The real drain: the query goes out only after its full 3 s.
TEST_F(SensorOnPty, LeftoverBytesAreDrainedBeforeTheQuery) {
    const quick_line::RealWaits realWaits;
    startWith({Reply::ok(105)}, {0xFF, 0x01, 0x00, 0x09, 0xFF});
    int version = 0;
    EXPECT_EQ(query(version), kAttempt + "version = 105\n");
    EXPECT_EQ(version, 105);
    EXPECT_TRUE(sameBytes(lineBytes(sim), queries(1)));
    const auto leftoverAt = sim.leftoverWrittenAt();
    ASSERT_NE(leftoverAt, Clock::time_point{});
    ASSERT_EQ(sim.queryTimes().size(), 1u);
    EXPECT_GT(sim.queryTimes()[0], leftoverAt);
    EXPECT_GE(msBetween(start, sim.queryTimes()[0]), 2900);
}

TEST_F(SensorOnPty, FailedSendIsReportedAndRetried) {
    startWith({Reply::ok(103)});
    g_failPtyWrites = 1;
    int version = 0;
    const std::string out = query(version);
    g_failPtyWrites = 0;
    EXPECT_EQ(out, "Clear UART buffer\nUART send failed,sendLen=0\n" + kAttempt + "version = 103\n");
    EXPECT_EQ(version, 103);
    EXPECT_TRUE(sameBytes(lineBytes(sim), queries(1)));  // the failed attempt sent nothing
    // The failed send is paced like any failed attempt: however fast it
    // failed, the attempt ends 3 s after it began.
    std::vector<quick_line::Read> reads = attemptReads(1);
    reads.insert(reads.begin(), {100, 3});
    EXPECT_EQ(quick_line::reads(), reads);
    const auto pauses = quick_line::pauses();
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_GE(msBetween(start, pauses[0]), 3000);
    EXPECT_LT(msBetween(start, pauses[0]), 3500);
}

// A sensor that stays quiet: the attempt waits out the reply time, reports
// an empty reception and starts over. The real waits, drain and reply.
TEST_F(SensorOnPty, SilentSensorIsReportedAndRetried) {
    const quick_line::RealWaits realWaits;
    startWith({Reply::silence(), Reply::ok(101)});
    int version = 0;
    EXPECT_EQ(query(version), kAttempt + "UART recv failed,recv len=0\nrecv:\n" + kAttempt + "version = 101\n");
    EXPECT_EQ(version, 101);
    EXPECT_TRUE(sameBytes(lineBytes(sim), queries(2)));
    // drain 3 s + reply wait 3 s before the second query
    ASSERT_EQ(sim.queryTimes().size(), 2u);
    EXPECT_GE(msBetween(sim.queryTimes()[0], sim.queryTimes()[1]), 5800);
}

// ---- the whole check on a line ----------------------------------------------

namespace {

// The check on scratch files, the sensor answering on the pty: version 105
// rewrites the VRD5200 entry and prints nothing after the version line; 106
// prints "new version sensor" without a line end and leaves the file; a
// nameless entry ahead of VRD5200 ends the lookup, so nothing is asked.
TEST_F(SensorOnPty, CheckSensorDecidesByTheVersionOnTheLine) {
    using configtext::printedConfig;
    using configtext::printedEntry;
    const std::string old = printedConfig("HBX742,HBX743", printedEntry("name=\"VRD5200\" moduleId=\"16\" parameters=\"(P)\""));
    const std::string rewritten = printedConfig(
        "HBX742,HBX743",
        printedEntry("name=\"VRD5200\" moduleId=\"24\" parameters=\"(RS485=38400,8,0,0)(Prefix=VRD5200_OldSensor)\""));
    const std::string hidden = printedConfig(
        "HBX742,HBX743", printedEntry("moduleId=\"16\"") + printedEntry("name=\"VRD5200\" moduleId=\"16\" parameters=\"(P)\""));
    const struct {
        const char* name;
        int version;
        std::string config;
        std::string output;
        std::string after;
        int queries;
    } cases[] = {
        {"105 rewrites", 105, old, kAttempt + "version = 105\n", rewritten, 1},
        {"106 leaves the file", 106, old, kAttempt + "version = 106\nnew version sensor", old, 1},
        {"nameless entry: nothing asked", 105, hidden, "", hidden, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SensorSimulator sensor;
        sensor.setScript({Reply::ok(c.version)});
        sensor.start();
        SensorCheck line(sensor.slavePath().c_str());
        testing::internal::CaptureStdout();
        ASSERT_EQ(line.initUart(), 1);
        ScratchDir dir;
        ASSERT_TRUE(dir.write("machineinfo.ini", "HardwareCode=HBX742\n"));
        ASSERT_TRUE(dir.write("moduleConfig.xml", c.config));
        SensorCheck::CheckFiles files;
        files.factoryInfo = dir.file("machineinfo.ini");
        files.moduleConfig = dir.file("moduleConfig.xml");
        EXPECT_EQ(line.checkSensor(files), 1);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        EXPECT_EQ(readFileBytes(dir.file("moduleConfig.xml")), c.after);
        EXPECT_TRUE(sameBytes(lineBytes(sensor), queries(c.queries)));
    }
}

}  // namespace
