#include "technic/files/FileLock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "technic/base/DebugPrintSwitch.h"
#include "tests/support/ProcLocks.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/WaitForState.h"

// The pause between lock attempts (linked with -Wl,--wrap=sleep). While a
// descriptor is set, each call is noted there as "sleep <seconds>\n" and
// returns at once; otherwise the real sleep runs.
extern "C" unsigned __real_sleep(unsigned seconds);
static int g_sleepNoteFd = -1;
extern "C" unsigned __wrap_sleep(unsigned seconds) {
    if (g_sleepNoteFd < 0) {
        return __real_sleep(seconds);
    }
    char note[32];
    const int n = std::snprintf(note, sizeof note, "sleep %u\n", seconds);
    if (write(g_sleepNoteFd, note, static_cast<std::size_t>(n)) != n) {
        return seconds;
    }
    return 0;
}

namespace {

// A file in a private temporary directory, removed with the fixture.
class FileLockTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        path_ = dir_.file("data.xml");
        const int fd = open(path_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "<x/>", 4), 4);
        close(fd);
        DebugPrintSwitch::instance().set(true);
    }
    void TearDown() override {
        DebugPrintSwitch::instance().set(true);
    }

    int openFile(int flags) const { return open(path_.c_str(), flags); }

    ScratchDir dir_;
    std::string path_;
};

// One byte from fd within timeoutMs; -1 on time-out or end of file.
int readByte(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) {
        return -1;
    }
    char c = 0;
    return read(fd, &c, 1) == 1 ? static_cast<unsigned char>(c) : -1;
}

void sendByte(int fd, char c) { ASSERT_EQ(write(fd, &c, 1), 1); }

// A forked child with a pipe to the parent ("up") and one from it ("down").
// The child's body runs and the child ends with _exit: no inherited stdio
// buffers or exit handlers of the test run twice.
struct Child {
    pid_t pid = -1;
    int up = -1;    // parent reads
    int down = -1;  // parent writes

    // body gets (write end of up, read end of down) and returns the exit code.
    static Child start(const std::function<int(int, int)>& body) {
        int upPipe[2];
        int downPipe[2];
        Child c;
        if (pipe(upPipe) != 0 || pipe(downPipe) != 0) {
            return c;
        }
        std::fflush(nullptr);
        c.pid = fork();
        if (c.pid == 0) {
            close(upPipe[0]);
            close(downPipe[1]);
            int code = 99;
            try {
                code = body(upPipe[1], downPipe[0]);
            } catch (...) {
                code = 98;
            }
            std::fflush(nullptr);
            _exit(code);
        }
        close(upPipe[1]);
        close(downPipe[0]);
        c.up = upPipe[0];
        c.down = downPipe[1];
        return c;
    }

    // The child's exit code, or -1 when it did not exit normally.
    int wait() {
        int status = 0;
        if (down >= 0) {
            close(down);
            down = -1;
        }
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
            return -1;
        }
        close(up);
        return WEXITSTATUS(status);
    }
};

// A child's body: waits for the lock of type (the write lock unless told
// otherwise) on path, sending 'r' on up just before the wait and 'g' once
// granted, then holds the lock until a byte comes on down (or down is
// closed). Gives the child's exit code.
int takeWriteLockInChild(const std::string& path, int up, int down, int type = FileLock::WriteLock) {
    const int fd = open(path.c_str(), O_RDWR);
    FileLock writer(fd, type);
    if (write(up, "r", 1) != 1) {
        return 2;
    }
    writer.lock(__FILE__, __LINE__);
    if (write(up, "g", 1) != 1) {
        return 2;
    }
    readByte(down, 10000);
    writer.unlock(__FILE__, __LINE__);
    return 0;
}

// True once the kernel shows the child blocked on a lock of path; false
// when it says 'g' (granted) first, or exits.
bool childWaitsForFile(const Child& child, const std::string& path) {
    bool blocked = false;
    waitForState([&] {
        blocked = processBlockedOnFile(child.pid, path);
        pollfd p{child.up, POLLIN, 0};
        return blocked || poll(&p, 1, 0) != 0;
    });
    return blocked;
}

// Who holds a lock on byte 0 that would conflict with a lock of type, as
// seen from this process: the holder's pid, or 0 when nobody does.
pid_t conflictingHolder(int fd, short type) {
    struct flock q;
    std::memset(&q, 0, sizeof q);
    q.l_type = type;
    q.l_whence = SEEK_SET;
    q.l_start = 0;
    q.l_len = 1;
    if (fcntl(fd, F_GETLK, &q) != 0 || q.l_type == F_UNLCK) {
        return 0;
    }
    return q.l_pid;
}

// ---- between processes ----

TEST_F(FileLockTest, ReadLocksOfTwoProcessesCoexist) {
    const int fd = openFile(O_RDWR);
    ASSERT_GE(fd, 0);
    FileLock mine(fd, FileLock::ReadLock);
    mine.lock(__FILE__, __LINE__);

    const pid_t parent = getpid();
    const std::string path = path_;
    Child child = Child::start([&](int up, int down) {
        const int cfd = open(path.c_str(), O_RDONLY);
        FileLock theirs(cfd, FileLock::ReadLock);
        theirs.lock(__FILE__, __LINE__);
        // Both hold it: a writer would have to wait for the parent.
        const char got = conflictingHolder(cfd, F_WRLCK) == parent ? 'g' : 'n';
        if (write(up, &got, 1) != 1) {
            return 2;
        }
        readByte(down, 10000);
        theirs.unlock(__FILE__, __LINE__);
        return 0;
    });
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(readByte(child.up, 10000), 'g');
    EXPECT_EQ(conflictingHolder(fd, F_WRLCK), child.pid);
    sendByte(child.down, 'x');
    EXPECT_EQ(child.wait(), 0);
    mine.unlock(__FILE__, __LINE__);
    close(fd);
}

// A reader has to wait for a writer of another process, and is let in once
// the writer unlocks.
TEST_F(FileLockTest, ReaderWaitsUntilTheWriterLetsGo) {
    const int fd = openFile(O_RDWR);
    ASSERT_GE(fd, 0);
    FileLock writer(fd, FileLock::WriteLock);
    writer.lock(__FILE__, __LINE__);

    const std::string path = path_;
    Child child =
        Child::start([&](int up, int down) { return takeWriteLockInChild(path, up, down, FileLock::ReadLock); });
    ASSERT_GT(child.pid, 0);
    ASSERT_EQ(readByte(child.up, 10000), 'r');
    EXPECT_TRUE(childWaitsForFile(child, path_));
    writer.unlock(__FILE__, __LINE__);
    EXPECT_EQ(readByte(child.up, 10000), 'g');
    // Granted as a shared lock: this process may share it, not write.
    EXPECT_EQ(conflictingHolder(fd, F_RDLCK), 0);
    EXPECT_EQ(conflictingHolder(fd, F_WRLCK), child.pid);
    sendByte(child.down, 'x');
    EXPECT_EQ(child.wait(), 0);
    close(fd);
}

enum class Release { Unlock, Close };

struct ReleaseCase {
    const char* file;
    int line;
    const char* name;
    Release how;
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name << " (" << c.file << ":" << c.line << ")"; }

class FileLockWriterWaits : public FileLockTest, public testing::WithParamInterface<ReleaseCase> {};

TEST_P(FileLockWriterWaits, UntilTheReaderLetsGo) {
    const ReleaseCase& c = GetParam();
    int fd = openFile(O_RDWR);
    ASSERT_GE(fd, 0);
    FileLock reader(fd, FileLock::ReadLock);
    reader.lock(__FILE__, __LINE__);

    const std::string path = path_;
    Child child = Child::start([&](int up, int down) { return takeWriteLockInChild(path, up, down); });
    ASSERT_GT(child.pid, 0);
    ASSERT_EQ(readByte(child.up, 10000), 'r');
    // Still waiting while the reader holds the file: the kernel shows the
    // child blocked on it, and it has not said 'g'.
    EXPECT_TRUE(childWaitsForFile(child, path_)) << c.name;

    if (c.how == Release::Unlock) {
        reader.unlock(__FILE__, __LINE__);
    } else {
        close(fd);
        fd = -1;
    }
    EXPECT_EQ(readByte(child.up, 10000), 'g') << c.name;
    if (fd >= 0) {
        EXPECT_EQ(conflictingHolder(fd, F_RDLCK), child.pid);
    }
    sendByte(child.down, 'x');
    EXPECT_EQ(child.wait(), 0);
    if (fd >= 0) {
        close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(Release, FileLockWriterWaits,
                         testing::Values(ReleaseCase{__FILE__, __LINE__, "Unlock", Release::Unlock},
                                         ReleaseCase{__FILE__, __LINE__, "Close", Release::Close}),
                         [](const testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

void onSignal(int) {}

// This process holds the file's write lock and a forked child waits for it,
// a SIGUSR1 cutting the child's wait short (no SA_RESTART: the waiting fcntl
// fails with EINTR). The child's standard output, unbuffered, comes out at
// `out`; with noteSleeps the wrapped sleep notes its pauses on the same
// stream, so their order against the "lock wait" lines shows. The child
// takes the lock with takeWriteLockInChild: ready() is true once its 'r'
// came.
class HeldLockWaiter {
public:
    HeldLockWaiter(const std::string& path, bool noteSleeps)
        : fd(open(path.c_str(), O_RDWR)), holder(fd, FileLock::WriteLock) {
        int outPipe[2];
        if (fd < 0 || pipe(outPipe) != 0) {
            return;
        }
        holder.lock(__FILE__, __LINE__);
        child = Child::start([&](int up, int down) {
            close(outPipe[0]);
            dup2(outPipe[1], STDOUT_FILENO);
            close(outPipe[1]);
            setvbuf(stdout, nullptr, _IONBF, 0);
            if (noteSleeps) {
                g_sleepNoteFd = STDOUT_FILENO;
            }
            struct sigaction sa;
            std::memset(&sa, 0, sizeof sa);
            sa.sa_handler = onSignal;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = 0;
            sigaction(SIGUSR1, &sa, nullptr);
            return takeWriteLockInChild(path, up, down);
        });
        close(outPipe[1]);
        out = outPipe[0];
        ready_ = child.pid > 0 && readByte(child.up, 10000) == 'r';
    }

    ~HeldLockWaiter() {
        if (out >= 0) {
            close(out);
        }
        if (fd >= 0) {
            close(fd);
        }
    }

    HeldLockWaiter(const HeldLockWaiter&) = delete;
    HeldLockWaiter& operator=(const HeldLockWaiter&) = delete;

    bool ready() const { return ready_; }

    // What is left of the child's output once it has ended.
    std::string rest() const {
        std::string text;
        int c;
        while ((c = readByte(out, 1000)) != -1) {
            text += static_cast<char>(c);
        }
        return text;
    }

    const int fd;
    FileLock holder;
    int out = -1;
    Child child;

private:
    bool ready_ = false;
};

TEST_F(FileLockTest, SignalDuringTheWaitPrintsLockWaitAndTheLockIsStillTaken) {
    HeldLockWaiter waiter(path_, false);
    ASSERT_TRUE(waiter.ready());
    Child& child = waiter.child;

    // The child may not be inside fcntl yet when a signal arrives; signal
    // until the first "lock wait" shows.
    int signals = 0;
    std::string out;
    while (out.empty() && signals < 100) {
        kill(child.pid, SIGUSR1);
        ++signals;
        int c;
        while ((c = readByte(waiter.out, out.empty() ? 100 : 20)) != -1) {
            out += static_cast<char>(c);
        }
    }
    ASSERT_EQ(out.rfind("lock wait\n", 0), 0u) << out;
    // Interrupted, not granted: the parent still holds the file.
    EXPECT_EQ(readByte(child.up, 0), -1);

    waiter.holder.unlock(__FILE__, __LINE__);
    EXPECT_EQ(readByte(child.up, 10000), 'g');
    EXPECT_EQ(conflictingHolder(waiter.fd, F_RDLCK), child.pid);
    sendByte(child.down, 'x');
    EXPECT_EQ(child.wait(), 0);
    out += waiter.rest();

    // Nothing but "lock wait" lines, at most one per signal.
    int lines = 0;
    for (std::size_t at = 0; at < out.size(); at += 10) {
        EXPECT_EQ(out.substr(at, 10), "lock wait\n");
        ++lines;
    }
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, signals);
}

// Every user of the protocol locks byte 0 alone: another process finds that
// byte taken and byte 1 free, whichever kind of lock is held.
TEST_F(FileLockTest, LocksExactlyTheFirstByte) {
    for (int type : {FileLock::WriteLock, FileLock::ReadLock}) {
        SCOPED_TRACE(type);
        const int fd = openFile(O_RDWR);
        ASSERT_GE(fd, 0);
        FileLock lock(fd, type);
        lock.lock(__FILE__, __LINE__);
        const std::string path = path_;
        Child child = Child::start([&](int, int) {
            const int cfd = open(path.c_str(), O_RDWR);
            // What conflicts with a write lock on the whole file.
            struct flock q;
            std::memset(&q, 0, sizeof q);
            q.l_type = F_WRLCK;
            q.l_whence = SEEK_SET;
            q.l_start = 0;
            q.l_len = 0;
            if (fcntl(cfd, F_GETLK, &q) != 0 || q.l_type == F_UNLCK) {
                return 1;
            }
            if (q.l_start != 0 || q.l_len != 1) {
                return 2;
            }
            struct flock second = q;
            second.l_type = F_WRLCK;
            second.l_whence = SEEK_SET;
            second.l_start = 1;
            second.l_len = 1;
            if (fcntl(cfd, F_SETLK, &second) != 0) {
                return 3;
            }
            struct flock first = second;
            first.l_start = 0;
            return fcntl(cfd, F_SETLK, &first) != 0 ? 0 : 4;
        });
        ASSERT_GT(child.pid, 0);
        EXPECT_EQ(child.wait(), 0);
        lock.unlock(__FILE__, __LINE__);
        close(fd);
    }
}

// After a signal has cut the wait short, the lock pauses one second before
// it asks again, so that a stream of signals cannot make it spin.
TEST_F(FileLockTest, InterruptedWaitPausesOneSecondBeforeTheNextAttempt) {
    HeldLockWaiter waiter(path_, true);
    ASSERT_TRUE(waiter.ready());
    Child& child = waiter.child;

    const std::string round = "lock wait\nsleep 1\n";
    std::string out;
    for (int signals = 0; out.size() < round.size() && signals < 100; ++signals) {
        kill(child.pid, SIGUSR1);
        int c;
        while (out.size() < round.size() && (c = readByte(waiter.out, 100)) != -1) {
            out += static_cast<char>(c);
        }
    }
    // The pause came before the next attempt: that attempt would still be
    // waiting for the parent.
    EXPECT_EQ(out, round);
    EXPECT_EQ(readByte(child.up, 0), -1);

    waiter.holder.unlock(__FILE__, __LINE__);
    EXPECT_EQ(readByte(child.up, 10000), 'g');
    sendByte(child.down, 'x');
    EXPECT_EQ(child.wait(), 0);
    out += waiter.rest();
    // Every interruption: the line, then the pause.
    ASSERT_EQ(out.size() % round.size(), 0u) << out;
    for (std::size_t at = 0; at < out.size(); at += round.size()) {
        EXPECT_EQ(out.substr(at, round.size()), round);
    }
}

TEST_F(FileLockTest, DestructorKeepsTheLock) {
    const int fd = openFile(O_RDWR);
    ASSERT_GE(fd, 0);
    {
        FileLock lock(fd, FileLock::WriteLock);
        lock.lock(__FILE__, __LINE__);
    }
    const pid_t parent = getpid();
    const std::string path = path_;
    Child child = Child::start([&](int, int) {
        const int cfd = open(path.c_str(), O_RDWR);
        return conflictingHolder(cfd, F_RDLCK) == parent ? 0 : 1;
    });
    EXPECT_EQ(child.wait(), 0);
    close(fd);
}

// ---- failures ----

enum class Fd { Invalid, ReadOnly, WriteOnly, ReadWrite };
enum class Op { Lock, Unlock };

struct FailureCase {
    const char* file;
    int line;
    const char* name;
    Fd fd;
    int type;
    Op op;
    bool switchOn;
    std::string callerFile;
    // Expected message with "%x" standing for the descriptor; empty: success.
    std::string expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name << " (" << c.file << ":" << c.line << ")"; }

class FileLockFailure : public FileLockTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FileLockFailure, PrintsWhenSwitchedOnAndThrowsTheText) {
    const FailureCase& c = GetParam();
    int fd = -1;
    switch (c.fd) {
        case Fd::Invalid: fd = -1; break;
        case Fd::ReadOnly: fd = openFile(O_RDONLY); break;
        case Fd::WriteOnly: fd = openFile(O_WRONLY); break;
        case Fd::ReadWrite: fd = openFile(O_RDWR); break;
    }
    ASSERT_TRUE(c.fd == Fd::Invalid || fd >= 0);
    std::string expected = c.expected;
    const std::size_t hole = expected.find("%x");
    if (hole != std::string::npos) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(fd));
        expected.replace(hole, 2, hex);
    }
    if (expected.size() > 255) {
        expected.resize(255);
    }

    DebugPrintSwitch::instance().set(c.switchOn);
    FileLock lock(fd, c.type);
    testing::internal::CaptureStdout();
    std::string what = "<nothing thrown>";
    try {
        if (c.op == Op::Lock) {
            lock.lock(c.callerFile.c_str(), 77);
        } else {
            lock.unlock(c.callerFile.c_str(), 77);
        }
    } catch (const std::runtime_error& e) {
        what = e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    DebugPrintSwitch::instance().set(true);
    if (expected.empty()) {
        EXPECT_EQ(what, "<nothing thrown>") << c.name;
        EXPECT_EQ(out, "") << c.name;
    } else {
        EXPECT_EQ(what, expected) << c.name;
        EXPECT_EQ(out, c.switchOn ? expected + "\n" : "") << c.name;
    }
    if (fd >= 0) {
        close(fd);
    }
}

const std::string kLongFile(300, 'p');

INSTANTIATE_TEST_SUITE_P(
    Table, FileLockFailure,
    testing::Values(
        FailureCase{__FILE__, __LINE__, "LockOnClosedDescriptor", Fd::Invalid, FileLock::WriteLock, Op::Lock, true,
                    "caller.cpp", "FileLock(0xffffffff) lock error,errno=9,lock at line 77 of caller.cpp "},
        FailureCase{__FILE__, __LINE__, "SwitchOffPrintsNothing", Fd::Invalid, FileLock::ReadLock, Op::Lock, false,
                    "caller.cpp", "FileLock(0xffffffff) lock error,errno=9,lock at line 77 of caller.cpp "},
        FailureCase{__FILE__, __LINE__, "WriteLockNeedsWriteAccess", Fd::ReadOnly, FileLock::WriteLock, Op::Lock,
                    true, "a/b.cpp", "FileLock(0x%x) lock error,errno=9,lock at line 77 of a/b.cpp "},
        FailureCase{__FILE__, __LINE__, "OtherTypeIsAWriteLock", Fd::ReadOnly, 7, Op::Lock, true, "a/b.cpp",
                    "FileLock(0x%x) lock error,errno=9,lock at line 77 of a/b.cpp "},
        FailureCase{__FILE__, __LINE__, "ReadLockNeedsReadAccess", Fd::WriteOnly, FileLock::ReadLock, Op::Lock,
                    true, "a/b.cpp", "FileLock(0x%x) lock error,errno=9,lock at line 77 of a/b.cpp "},
        FailureCase{__FILE__, __LINE__, "ReadLockOnReadOnlyIsFine", Fd::ReadOnly, FileLock::ReadLock, Op::Lock,
                    true, "a/b.cpp", ""},
        FailureCase{__FILE__, __LINE__, "UnlockOnClosedDescriptor", Fd::Invalid, FileLock::WriteLock, Op::Unlock,
                    true, "caller.cpp", "FileLock(0xffffffff) unlock error,errno=9,lock at line 77 of caller.cpp "},
        FailureCase{__FILE__, __LINE__, "UnlockWithoutLockIsNoError", Fd::ReadWrite, FileLock::WriteLock,
                    Op::Unlock, true, "caller.cpp", ""},
        FailureCase{__FILE__, __LINE__, "LongFileNameIsCut", Fd::Invalid, FileLock::WriteLock, Op::Lock, true,
                    kLongFile, "FileLock(0xffffffff) lock error,errno=9,lock at line 77 of " + kLongFile + " "}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
