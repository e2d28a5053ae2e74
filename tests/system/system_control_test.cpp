#include "technic/system/SystemControl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/SameBytes.h"
#include "tests/support/ScratchDir.h"

// ---- link-time seams ----
// The unit talks only to fixed device paths: the daemon's socket and the
// reboot log. This test links with -Wl,--wrap=connect and --wrap of
// Logger::writeLog, checks that the unit asks for exactly those paths (and
// the log's size limit and backup count) and serves them from its scratch
// directory instead. While no scratch path is set, nothing reaches a device
// path: the connect fails with EACCES and no log is written.

namespace {

const char kDeviceDaemonSocket[] = "/var/run/systemd.sock";
const char kDeviceRebootLog[] = "/mnt/mtd/log/Reboot.log";

// Set by the fixture for the length of one test.
std::string g_daemonSocket;
std::string g_rebootLog;
// Run by the connect wrapper after a successful connect, before sy_system
// sends anything; empty: nothing.
std::function<void()> g_afterConnect;

}  // namespace

extern "C" int __real_connect(int fd, const sockaddr* address, socklen_t length);
extern "C" int __wrap_connect(int fd, const sockaddr* address, socklen_t length) {
    const sockaddr_un* requested = reinterpret_cast<const sockaddr_un*>(address);
    if (address == nullptr || length != sizeof(sockaddr_un) || requested->sun_family != AF_UNIX ||
        std::strcmp(requested->sun_path, kDeviceDaemonSocket) != 0) {
        ADD_FAILURE() << "connect to another address than the daemon's " << kDeviceDaemonSocket;
        errno = EACCES;
        return -1;
    }
    if (g_daemonSocket.empty()) {
        ADD_FAILURE() << "connect outside a test that serves the daemon's socket";
        errno = EACCES;
        return -1;
    }
    sockaddr_un scratch = *requested;
    std::memset(scratch.sun_path, 0, sizeof scratch.sun_path);
    std::strncpy(scratch.sun_path, g_daemonSocket.c_str(), sizeof scratch.sun_path - 1);
    const int result = __real_connect(fd, reinterpret_cast<const sockaddr*>(&scratch), sizeof scratch);
    if (result == 0 && g_afterConnect) {
        g_afterConnect();
    }
    return result;
}

// static void Logger::writeLog(const char*, const char*, const char*, unsigned, unsigned)
extern "C" void __real__ZN6Logger8writeLogEPKcS1_S1_jj(const char* path, const char* tag, const char* text,
                                                        unsigned maxSize, unsigned backupCount);
extern "C" void __wrap__ZN6Logger8writeLogEPKcS1_S1_jj(const char* path, const char* tag, const char* text,
                                                        unsigned maxSize, unsigned backupCount) {
    EXPECT_STREQ(path, kDeviceRebootLog);
    EXPECT_EQ(maxSize, 10240u);
    EXPECT_EQ(backupCount, 2u);
    if (g_rebootLog.empty()) {
        ADD_FAILURE() << "reboot log written outside a test that serves it";
        return;
    }
    __real__ZN6Logger8writeLogEPKcS1_S1_jj(g_rebootLog.c_str(), tag, text, maxSize, backupCount);
}

namespace {

using Clock = std::chrono::steady_clock;

// A listening Unix stream socket at path; -1 on failure.
int listenAt(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What the daemon read from its one connection.
struct Request {
    bool connected = false;
    bool complete = false;
    std::int32_t length = 0;
    std::string command;
    // Every byte that arrived, in order: all of them for a daemon that reads
    // on after the request (Answer, Silent), up to the request's end for the
    // others.
    std::string stream;
    // The client closed its side: the daemon read end of input.
    bool sawEnd = false;
};

// Stands in for the system daemon: serves one connection on its own thread.
class TestDaemon {
public:
    enum class Reply {
        Answer,           // reads the request, answers, waits for the close
        Silent,           // reads the request, never answers
        CloseUnanswered,  // reads the request, closes
        CloseAtOnce,      // closes the connection before reading anything
    };

    TestDaemon(const std::string& path, Reply reply, std::int32_t answer = 7)
        : path_(path),
          reply_(reply),
          answer_(answer),
          closed_(closedPromise_.get_future().share()) {
        listenFd_ = listenAt(path);
        if (listenFd_ < 0 || pipe(stopPipe_) != 0) {
            ADD_FAILURE() << "cannot listen at " << path << ": " << std::strerror(errno);
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }

    ~TestDaemon() {
        finish();
        if (listenFd_ >= 0) {
            close(listenFd_);
            unlink(path_.c_str());
        }
        if (stopPipe_[0] >= 0) {
            close(stopPipe_[0]);
            close(stopPipe_[1]);
        }
    }

    TestDaemon(const TestDaemon&) = delete;
    TestDaemon& operator=(const TestDaemon&) = delete;

    // Ends the daemon (after its connection, if one came) and gives what it read.
    Request finish() {
        if (thread_.joinable()) {
            const char stop = 's';
            EXPECT_EQ(::write(stopPipe_[1], &stop, 1), 1);
            thread_.join();
        }
        return request_;
    }

    // Ready once a CloseAtOnce daemon has closed its side.
    std::shared_future<void> closed() const { return closed_; }

private:
    void serve() {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        while (poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        if ((fds[0].revents & POLLIN) == 0) {
            closedPromise_.set_value();
            return;
        }
        const int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0) {
            closedPromise_.set_value();
            return;
        }
        request_.connected = true;
        if (reply_ == Reply::CloseAtOnce) {
            close(fd);
            closedPromise_.set_value();
            return;
        }
        if (readUntil(fd, sizeof request_.length)) {
            std::memcpy(&request_.length, request_.stream.data(), sizeof request_.length);
            if (request_.length >= 0 && request_.length <= 100000) {
                const std::size_t end = sizeof request_.length + static_cast<std::size_t>(request_.length);
                request_.complete = readUntil(fd, end);
                if (request_.complete) {
                    request_.command = request_.stream.substr(sizeof request_.length);
                }
            }
        }
        if (reply_ == Reply::Answer) {
            EXPECT_EQ(::write(fd, &answer_, sizeof answer_), 4);
            readUntil(fd, kToTheEnd);
        } else if (reply_ == Reply::Silent) {
            readUntil(fd, kToTheEnd);
        }
        close(fd);
        closedPromise_.set_value();
    }

    static constexpr std::size_t kToTheEnd = static_cast<std::size_t>(-1);

    // Appends what arrives on fd to the stream until it holds size bytes
    // (kToTheEnd: until end of input): true when it does. Ends early, false,
    // at end of input (sawEnd), on an error, or once finish() was called and
    // fd has nothing more: the client then left its side open, because its
    // close comes before sy_system returns, and so before finish().
    bool readUntil(int fd, std::size_t size) {
        while (request_.stream.size() < size) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                return false;
            }
            char buffer[4096];
            const std::size_t room = std::min(sizeof buffer, size - request_.stream.size());
            const ssize_t got = read(fd, buffer, room);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                request_.sawEnd = got == 0;
                return false;
            }
            request_.stream.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    std::string path_;
    Reply reply_;
    std::int32_t answer_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::promise<void> closedPromise_;
    std::shared_future<void> closed_;
    std::thread thread_;
    Request request_;
};

// A temporary directory holding the daemon's socket and the reboot log, both
// served there in place of the device paths for the test.
class SystemControlTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        socketPath_ = dir_.file("systemd.sock");
        logPath_ = dir_.file("Reboot.log");
        g_daemonSocket = socketPath_;
        g_rebootLog = logPath_;
    }

    void TearDown() override {
        g_daemonSocket.clear();
        g_rebootLog.clear();
        g_afterConnect = nullptr;
    }

    // Checks that the reboot log holds exactly these tag-and-text tails, one
    // time-stamped line each.
    void expectLogLines(const std::string& path, const std::vector<std::string>& tails) {
        static const std::regex stamp("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$");
        std::istringstream lines(readFileBytes(path));
        std::vector<std::string> seen;
        std::string line;
        while (std::getline(lines, line)) {
            ASSERT_GE(line.size(), 19u) << line;
            EXPECT_TRUE(std::regex_match(line.substr(0, 19), stamp)) << line;
            seen.push_back(line.substr(19));
        }
        EXPECT_EQ(seen, tails);
    }

    ScratchDir dir_;
    std::string socketPath_;
    std::string logPath_;
};

struct AnswerCase {
    const char* file;
    int line;
    std::int32_t answer;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << "line " << c.line; }

class SyAnswerTest : public SystemControlTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(SyAnswerTest, ReturnsDaemonAnswer) {
    const AnswerCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    TestDaemon daemon(socketPath_, TestDaemon::Reply::Answer, c.answer);
    EXPECT_EQ(sy_system("echo hello &", 5), c.answer);
    const Request request = daemon.finish();
    EXPECT_TRUE(request.complete);
    EXPECT_EQ(request.length, 12);
    EXPECT_EQ(request.command, "echo hello &");
}

INSTANTIATE_TEST_SUITE_P(Answers, SyAnswerTest,
                         testing::Values(AnswerCase{__FILE__, __LINE__, 7},
                                         AnswerCase{__FILE__, __LINE__, 0},
                                         AnswerCase{__FILE__, __LINE__, -123456},
                                         AnswerCase{__FILE__, __LINE__,
                                                    std::numeric_limits<std::int32_t>::max()}));

struct LengthCase {
    const char* file;
    int line;
    std::size_t commandLength;
    std::int32_t sentLength;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << "line " << c.line; }

class SyLengthTest : public SystemControlTest, public testing::WithParamInterface<LengthCase> {};

TEST_P(SyLengthTest, SendsAtMost999Bytes) {
    const LengthCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    std::string command;
    for (std::size_t i = 0; i < c.commandLength; ++i) {
        command += static_cast<char>('a' + i % 26);
    }
    TestDaemon daemon(socketPath_, TestDaemon::Reply::Answer, 7);
    EXPECT_EQ(sy_system(command.c_str(), 5), 7);
    const Request request = daemon.finish();
    EXPECT_TRUE(request.complete);
    EXPECT_EQ(request.length, c.sentLength);
    EXPECT_EQ(request.command, command.substr(0, static_cast<std::size_t>(c.sentLength)));
}

INSTANTIATE_TEST_SUITE_P(Lengths, SyLengthTest,
                         testing::Values(LengthCase{__FILE__, __LINE__, 1, 1},
                                         LengthCase{__FILE__, __LINE__, 998, 998},
                                         LengthCase{__FILE__, __LINE__, 999, 999},
                                         LengthCase{__FILE__, __LINE__, 1000, 999},
                                         LengthCase{__FILE__, __LINE__, 1200, 999}));

// Everything the daemon receives on the connection, up to the client's
// close, at and beyond the 999-byte limit: the length field, then exactly
// that many command bytes, then end of input. A command sent whole after a
// length field of 999 would have the daemon take its tail for the next
// request; checking the length field alone does not show that. Waiting or
// not for the answer, the stream is the same.
struct StreamCase {
    const char* file;
    int line;
    std::size_t commandLength;
    int timeoutSeconds;  // 0: the answer is not awaited
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << "line " << c.line; }

class SyStreamTest : public SystemControlTest, public testing::WithParamInterface<StreamCase> {};

// A command line of n bytes whose bytes repeat only after some 64000: a
// tail moved by a few bytes or by a whole period of a short pattern still
// differs. Never a 0 byte.
std::string commandOf(std::size_t n) {
    std::string command(n, ' ');
    for (std::size_t i = 0; i < n; ++i) {
        command[i] = static_cast<char>(1 + (i + i / 251) % 255);
    }
    return command;
}

TEST_P(SyStreamTest, DaemonReceivesLengthFieldThenExactlyThatManyBytes) {
    const StreamCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    const std::string command = commandOf(c.commandLength);
    const std::int32_t sent = static_cast<std::int32_t>(std::min<std::size_t>(c.commandLength, 999));
    // The length field in host byte order, as the daemon reads it.
    std::string expected(reinterpret_cast<const char*>(&sent), sizeof sent);
    expected += command.substr(0, static_cast<std::size_t>(sent));

    // A daemon that answers only a client still waiting for it: the other
    // reads to the end without writing.
    TestDaemon daemon(socketPath_, c.timeoutSeconds > 0 ? TestDaemon::Reply::Answer : TestDaemon::Reply::Silent,
                      7);
    EXPECT_EQ(sy_system(command.c_str(), c.timeoutSeconds), c.timeoutSeconds > 0 ? 7 : -2);
    const Request request = daemon.finish();
    EXPECT_TRUE(sameBytes(request.stream, expected));
    EXPECT_TRUE(request.sawEnd) << "the client left the connection open";
}

INSTANTIATE_TEST_SUITE_P(
    AtAndPastTheLimit, SyStreamTest,
    testing::Values(StreamCase{__FILE__, __LINE__, 1, 5}, StreamCase{__FILE__, __LINE__, 998, 5},
                    StreamCase{__FILE__, __LINE__, 999, 5}, StreamCase{__FILE__, __LINE__, 1000, 5},
                    StreamCase{__FILE__, __LINE__, 1003, 5}, StreamCase{__FILE__, __LINE__, 1998, 5},
                    // More than a socket buffer holds.
                    StreamCase{__FILE__, __LINE__, 600000, 5}, StreamCase{__FILE__, __LINE__, 998, 0},
                    StreamCase{__FILE__, __LINE__, 999, 0}, StreamCase{__FILE__, __LINE__, 1000, 0},
                    StreamCase{__FILE__, __LINE__, 600000, 0}));

TEST_F(SystemControlTest, SilentDaemonGivesMinusTwoAfterTimeout) {
    TestDaemon daemon(socketPath_, TestDaemon::Reply::Silent);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(sy_system("sleep 100 &", 1), -2);
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 10.0);
    const Request request = daemon.finish();
    EXPECT_EQ(request.command, "sleep 100 &");
}

TEST_F(SystemControlTest, DaemonClosingUnansweredGivesMinusOne) {
    TestDaemon daemon(socketPath_, TestDaemon::Reply::CloseUnanswered);
    EXPECT_EQ(sy_system("true &", 5), -1);
    EXPECT_EQ(daemon.finish().command, "true &");
}

TEST_F(SystemControlTest, ZeroTimeoutSendsAndReturnsAtOnce) {
    for (int timeout : {0, -1}) {
        SCOPED_TRACE(testing::Message() << "timeout " << timeout);
        // A daemon that would answer only after the client gave up waiting.
        TestDaemon daemon(socketPath_, TestDaemon::Reply::Silent);
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(sy_system("reboot &", timeout), -2);
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.9);
        const Request request = daemon.finish();
        EXPECT_TRUE(request.complete);
        EXPECT_EQ(request.length, 8);
        EXPECT_EQ(request.command, "reboot &");
    }
}

TEST_F(SystemControlTest, EmptyCommandOpensNoConnection) {
    const int listener = listenAt(socketPath_);
    ASSERT_GE(listener, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sy_system("", 5), -9);
    EXPECT_EQ(sy_system(nullptr, 5), -9);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(fcntl(listener, F_SETFL, O_NONBLOCK), 0);
    const int pending = accept(listener, nullptr, nullptr);
    EXPECT_EQ(pending, -1) << "a connection was opened";
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
    if (pending >= 0) {
        close(pending);
    }
    close(listener);
}

struct NoDaemonCase {
    const char* file;
    int line;
    bool staleSocketFile;
    int error;
};

void PrintTo(const NoDaemonCase& c, std::ostream* os) { *os << "line " << c.line; }

class SyNoDaemonTest : public SystemControlTest, public testing::WithParamInterface<NoDaemonCase> {
};

TEST_P(SyNoDaemonTest, ReportsConnectFailure) {
    const NoDaemonCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    if (c.staleSocketFile) {
        // Bound and closed: the file stays, nobody listens.
        const int fd = listenAt(socketPath_);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    testing::internal::CaptureStderr();
    const int result = sy_system("/factory_setting/reboot.sh &", 5);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -9);
    EXPECT_EQ(err, std::string("connect_to_local_md: ") + std::strerror(c.error) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Missing, SyNoDaemonTest,
                         testing::Values(NoDaemonCase{__FILE__, __LINE__, false, ENOENT},
                                         NoDaemonCase{__FILE__, __LINE__, true, ECONNREFUSED}));

TEST_F(SystemControlTest, DaemonClosedBeforeRequestIsNoSigpipe) {
    TestDaemon daemon(socketPath_, TestDaemon::Reply::CloseAtOnce);
    const std::shared_future<void> daemonSideClosed = daemon.closed();
    g_afterConnect = [daemonSideClosed] { daemonSideClosed.wait(); };
    // The send meets a closed peer: with SIGPIPE this process would end here.
    testing::internal::CaptureStderr();
    EXPECT_EQ(sy_system("/factory_setting/reboot.sh &", 5), -9);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(daemon.finish().connected);
}

TEST_F(SystemControlTest, WaitWorksForDescriptorAbove1024) {
    // Push the socket's descriptor number past what a select() set can hold.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit raised = saved;
    if (raised.rlim_cur < 2048 && raised.rlim_max >= 2048) {
        raised.rlim_cur = 2048;
        setrlimit(RLIMIT_NOFILE, &raised);
    }
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::vector<int> fillers;
    while (fillers.size() < 1100) {
        const int fd = dup(ends[0]);
        if (fd < 0) {
            break;
        }
        fillers.push_back(fd);
    }
    const bool above = !fillers.empty() && fillers.back() >= 1024;
    if (above) {
        TestDaemon daemon(socketPath_, TestDaemon::Reply::Answer, 7);
        EXPECT_EQ(sy_system("echo &", 5), 7);
        EXPECT_EQ(daemon.finish().command, "echo &");
    }
    for (int fd : fillers) {
        close(fd);
    }
    close(ends[0]);
    close(ends[1]);
    setrlimit(RLIMIT_NOFILE, &saved);
    if (!above) {
        GTEST_SKIP() << "descriptor limit too low to go past 1024";
    }
}

TEST_F(SystemControlTest, RunningFlagStartsTrue) { EXPECT_TRUE(isSystemRunning()); }

TEST_F(SystemControlTest, StopFlagPrintsBannerAndLogs) {
    testing::internal::CaptureStdout();
    setSystemRunningFlag(false, "power key");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "\n~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~setSystemRunningFlag"
              "~~~~~~~~~~~~~~~~~~~~~~~~~~~ Flag=0 Reason=power key\n");
    EXPECT_FALSE(isSystemRunning());
    expectLogLines(logPath_, {",[SystemStop] power key"});

    testing::internal::CaptureStdout();
    setSystemRunningFlag(true, "back");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~setSystemRunningFlag"
              "~~~~~~~~~~~~~~~~~~~~~~~~~~~ Flag=1 Reason=back\n");
    EXPECT_TRUE(isSystemRunning());
    // Setting true logs nothing.
    expectLogLines(logPath_, {",[SystemStop] power key"});
}

TEST_F(SystemControlTest, BannerHasTildeCountsAroundName) {
    testing::internal::CaptureStdout();
    setSystemRunningFlag(true, "");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "\n" + std::string(38, '~') + "setSystemRunningFlag" + std::string(27, '~') +
                       " Flag=1 Reason=\n");
}

struct RequestCase {
    const char* file;
    int line;
    void (*request)(const std::string&);
    std::string tag;
    std::string command;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << "line " << c.line; }

class SystemRequestTest : public SystemControlTest,
                          public testing::WithParamInterface<RequestCase> {};

TEST_P(SystemRequestTest, LogsThenSendsCommand) {
    const RequestCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    TestDaemon daemon(socketPath_, TestDaemon::Reply::Answer, 0);
    c.request("power key");
    const Request request = daemon.finish();
    EXPECT_TRUE(request.complete);
    EXPECT_EQ(request.command, c.command);
    EXPECT_EQ(request.length, static_cast<std::int32_t>(c.command.size()));
    expectLogLines(logPath_, {",[" + c.tag + "] power key"});
}

TEST_P(SystemRequestTest, LogsEvenWithoutDaemon) {
    const RequestCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    testing::internal::CaptureStderr();
    c.request("watchdog");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("connect_to_local_md: ", 0), 0u) << err;
    expectLogLines(logPath_, {",[" + c.tag + "] watchdog"});
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SystemRequestTest,
    testing::Values(RequestCase{__FILE__, __LINE__, rebootSystem, "Reboot",
                                "/factory_setting/reboot.sh &"},
                    RequestCase{__FILE__, __LINE__, restartProgram, "Restart",
                                "sh /factory_setting/RestartProgram.sh &"}));

TEST_F(SystemControlTest, FullRebootLogMovesToFirstBackup) {
    const std::string full(10240, 'x');
    std::ofstream(logPath_, std::ios::binary) << full;
    std::ofstream(logPath_ + ".1", std::ios::binary) << "older";
    testing::internal::CaptureStdout();
    setSystemRunningFlag(false, "first");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFileBytes(logPath_ + ".1"), full);
    expectLogLines(logPath_, {",[SystemStop] first"});
    struct stat st {};
    EXPECT_NE(stat((logPath_ + ".2").c_str(), &st), 0);
    setSystemRunningFlag(true, "restore");
}

struct FloatCase {
    const char* file;
    int line;
    float a;
    float b;
    bool equal;
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << "line " << c.line; }

class FloatEqualTest : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatEqualTest, ComparesWithinFiveHundredths) {
    const FloatCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    EXPECT_EQ(isFloatEqual(c.a, c.b), c.equal);
    EXPECT_EQ(isFloatEqual(c.b, c.a), c.equal) << "swapped";
}

INSTANTIATE_TEST_SUITE_P(
    Values, FloatEqualTest,
    testing::Values(FloatCase{__FILE__, __LINE__, 1.0f, 1.05f, true},
                    FloatCase{__FILE__, __LINE__, 1.0f, 1.1f, false},
                    FloatCase{__FILE__, __LINE__, 0.0f, 0.0f, true},
                    FloatCase{__FILE__, __LINE__, -1.0f, -1.04f, true},
                    FloatCase{__FILE__, __LINE__, 2.0f, 2.05f, true},
                    FloatCase{__FILE__, __LINE__, 100.0f, 100.2f, false},
                    // 0.05f is a little above 0.05: outside the double bound.
                    FloatCase{__FILE__, __LINE__, 0.0f, 0.05f, false},
                    FloatCase{__FILE__, __LINE__, 0.0f, 0.0499f, true},
                    FloatCase{__FILE__, __LINE__, 0.0f, std::numeric_limits<float>::quiet_NaN(),
                              false}));

}  // namespace
