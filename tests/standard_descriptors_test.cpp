#include "app/StandardDescriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "tests/support/CaseName.h"

namespace {

// Which of descriptors 0, 1, 2 a process starts with closed.
struct ClosedCase {
    const char* name;
    bool closed[3];
};

// Cases print as their name.
void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

const ClosedCase kClosedCases[] = {
    {"Stdin", {true, false, false}},
    {"Stdout", {false, true, false}},
    {"Stderr", {false, false, true}},
    {"StdoutAndStderr", {false, true, true}},
    {"AllThree", {true, true, true}},
};

class StandardDescriptorsClosed : public ::testing::TestWithParam<ClosedCase> {};

// True when fd is open on /dev/null for reading and writing.
bool onDevNull(int fd) {
    struct stat st;
    struct stat null;
    if (fstat(fd, &st) != 0 || stat("/dev/null", &null) != 0) {
        return false;
    }
    return S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
}

// A child process starts with the case's descriptors closed; the filled ones
// must be /dev/null, the others what they were, and the next file opened
// must get a number above 2.
TEST_P(StandardDescriptorsClosed, ClosedOnesGetDevNullAndTheNextOpenIsAbove2) {
    const ClosedCase& c = GetParam();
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
        if (!fillClosedStandardDescriptors()) _exit(11);
        for (int fd = 0; fd < 3; ++fd) {
            struct stat now;
            if (fstat(fd, &now) != 0) _exit(12 + fd);  // still closed
            if (c.closed[fd] && !onDevNull(fd)) _exit(15 + fd);
            if (!c.closed[fd] && (now.st_dev != before[fd].st_dev || now.st_ino != before[fd].st_ino)) {
                _exit(18 + fd);  // an open one was replaced
            }
        }
        const int next = open("/", O_RDONLY | O_DIRECTORY);
        _exit(next > 2 ? 0 : 21);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: fstat, 11: false, 12-14: fd 0-2 still closed, "
                                         "15-17: fd 0-2 not /dev/null, 18-20: open fd 0-2 replaced, "
                                         "21: the next open took 0, 1 or 2";
}

INSTANTIATE_TEST_SUITE_P(Cases, StandardDescriptorsClosed, ::testing::ValuesIn(kClosedCases),
                         caseName<ClosedCase>);

}  // namespace
