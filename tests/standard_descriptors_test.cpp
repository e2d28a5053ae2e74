#include "app/StandardDescriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/OpenWrap.h"
#include "tests/support/ScratchDir.h"

// The seam: open and open64 are wrapped (tests/support/OpenWrap.h), so that
// while armed the tool's open of /dev/null finds what the case says is
// there, and its open of "/" can fail.
namespace {

enum class NullIs { Device, Missing, PlainFile };

bool g_armed = false;
NullIs g_nullIs = NullIs::Device;
bool g_rootFails = false;
std::string g_plainFile;  // what PlainFile opens in /dev/null's place

}  // namespace

int wrappedOpen(RealOpen realOpen, const char* path, int flags, mode_t mode) {
    if (g_armed && std::strcmp(path, "/dev/null") == 0) {
        if (g_nullIs == NullIs::Missing) {
            errno = ENOENT;
            return -1;
        }
        if (g_nullIs == NullIs::PlainFile) {
            return realOpen(g_plainFile.c_str(), flags);
        }
    }
    if (g_armed && g_rootFails && std::strcmp(path, "/") == 0) {
        errno = ENFILE;
        return -1;
    }
    return (flags & O_CREAT) != 0 ? realOpen(path, flags, mode) : realOpen(path, flags);
}

namespace {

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
    g_plainFile = dir_.file("null");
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
        g_nullIs = c.nullIs;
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
        g_nullIs = NullIs::Missing;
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

}  // namespace
