// writeFileAtomically: the old or the new content, never a part; the failed
// step and its reason in the result.
#include "technic/files/AtomicFile.h"
#include "tests/support/AtomicFileFault.h"
#include "tests/support/CaseName.h"
#include "tests/support/ScratchDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// write() as the system gives it (this test links with -Wl,--wrap=write),
// except while g_zeroWrites is not 0: then each call takes nothing and
// reports no error, g_zeroWrites more times (-1: every time). Past 10000 such
// calls in a row it fails with EIO, so that a loop that never gives up ends.
namespace {
int g_zeroWrites = 0;
int g_zeroWritesSeen = 0;
}  // namespace

extern "C" ssize_t __real_write(int fd, const void* data, size_t length);
extern "C" ssize_t __wrap_write(int fd, const void* data, size_t length) {
    if (g_zeroWrites == 0) {
        return __real_write(fd, data, length);
    }
    if (++g_zeroWritesSeen > 10000) {
        errno = EIO;
        return -1;
    }
    if (g_zeroWrites > 0) {
        --g_zeroWrites;
    }
    return 0;
}

namespace {

mode_t modeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class AtomicFileWrite : public ::testing::Test {
protected:
    ScratchDir dir_;
};

TEST_F(AtomicFileWrite, NewFileGetsUmaskModeAndExactBytes) {
    const mode_t old = umask(027);
    const bool ok = writeFileAtomically(dir_.file("new.xml"), "<a />\n").ok();
    umask(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(readFileBytes(dir_.file("new.xml")), "<a />\n");
    EXPECT_EQ(modeOf(dir_.file("new.xml")), 0640u);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"new.xml"});
}

TEST_F(AtomicFileWrite, ExistingFileKeepsModeOwnerAndGetsWholeNewText) {
    const std::string path = dir_.file("c.xml");
    ASSERT_TRUE(writeFileBytes(path, std::string(10000, 'o')));
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    ASSERT_TRUE(writeFileAtomically(path, "short\n").ok());
    EXPECT_EQ(readFileBytes(path), "short\n");
    EXPECT_EQ(modeOf(path), 0604u);
    if (root) {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"c.xml"});
}

TEST_F(AtomicFileWrite, EmptyTextLeavesEmptyFile) {
    const std::string path = dir_.file("e.xml");
    ASSERT_TRUE(writeFileBytes(path, "content"));
    ASSERT_TRUE(writeFileAtomically(path, "").ok());
    EXPECT_EQ(readFileBytes(path), "");
    EXPECT_TRUE(fileExists(path));
}

TEST_F(AtomicFileWrite, SymbolicLinksStayAndTheirTargetIsRewritten) {
    ASSERT_EQ(mkdir(dir_.file("real").c_str(), 0755), 0);
    const std::string target = dir_.file("real/t.xml");
    ASSERT_TRUE(writeFileBytes(target, "old"));
    ASSERT_EQ(symlink("real/t.xml", dir_.file("link1").c_str()), 0);
    ASSERT_EQ(symlink(dir_.file("link1").c_str(), dir_.file("link2").c_str()), 0);

    ASSERT_TRUE(writeFileAtomically(dir_.file("link2"), "new").ok());
    struct stat st;
    ASSERT_EQ(lstat(dir_.file("link1").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat(dir_.file("link2").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFileBytes(target), "new");
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"link1", "link2", "real"}));
    EXPECT_EQ(directoryEntries(dir_.file("real")), std::vector<std::string>{"t.xml"});
}

TEST_F(AtomicFileWrite, DanglingLinkCreatesItsTarget) {
    ASSERT_EQ(symlink("made.xml", dir_.file("dangling").c_str()), 0);
    ASSERT_TRUE(writeFileAtomically(dir_.file("dangling"), "x").ok());
    EXPECT_EQ(readFileBytes(dir_.file("made.xml")), "x");
    struct stat st;
    ASSERT_EQ(lstat(dir_.file("dangling").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(AtomicFileWrite, LinkLoopAndDirectoryAndMissingDirectoryFail) {
    ASSERT_EQ(symlink("loop", dir_.file("loop").c_str()), 0);
    EXPECT_EQ(writeFileAtomically(dir_.file("loop"), "x").message(), "resolve: Too many levels of symbolic links");
    EXPECT_EQ(writeFileAtomically(dir_.path(), "x").message(), "check: Is a directory");
    EXPECT_EQ(writeFileAtomically(dir_.file("none/x.xml"), "x").message(), "open: No such file or directory");
    EXPECT_EQ(writeFileAtomically("", "x").message(), "resolve: No such file or directory");
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"loop"});
}

// A step failure part-way must leave the old file byte for byte and nothing
// beside it.
struct FaultCase {
    const char* file;
    int line;
    const char* step;
    int failingCall;  // the n-th time the step is asked (from 1)
    int error;
    const char* message;  // the result's
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.step << c.failingCall; }

class AtomicFileFaultSteps : public ::testing::TestWithParam<FaultCase> {
protected:
    ScratchDir dir_;
};

TEST_P(AtomicFileFaultSteps, OldFileUntouchedAndNoStrayFile) {
    const FaultCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.step);
    const std::string path = dir_.file("cfg.xml");
    const std::string old = "<Configure name=\"HardwareConfig\">\r\n\t<old />\r\n</Configure>\r\n";
    ASSERT_TRUE(writeFileBytes(path, old));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    {
        AtomicFileFault fault(c.step, c.failingCall, c.error);
        const AtomicWriteResult result = writeFileAtomically(path, std::string(3 * 4096 + 17, 'n'));
        EXPECT_FALSE(result.ok());
        EXPECT_STREQ(result.step(), c.step);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(result.message(), c.message);
        EXPECT_EQ(fault.seen(), c.failingCall);
    }
    EXPECT_EQ(readFileBytes(path), old);
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"cfg.xml"});
}

const FaultCase kFaultCases[] = {
    {__FILE__, __LINE__, "open", 1, EMFILE, "open: Too many open files"},
    {__FILE__, __LINE__, "write", 1, ENOSPC, "write: No space left on device"},
    {__FILE__, __LINE__, "write", 3, EIO, "write: Input/output error"},
    {__FILE__, __LINE__, "fsync", 1, EIO, "fsync: Input/output error"},
    {__FILE__, __LINE__, "chmod", 1, EPERM, "chmod: Operation not permitted"},
    {__FILE__, __LINE__, "rename", 1, ENOSPC, "rename: No space left on device"},
};

INSTANTIATE_TEST_SUITE_P(Steps, AtomicFileFaultSteps, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.step) + std::to_string(info.param.failingCall);
                         });

// A write() that keeps taking nothing is a failure after a bounded number
// of tries; a few such answers between real progress are not.
TEST_F(AtomicFileWrite, WritesWithoutProgressFailAfterBoundedTries) {
    const std::string path = dir_.file("cfg.xml");
    const std::string old = "<Configure name=\"HardwareConfig\" />\n";
    const std::string text(2 * 4096 + 17, 'n');
    ASSERT_TRUE(writeFileBytes(path, old));

    g_zeroWritesSeen = 0;
    g_zeroWrites = -1;
    const AtomicWriteResult stuck = writeFileAtomically(path, text);
    g_zeroWrites = 0;
    EXPECT_EQ(stuck.message(), "write: Input/output error");
    EXPECT_GE(g_zeroWritesSeen, 2);
    EXPECT_LE(g_zeroWritesSeen, 1000);
    EXPECT_EQ(readFileBytes(path), old);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"cfg.xml"});

    g_zeroWritesSeen = 0;
    g_zeroWrites = 5;
    const AtomicWriteResult slow = writeFileAtomically(path, text);
    g_zeroWrites = 0;
    EXPECT_TRUE(slow.ok()) << slow.message();
    EXPECT_EQ(g_zeroWritesSeen, 5);
    EXPECT_EQ(readFileBytes(path), text);
}

TEST_F(AtomicFileWrite, DirectorySyncFailureReportedAfterRename) {
    const std::string path = dir_.file("cfg.xml");
    ASSERT_TRUE(writeFileBytes(path, "old"));
    {
        AtomicFileFault fault("dirsync", 1, EIO);
        EXPECT_EQ(writeFileAtomically(path, "new").message(), "dirsync: Input/output error");
    }
    // The rename is done; only its durability is in doubt.
    EXPECT_EQ(readFileBytes(path), "new");
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"cfg.xml"});
}

// Runs body in a child process; its exit status, or -1 when it did not exit.
template <typename Body>
int inChild(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

constexpr int kSkip = 77;

TEST_F(AtomicFileWrite, FullFilesystemLeavesOldFileAndNoStrayFile) {
    // A small tmpfs in a private mount namespace runs out of space part-way.
    const std::string mnt = dir_.file("mnt");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    const std::string old = "<Configure name=\"x\" />\n";
    const int status = inChild([&]() {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
            return kSkip;
        }
        const std::string path = mnt + "/cfg.xml";
        if (!writeFileBytes(path, old)) {
            return 2;
        }
        const AtomicWriteResult result = writeFileAtomically(path, std::string(256 * 1024, 'n'));
        if (result.ok()) {
            return 3;
        }
        if (result.message() != "write: No space left on device") {
            return 6;
        }
        if (readFileBytes(path) != old) {
            return 4;
        }
        if (directoryEntries(mnt) != std::vector<std::string>{"cfg.xml"}) {
            return 5;
        }
        return 0;
    });
    if (status == kSkip) {
        GTEST_SKIP() << "no private mount namespace with a tmpfs here (needs root and unshare)";
    }
    EXPECT_EQ(status, 0);
}

// writeFile run without root's right to ignore permissions: in a child that
// drops to nobody when the test runs as root. 1 written, 0 refused, 2 the
// child could not drop its rights.
int writeWithoutPrivileges(const std::string& path, const std::string& text) {
    if (geteuid() != 0) {
        return writeFileAtomically(path, text).ok() ? 1 : 0;
    }
    return inChild([&]() {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            return 2;
        }
        return writeFileAtomically(path, text).ok() ? 1 : 0;
    });
}

TEST_F(AtomicFileWrite, ReadOnlyDirectoryFailsAndKeepsOldFile) {
    const std::string ro = dir_.file("ro");
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    const std::string path = ro + "/cfg.xml";
    ASSERT_TRUE(writeFileBytes(path, "old"));
    // The file itself is writable: rewriting it in place would succeed.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    EXPECT_EQ(writeWithoutPrivileges(path, "new"), 0);
    EXPECT_EQ(readFileBytes(path), "old");
    EXPECT_EQ(directoryEntries(ro), std::vector<std::string>{"cfg.xml"});
}

TEST_F(AtomicFileWrite, FileWithoutWritePermissionIsNotReplaced) {
    const std::string rw = dir_.file("rw");
    ASSERT_EQ(mkdir(rw.c_str(), 0777), 0);
    ASSERT_EQ(chmod(rw.c_str(), 0777), 0);
    const std::string path = rw + "/cfg.xml";
    ASSERT_TRUE(writeFileBytes(path, "old"));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    // The directory would allow a rename; the file's own bits must still count.
    EXPECT_EQ(writeWithoutPrivileges(path, "new"), 0);
    EXPECT_EQ(readFileBytes(path), "old");
    EXPECT_EQ(directoryEntries(rw), std::vector<std::string>{"cfg.xml"});
}

TEST_F(AtomicFileWrite, ReadersSeeOldOrNewNeverAPart) {
    const std::string path = dir_.file("cfg.xml");
    const std::string a(20000, 'a');
    const std::string b(30000, 'b');
    ASSERT_TRUE(writeFileBytes(path, a));
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        bool ok = true;
        for (int i = 0; i < 100 && ok; ++i) {
            ok = writeFileAtomically(path, i % 2 == 0 ? b : a).ok();
        }
        _exit(ok ? 0 : 1);
    }
    int torn = 0;
    int status = 0;
    while (waitpid(writer, &status, WNOHANG) == 0) {
        const std::string text = readFileBytes(path);
        if (text != a && text != b) {
            ++torn;
        }
    }
    EXPECT_EQ(torn, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"cfg.xml"});
}

TEST_F(AtomicFileWrite, ConcurrentWritersNeverShareATemporaryFile) {
    const std::string path = dir_.file("cfg.xml");
    ASSERT_TRUE(writeFileBytes(path, "start"));
    std::vector<std::string> texts;
    std::vector<pid_t> writers;
    for (int w = 0; w < 3; ++w) {
        texts.push_back(std::string(5000 + w * 1000, static_cast<char>('x' + w)));
    }
    for (int w = 0; w < 3; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < 40 && ok; ++i) {
                ok = writeFileAtomically(path, texts[w]).ok();
            }
            _exit(ok ? 0 : 1);
        }
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string final = readFileBytes(path);
    EXPECT_TRUE(final == texts[0] || final == texts[1] || final == texts[2]);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"cfg.xml"});
}

}  // namespace

namespace {

// What a stale-temporary sweep of cfg.xml removes: only regular files named
// like the writer's own temporaries of that file.
struct StaleCase {
    const char* name;
    bool removed;
};

const StaleCase kStaleCases[] = {
    {".cfg.xml.tmpAb3xYz", true},    // the writer's own pattern
    {".cfg.xml.tmp000000", true},
    {".cfg.xml.tmpAb3xY", false},    // one letter short
    {".cfg.xml.tmpAb3xYz7", false},  // one letter long
    {".cfg.xml.tmpAb-xYz", false},   // not a letter the writer uses
    {".other.xml.tmpAb3xYz", false}, // another file's temporary
    {"cfg.xml.tmpAb3xYz", false},    // no leading dot
    {".cfg.xml.bakAb3xYz", false},
    {"cfg.xml", false},
};

TEST_F(AtomicFileWrite, StaleTemporariesOfTheFileAreRemovedAndNothingElse) {
    for (const StaleCase& c : kStaleCases) {
        ASSERT_TRUE(dir_.write(c.name, "x")) << c.name;
    }
    // A directory and a link of the pattern's shape are no files of the writer.
    ASSERT_EQ(mkdir(dir_.file(".cfg.xml.tmpDIR000").c_str(), 0700), 0);
    ASSERT_EQ(symlink("cfg.xml", dir_.file(".cfg.xml.tmpLINK00").c_str()), 0);

    EXPECT_EQ(removeStaleTemporaries(dir_.file("cfg.xml")), 2);
    for (const StaleCase& c : kStaleCases) {
        EXPECT_EQ(fileExists(dir_.file(c.name)), !c.removed) << c.name;
    }
    EXPECT_TRUE(fileExists(dir_.file(".cfg.xml.tmpDIR000")));
    EXPECT_TRUE(fileExists(dir_.file(".cfg.xml.tmpLINK00")));
    EXPECT_EQ(removeStaleTemporaries(dir_.file("cfg.xml")), 0);
}

// Through a link the temporaries live beside the link's target.
TEST_F(AtomicFileWrite, StaleTemporariesAreSoughtBesideTheLinksTarget) {
    ASSERT_EQ(mkdir(dir_.file("real").c_str(), 0700), 0);
    ASSERT_TRUE(dir_.write("real/cfg.xml", "<a />\n"));
    ASSERT_TRUE(dir_.write("real/.cfg.xml.tmpQwErTy", "<a"));
    ASSERT_TRUE(dir_.write(".link.xml.tmpQwErTy", "x"));
    ASSERT_EQ(symlink("real/cfg.xml", dir_.file("link.xml").c_str()), 0);
    EXPECT_EQ(removeStaleTemporaries(dir_.file("link.xml")), 1);
    EXPECT_FALSE(fileExists(dir_.file("real/.cfg.xml.tmpQwErTy")));
    EXPECT_TRUE(fileExists(dir_.file(".link.xml.tmpQwErTy")));
    EXPECT_TRUE(fileExists(dir_.file("real/cfg.xml")));
}

}  // namespace

// The stale-temporary sweep's listing (this test links with
// -Wl,--wrap=readdir,--wrap=readdir64): when g_swapOnEntry names the entry
// just listed, g_swap runs once, before the caller sees it. While
// g_failListingAt is n > 0, the listing fails with EIO where it would give
// the n-th name that starts with g_staleStart.
namespace {
const char* g_swapOnEntry = nullptr;
void (*g_swap)() = nullptr;
const char g_staleStart[] = ".cfg.xml.tmp";
int g_failListingAt = 0;
int g_staleListed = 0;

template <class Entry>
Entry* swapAfter(Entry* entry) {
    if (entry != nullptr && g_failListingAt > 0 &&
        std::strncmp(entry->d_name, g_staleStart, sizeof g_staleStart - 1) == 0 &&
        ++g_staleListed == g_failListingAt) {
        errno = EIO;
        return nullptr;
    }
    if (entry != nullptr && g_swapOnEntry != nullptr && std::strcmp(entry->d_name, g_swapOnEntry) == 0) {
        g_swapOnEntry = nullptr;
        g_swap();
    }
    return entry;
}

// The sweep's removals (-Wl,--wrap=unlinkat): while g_failRemovalAt is
// n > 0, the n-th call fails with EACCES and removes nothing.
int g_failRemovalAt = 0;
int g_removals = 0;
}  // namespace

extern "C" int __real_unlinkat(int dirFd, const char* name, int flags);
extern "C" int __wrap_unlinkat(int dirFd, const char* name, int flags) {
    if (g_failRemovalAt > 0 && ++g_removals == g_failRemovalAt) {
        errno = EACCES;
        return -1;
    }
    return __real_unlinkat(dirFd, name, flags);
}

extern "C" struct dirent* __real_readdir(DIR* dir);
extern "C" struct dirent* __wrap_readdir(DIR* dir) { return swapAfter(__real_readdir(dir)); }
extern "C" struct dirent64* __real_readdir64(DIR* dir);
extern "C" struct dirent64* __wrap_readdir64(DIR* dir) { return swapAfter(__real_readdir64(dir)); }

namespace {

// The configuration's directory, reached through a link, is swapped for
// another between the listing of a stale name and its removal: the sweep
// removes the stale file of the directory it listed, and the file of the
// same name in the other directory stays.
struct DirectorySwapCase {
    const char* name;
    void (*swap)();
};

// Cases print as their name.
void PrintTo(const DirectorySwapCase& c, std::ostream* os) { *os << c.name; }

ScratchDir* g_swapDir = nullptr;

const DirectorySwapCase kDirectorySwapCases[] = {
    {"ByALink",
     [] {
         ASSERT_EQ(rename(g_swapDir->file("real").c_str(), g_swapDir->file("listed").c_str()), 0);
         ASSERT_EQ(symlink("other", g_swapDir->file("real").c_str()), 0);
     }},
    {"ByADirectory",
     [] {
         ASSERT_EQ(rename(g_swapDir->file("real").c_str(), g_swapDir->file("listed").c_str()), 0);
         ASSERT_EQ(rename(g_swapDir->file("other").c_str(), g_swapDir->file("real").c_str()), 0);
     }},
};

class StaleSweepDirectorySwap : public ::testing::TestWithParam<DirectorySwapCase> {
protected:
    void TearDown() override {
        g_swapOnEntry = nullptr;
        g_swap = nullptr;
        g_swapDir = nullptr;
    }
    ScratchDir dir_;
};

TEST_P(StaleSweepDirectorySwap, RemovesInTheListedDirectoryOnly) {
    const char* const stale = ".cfg.xml.tmpQwErTy";
    ASSERT_EQ(mkdir(dir_.file("real").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir_.file("other").c_str(), 0700), 0);
    ASSERT_TRUE(dir_.write("real/cfg.xml", "<a />\n"));
    ASSERT_TRUE(dir_.write(std::string("real/") + stale, "<a"));
    ASSERT_TRUE(dir_.write(std::string("other/") + stale, "another program's file"));
    ASSERT_EQ(symlink("real/cfg.xml", dir_.file("link.xml").c_str()), 0);
    g_swapDir = &dir_;
    g_swap = GetParam().swap;
    g_swapOnEntry = stale;

    EXPECT_EQ(removeStaleTemporaries(dir_.file("link.xml")), 1);
    EXPECT_EQ(g_swapOnEntry, nullptr) << "the sweep never listed the stale file";
    EXPECT_FALSE(fileExists(dir_.file(std::string("listed/") + stale)));
    // "other" is now at "real" (or "real" links to it).
    EXPECT_EQ(readFileBytes(dir_.file(std::string("real/") + stale)), "another program's file");
}

// The configuration's directory itself reached through a link (as
// /hd1/moduleConfig can be): the sweep follows it to the real directory.
TEST_F(AtomicFileWrite, StaleTemporariesAreSoughtThroughALinkedDirectory) {
    ASSERT_EQ(mkdir(dir_.file("real").c_str(), 0700), 0);
    ASSERT_TRUE(dir_.write("real/cfg.xml", "<a />\n"));
    ASSERT_TRUE(dir_.write("real/.cfg.xml.tmpQwErTy", "<a"));
    ASSERT_EQ(symlink("real", dir_.file("linked").c_str()), 0);
    EXPECT_EQ(removeStaleTemporaries(dir_.file("linked/cfg.xml")), 1);
    EXPECT_FALSE(fileExists(dir_.file("real/.cfg.xml.tmpQwErTy")));
    EXPECT_TRUE(fileExists(dir_.file("real/cfg.xml")));
}

INSTANTIATE_TEST_SUITE_P(Swaps, StaleSweepDirectorySwap, ::testing::ValuesIn(kDirectorySwapCases),
                         caseName<DirectorySwapCase>);

// A sweep that fails part-way, after it removed one of three stale files:
// a removal that fails leaves that file and the sweep goes on; a listing
// that fails ends the sweep. Either way the count is what was removed.
struct SweepFailureCase {
    const char* file;
    int line;
    const char* name;
    int failRemovalAt;  // the n-th removal fails; 0: none
    int failListingAt;  // the listing fails at the n-th stale name; 0: never
    int removed;
};

void PrintTo(const SweepFailureCase& c, std::ostream* os) { printCase(c, os); }

class StaleSweepFailure : public ::testing::TestWithParam<SweepFailureCase> {
protected:
    void TearDown() override {
        g_failRemovalAt = 0;
        g_failListingAt = 0;
    }
    ScratchDir dir_;
};

TEST_P(StaleSweepFailure, CountsWhatWasRemoved) {
    const SweepFailureCase& c = GetParam();
    const std::vector<std::string> stale = {".cfg.xml.tmpAAAAA1", ".cfg.xml.tmpBBBBB2", ".cfg.xml.tmpCCCCC3"};
    ASSERT_TRUE(dir_.write("cfg.xml", "<a />\n"));
    for (const std::string& name : stale) {
        ASSERT_TRUE(dir_.write(name, "<a"));
    }
    g_removals = 0;
    g_staleListed = 0;
    g_failRemovalAt = c.failRemovalAt;
    g_failListingAt = c.failListingAt;
    const int removed = removeStaleTemporaries(dir_.file("cfg.xml"));
    g_failRemovalAt = 0;
    g_failListingAt = 0;
    EXPECT_EQ(removed, c.removed);
    int left = 0;
    for (const std::string& name : stale) {
        left += fileExists(dir_.file(name)) ? 1 : 0;
    }
    EXPECT_EQ(left, 3 - c.removed);
    EXPECT_TRUE(fileExists(dir_.file("cfg.xml")));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StaleSweepFailure,
    ::testing::Values(SweepFailureCase{__FILE__, __LINE__, "second removal fails", 2, 0, 2},
                      SweepFailureCase{__FILE__, __LINE__, "listing fails at the second name", 0, 2, 1}),
    caseName<SweepFailureCase>);

}  // namespace
