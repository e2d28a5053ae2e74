#include "app/StandardDescriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/OpenWrap.h"
#include "tests/support/StatWrap.h"
#include "tests/support/pty_pair.h"
#include "tests/support/ScratchDir.h"

// The seams: open, open64 and stat are wrapped (tests/support/OpenWrap.h,
// StatWrap.h), so that while armed the tool's look at /dev/null and its open
// of it find what the case says is there (two different things when the
// node is swapped between the two), its opens of /dev/null are recorded,
// and its open of "/" can fail.
namespace {

// What a look at or an open of /dev/null finds.
struct Node {
    enum class Kind {
        Real,     // the machine's /dev/null
        Missing,  // nothing (ENOENT)
        Path,     // the file at path
        Fake,     // stat only: a node of this mode and device number
    };
    Kind kind = Kind::Real;
    std::string path;
    mode_t mode = 0;
    unsigned major = 0;
    unsigned minor = 0;

    static Node real() { return Node{}; }
    static Node missing() { return Node{Kind::Missing, "", 0, 0, 0}; }
    static Node at(std::string path) { return Node{Kind::Path, std::move(path), 0, 0, 0}; }
    static Node fake(mode_t mode, unsigned major, unsigned minor) { return Node{Kind::Fake, "", mode, major, minor}; }
};

bool g_armed = false;
Node g_statSees;
Node g_openFinds;
bool g_rootFails = false;
int g_nullOpens = 0;      // opens of /dev/null while armed
int g_nullOpenFlags = 0;  // the flags of the last one

}  // namespace

int wrappedOpen(RealOpen realOpen, const char* path, int flags, mode_t mode) {
    if (g_armed && std::strcmp(path, "/dev/null") == 0) {
        ++g_nullOpens;
        g_nullOpenFlags = flags;
        switch (g_openFinds.kind) {
        case Node::Kind::Missing: errno = ENOENT; return -1;
        case Node::Kind::Path: return realOpen(g_openFinds.path.c_str(), flags);
        case Node::Kind::Real:
        case Node::Kind::Fake: break;  // the real one: what a code that opens first would get
        }
    }
    if (g_armed && g_rootFails && std::strcmp(path, "/") == 0) {
        errno = ENFILE;
        return -1;
    }
    return (flags & O_CREAT) != 0 ? realOpen(path, flags, mode) : realOpen(path, flags);
}

int wrappedStat(RealStat realStat, const char* path, struct stat* st) {
    if (g_armed && std::strcmp(path, "/dev/null") == 0) {
        switch (g_statSees.kind) {
        case Node::Kind::Missing: errno = ENOENT; return -1;
        case Node::Kind::Path: return realStat(g_statSees.path.c_str(), st);
        case Node::Kind::Fake:
            if (realStat("/dev/null", st) != 0) return -1;  // the rest of the record
            st->st_mode = g_statSees.mode | 0666;
            st->st_rdev = makedev(g_statSees.major, g_statSees.minor);
            return 0;
        case Node::Kind::Real: break;
        }
    }
    return realStat(path, st);
}

namespace {

// What /dev/null is, to the look and to the open alike.
enum class NullIs { Device, Missing, PlainFile };

// Which of descriptors 0, 1, 2 a process starts with closed, and what
// /dev/null is.
struct ClosedCase {
    std::string name;
    bool closed[3];
    NullIs nullIs;
};

// Cases print as their name.
void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

std::vector<ClosedCase> closedCases() {
    const ClosedCase closed[] = {
        {"Stdin", {true, false, false}, NullIs::Device},
        {"Stdout", {false, true, false}, NullIs::Device},
        {"Stderr", {false, false, true}, NullIs::Device},
        {"StdoutAndStderr", {false, true, true}, NullIs::Device},
        {"AllThree", {true, true, true}, NullIs::Device},
    };
    const struct {
        const char* name;
        NullIs is;
    } nulls[] = {{"DevNull", NullIs::Device}, {"NoDevNull", NullIs::Missing}, {"PlainFileDevNull", NullIs::PlainFile}};
    std::vector<ClosedCase> out;
    for (const auto& n : nulls) {
        for (ClosedCase c : closed) {
            c.name += std::string("_") + n.name;
            c.nullIs = n.is;
            out.push_back(c);
        }
    }
    return out;
}

std::string closedCaseName(const ::testing::TestParamInfo<ClosedCase>& info) { return info.param.name; }

// True when fd is open on /dev/null for reading and writing.
bool onDevNull(int fd) {
    struct stat st;
    struct stat null;
    if (fstat(fd, &st) != 0 || stat("/dev/null", &null) != 0) {
        return false;
    }
    return S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
}

// True when fd is the placeholder: the root directory, read-only, on which
// a write fails with EBADF (and raises no signal: the child would die of it).
bool onRootPlaceholder(int fd) {
    struct stat st;
    struct stat root;
    if (fstat(fd, &st) != 0 || stat("/", &root) != 0) {
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_dev != root.st_dev || st.st_ino != root.st_ino ||
        (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) {
        return false;
    }
    errno = 0;
    return write(fd, "x", 1) == -1 && errno == EBADF;
}

class StandardDescriptorsClosed : public ::testing::TestWithParam<ClosedCase> {
protected:
    ScratchDir dir_;
};

// A child process starts with the case's descriptors closed; the filled ones
// must be /dev/null where it is the null device and the read-only root
// otherwise, the others what they were, and the next file opened (the
// serial line, in the tool) must get a number above 2.
TEST_P(StandardDescriptorsClosed, ClosedOnesAreFilledAndTheNextOpenIsAbove2) {
    const ClosedCase& c = GetParam();
    ASSERT_TRUE(dir_.write("null", ""));
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Only the exit status speaks from here on.
        struct stat before[3];
        for (int fd = 0; fd < 3; ++fd) {
            if (c.closed[fd]) {
                close(fd);
            } else if (fstat(fd, &before[fd]) != 0) {
                _exit(10);
            }
        }
        const Node null = c.nullIs == NullIs::Device    ? Node::real()
                          : c.nullIs == NullIs::Missing ? Node::missing()
                                                        : Node::at(dir_.file("null"));
        g_statSees = null;
        g_openFinds = null;
        g_armed = true;
        const bool filled = fillClosedStandardDescriptors();
        g_armed = false;
        if (!filled) _exit(11);
        for (int fd = 0; fd < 3; ++fd) {
            struct stat now;
            if (fstat(fd, &now) != 0) _exit(12 + fd);  // still closed
            if (c.closed[fd] && c.nullIs == NullIs::Device && !onDevNull(fd)) _exit(15 + fd);
            if (c.closed[fd] && c.nullIs != NullIs::Device && !onRootPlaceholder(fd)) _exit(18 + fd);
            if (!c.closed[fd] && (now.st_dev != before[fd].st_dev || now.st_ino != before[fd].st_ino)) {
                _exit(21 + fd);  // an open one was replaced
            }
        }
        const int next = open("/", O_RDONLY | O_DIRECTORY);
        _exit(next > 2 ? 0 : 24);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: fstat, 11: false, 12-14: fd 0-2 still closed, "
                                         "15-17: fd 0-2 not /dev/null, 18-20: fd 0-2 not the read-only root, "
                                         "21-23: open fd 0-2 replaced, 24: the next open took 0, 1 or 2";
    // The plain file stood in for /dev/null but was not used: nothing written.
    std::string left;
    EXPECT_TRUE(dir_.read("null", left));
    EXPECT_EQ(left, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, StandardDescriptorsClosed, ::testing::ValuesIn(closedCases()), closedCaseName);

// Neither /dev/null nor the root directory can be opened (out of
// descriptors): the call says so, and the descriptor stays closed.
TEST(StandardDescriptors, NothingToOpenReturnsFalse) {
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        close(1);
        g_statSees = Node::missing();
        g_openFinds = Node::missing();
        g_rootFails = true;
        g_armed = true;
        const bool filled = fillClosedStandardDescriptors();
        g_armed = false;
        if (filled) _exit(10);
        _exit(fcntl(1, F_GETFD) == -1 && errno == EBADF ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: true, 11: fd 1 not closed";
}

// Runs body in a child process (whose standard descriptors body may close);
// returns what body returned, "" meaning all was well, or why the child
// ended otherwise.
std::string inChild(const std::function<std::string()>& body) {
    int report[2];
    if (pipe(report) != 0) return std::string("pipe: ") + std::strerror(errno);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == -1) return std::string("fork: ") + std::strerror(errno);
    if (child == 0) {
        close(report[0]);
        const std::string said = body();
        const ssize_t n = write(report[1], said.data(), said.size());
        _exit(n == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    close(report[1]);
    std::string said;
    char buf[256];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) != 0;) {
        if (n > 0) said.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    close(report[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child) return "waitpid failed";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return said + " (child status " + std::to_string(status) + ")";
    return said;
}

// What a look at /dev/null finds, and what an open of it then finds.
enum class Filled { DevNull, Root };

struct NodeCase {
    std::string name;
    Node statSees;
    Node openFinds;
    bool opened;    // /dev/null is opened (once) at all
    Filled filled;  // what takes descriptor 0
};

void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.name; }

std::string nodeCaseName(const ::testing::TestParamInfo<NodeCase>& info) { return info.param.name; }

class StandardDescriptorsNode : public ::testing::TestWithParam<NodeCase> {};

// Only the null device is opened: whatever else the name leads to is never
// opened (its driver would run: a serial terminal raises its modem lines and
// may wait for carrier), and the open that is made cannot wait (O_NONBLOCK)
// nor take a terminal as the controlling one (O_NOCTTY). A node swapped for
// something else between the look and the open is caught on the opened
// descriptor. The descriptor left on 0 is blocking again.
TEST_P(StandardDescriptorsNode, OnlyTheNullDeviceIsOpenedAndWithoutWaiting) {
    const NodeCase& c = GetParam();
    // Swaps may lead to a plain file and to a terminal: a pty slave.
    ScratchDir dir;
    ASSERT_TRUE(dir.write("null", ""));
    PtyPair pty;
    ASSERT_NE(pty.master(), -1);
    Node statSees = c.statSees;
    Node openFinds = c.openFinds;
    for (Node* node : {&statSees, &openFinds}) {
        if (node->path == "plain") node->path = dir.file("null");
        if (node->path == "pty") node->path = pty.slavePath();
    }
    const std::string said = inChild([&]() -> std::string {
        close(0);
        g_statSees = statSees;
        g_openFinds = openFinds;
        g_nullOpens = 0;
        g_armed = true;
        const bool filled = fillClosedStandardDescriptors();
        g_armed = false;
        std::string wrong;
        if (!filled) wrong += "returned false; ";
        if (g_nullOpens != (c.opened ? 1 : 0)) wrong += "/dev/null opened " + std::to_string(g_nullOpens) + " times; ";
        if (g_nullOpens > 0) {
            const int want = O_RDWR | O_NOCTTY | O_NONBLOCK;
            if ((g_nullOpenFlags & (O_ACCMODE | O_NOCTTY | O_NONBLOCK)) != want) {
                wrong += "opened with flags " + std::to_string(g_nullOpenFlags) + ", not O_RDWR|O_NOCTTY|O_NONBLOCK; ";
            }
        }
        if (c.filled == Filled::DevNull && !onDevNull(0)) wrong += "0 is not /dev/null; ";
        if (c.filled == Filled::Root && !onRootPlaceholder(0)) wrong += "0 is not the read-only root; ";
        const int flags = fcntl(0, F_GETFL);
        if (flags == -1 || (flags & O_NONBLOCK) != 0) wrong += "0 is not blocking; ";
        return wrong;
    });
    EXPECT_EQ(said, "");
    std::string left;
    EXPECT_TRUE(dir.read("null", left));
    EXPECT_EQ(left, "");
}

const mode_t kChar = S_IFCHR;
const mode_t kBlock = S_IFBLK;

INSTANTIATE_TEST_SUITE_P(
    Nodes, StandardDescriptorsNode,
    ::testing::Values(
        NodeCase{"NullDevice", Node::real(), Node::real(), true, Filled::DevNull},
        // Never opened: the look shows it is not the null device.
        NodeCase{"SerialLine", Node::fake(kChar, 4, 64), Node::real(), false, Filled::Root},
        NodeCase{"OtherMemoryDevice", Node::fake(kChar, 1, 5), Node::real(), false, Filled::Root},
        NodeCase{"MinorThreeOfAnotherDriver", Node::fake(kChar, 136, 3), Node::real(), false, Filled::Root},
        NodeCase{"BlockDevice1_3", Node::fake(kBlock, 1, 3), Node::real(), false, Filled::Root},
        NodeCase{"PlainFile", Node::at("plain"), Node::real(), false, Filled::Root},
        NodeCase{"Missing", Node::missing(), Node::real(), false, Filled::Root},
        // Swapped between the look and the open: opened without waiting,
        // then refused.
        NodeCase{"SwappedForATerminal", Node::real(), Node::at("pty"), true, Filled::Root},
        NodeCase{"SwappedForAPlainFile", Node::real(), Node::at("plain"), true, Filled::Root},
        NodeCase{"GoneBeforeTheOpen", Node::real(), Node::missing(), true, Filled::Root}),
    nodeCaseName);

}  // namespace
