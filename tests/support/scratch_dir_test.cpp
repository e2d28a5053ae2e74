// The shared scratch directory: everything below it goes at its end, also
// what a test made unreadable or unwritable.
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// Builds a tree whose directories lost their rights and lets the scratch
// directory go. Run without root's right to ignore permissions (root would
// remove it anyway). Exit status: 0 removed, 1 left behind, 2 set-up failed.
int removedWithoutRights() {
    std::string top;
    {
        ScratchDir dir;
        top = dir.path();
        if (top.empty() || mkdir(dir.file("a").c_str(), 0755) != 0 || mkdir(dir.file("a/b").c_str(), 0755) != 0 ||
            !writeFileBytes(dir.file("a/b/f"), "x") || !writeFileBytes(dir.file("g"), "y") ||
            chmod(dir.file("a/b").c_str(), 0) != 0 || chmod(dir.file("a").c_str(), 0500) != 0 ||
            chmod(top.c_str(), 0500) != 0) {
            return 2;
        }
    }
    return fileExists(top) ? 1 : 0;
}

TEST(ScratchDir, RemovesTreeWhoseRightsWereTakenAway) {
    if (geteuid() != 0) {
        EXPECT_EQ(removedWithoutRights(), 0);
        return;
    }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(3);
        }
        _exit(removedWithoutRights());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ScratchDir, FilesAndListing) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    EXPECT_EQ(dir.file("x"), dir.path() + "/x");
    ASSERT_TRUE(dir.write("b", std::string("1\0" "2", 3)));
    ASSERT_TRUE(dir.write("a", ""));
    ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
    ASSERT_TRUE(writeFileBytes(dir.file("d/e"), "e"));
    std::string bytes = "keep";
    EXPECT_FALSE(dir.read("none", bytes));
    EXPECT_EQ(bytes, "keep");
    ASSERT_TRUE(dir.read("b", bytes));
    EXPECT_EQ(bytes, std::string("1\0" "2", 3));
    EXPECT_EQ(readFileBytes(dir.file("none")), kMissingFile);
    EXPECT_EQ(readFileBytes(dir.file("a")), "");
    EXPECT_EQ(dir.listing(), "a b d");
    EXPECT_EQ(dir.entries("d"), std::vector<std::string>{"e"});
    ASSERT_EQ(symlink("gone", dir.file("dangling").c_str()), 0);
    EXPECT_TRUE(fileExists(dir.file("dangling")));
    EXPECT_FALSE(fileExists(dir.file("gone")));
}

}  // namespace
