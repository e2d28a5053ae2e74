// writeFileAtomically step by step, as the system sees it: the new file is
// made only under a name nobody holds, every byte reaches it however the
// writes are cut, and its data is synced before the rename and the
// directory after it, each on the right descriptor. None of this shows in
// the file's content on ext4 or tmpfs (their rename hides a missing sync),
// so this test links with -Wl,--wrap for open, open64, write, fsync and
// rename and records the calls.
#include "technic/files/AtomicFile.h"
#include "tests/support/CaseName.h"
#include "tests/support/OpenWrap.h"
#include "tests/support/ScratchDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One recorded system call.
struct Call {
    enum Kind { Open, Write, Fsync, Rename } kind;
    int fd;               // Open: the result; Write, Fsync: the argument
    std::string path;     // Open: the path; Rename: from
    std::string to;       // Rename: to
    std::size_t bytes;    // Write: what the call took
    // Fsync: the file behind fd at the time of the call (0 when fd was no
    // open descriptor), and whether it was a directory.
    std::uint64_t dev;
    std::uint64_t ino;
    bool directory;
};

// While recording, every wrapped call is appended to g_calls.
bool g_recording = false;
std::vector<Call> g_calls;

// What open() does to the path of the writer's new file before it runs
// (the name is random: only now is it known). Empty: nothing.
std::function<void(const std::string&)> g_beforeCreate;

// How much of a write to the writer's new file goes through: the length
// asked and the number of the call (from 1) give the length passed on.
// Empty: all of it.
std::function<std::size_t(std::size_t, int)> g_cutWrite;
// Which write to the writer's new file fails: the number of the call (from
// 1) gives the errno value it fails with, 0 for none. Asked before the cut.
// Empty: none fails.
std::function<int(int)> g_failWrite;
int g_newFileFd = -1;
int g_newFileWrites = 0;

bool isNewFileName(const std::string& path) { return path.find(".cfg.xml.tmp") != std::string::npos; }

}  // namespace

extern "C" {
ssize_t __real_write(int fd, const void* data, size_t length);
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);
}

// Both forms of open (tests/support/OpenWrap.h).
int wrappedOpen(RealOpen realOpen, const char* path, int flags, mode_t mode) {
    const bool creates = (flags & O_CREAT) != 0;
    if (g_recording && creates && isNewFileName(path) && g_beforeCreate) {
        g_beforeCreate(path);
    }
    const int fd = creates ? realOpen(path, flags, mode) : realOpen(path, flags);
    if (g_recording) {
        g_calls.push_back(Call{Call::Open, fd, path, "", 0, 0, 0, false});
        if (fd >= 0 && creates && isNewFileName(path)) {
            g_newFileFd = fd;
            g_newFileWrites = 0;
        }
    }
    return fd;
}

extern "C" {

ssize_t __wrap_write(int fd, const void* data, size_t length) {
    if (!g_recording) {
        return __real_write(fd, data, length);
    }
    size_t passed = length;
    if (fd == g_newFileFd && (g_cutWrite || g_failWrite)) {
        const int call = ++g_newFileWrites;
        if (const int error = g_failWrite ? g_failWrite(call) : 0) {
            g_calls.push_back(Call{Call::Write, fd, "", "", 0, 0, 0, false});
            errno = error;
            return -1;
        }
        if (g_cutWrite) {
            passed = g_cutWrite(length, call);
        }
    }
    const ssize_t n = __real_write(fd, data, passed);
    g_calls.push_back(Call{Call::Write, fd, "", "", n > 0 ? static_cast<std::size_t>(n) : 0, 0, 0, false});
    return n;
}

int __wrap_fsync(int fd) {
    if (g_recording) {
        // The 64-bit form: a 32-bit build meets large inode numbers.
        struct stat64 st;
        Call call{Call::Fsync, fd, "", "", 0, 0, 0, false};
        if (fstat64(fd, &st) == 0) {
            call.dev = st.st_dev;
            call.ino = st.st_ino;
            call.directory = S_ISDIR(st.st_mode);
        }
        g_calls.push_back(call);
    }
    return __real_fsync(fd);
}

int __wrap_rename(const char* from, const char* to) {
    if (g_recording) {
        g_calls.push_back(Call{Call::Rename, -1, from, to, 0, 0, 0, false});
    }
    return __real_rename(from, to);
}

}  // extern "C"

namespace {

// Records the wrapped calls for its lifetime; cuts and plants nothing
// unless the test sets g_beforeCreate or g_cutWrite.
class Recording {
public:
    Recording() {
        g_calls.clear();
        g_newFileFd = -1;
        g_newFileWrites = 0;
        g_recording = true;
    }
    ~Recording() {
        g_recording = false;
        g_beforeCreate = nullptr;
        g_cutWrite = nullptr;
        g_failWrite = nullptr;
        g_newFileFd = -1;
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
};

struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
};

FileId idOf(const std::string& path) {
    struct stat64 st;
    FileId id;
    if (stat64(path.c_str(), &st) == 0) {
        id.dev = st.st_dev;
        id.ino = st.st_ino;
    }
    return id;
}

bool sameFile(const Call& c, const FileId& id) { return id.ino != 0 && c.dev == id.dev && c.ino == id.ino; }

// A text whose every byte tells its place: a lost, doubled or shifted
// block shows, which a text of one repeated letter would hide.
std::string numberedText(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>('A' + (i * 7 + i / 4096) % 53);
    }
    return text;
}

// The file at path holds exactly text; on a difference its size and the
// first differing offset, not kilobytes of text.
::testing::AssertionResult holds(const std::string& path, const std::string& text) {
    const std::string got = readFileBytes(path);
    if (got == text) {
        return ::testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < got.size() && at < text.size() && got[at] == text[at]) {
        ++at;
    }
    return ::testing::AssertionFailure() << path << " holds " << got.size() << " bytes, expected " << text.size()
                                         << "; first difference at offset " << at;
}

// ---- the new file's name ---------------------------------------------------

// What already holds the name the writer draws for its new file: another
// writer's file, a leftover that is not ours, a link planted to make the
// writer fill a file elsewhere. Whatever it is, it must keep its content,
// and the writer must draw another name and still succeed.
struct TakenCase {
    const char* file;
    int line;
    const char* name;
    enum What { RegularFile, LinkToVictim, Directory } what;
    int takenInARow;  // how many names in a row are found taken
};

void PrintTo(const TakenCase& c, std::ostream* os) { printCase(c, os); }

const char kOtherWritersText[] = "<Configure name=\"another writer's half\" />\n";
const char kVictimText[] = "a file the link points at\n";

class TakenName : public ::testing::TestWithParam<TakenCase> {
protected:
    ScratchDir dir_;
};

TEST_P(TakenName, IsNeverReusedAndAnotherNameIsDrawn) {
    const TakenCase& c = GetParam();
    const std::string path = dir_.file("cfg.xml");
    const std::string victim = dir_.file("victim");
    ASSERT_TRUE(writeFileBytes(path, "old"));
    ASSERT_TRUE(writeFileBytes(victim, kVictimText));
    const std::string text = numberedText(5000);

    std::vector<std::string> taken;
    AtomicWriteResult result;
    {
        Recording recording;
        g_beforeCreate = [&](const std::string& name) {
            if (static_cast<int>(taken.size()) >= c.takenInARow) {
                return;
            }
            taken.push_back(name);
            switch (c.what) {
            case TakenCase::RegularFile: {
                const int fd = __real_open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                ASSERT_GE(fd, 0) << name;
                ASSERT_EQ(__real_write(fd, kOtherWritersText, sizeof kOtherWritersText - 1),
                          static_cast<ssize_t>(sizeof kOtherWritersText - 1));
                close(fd);
                break;
            }
            case TakenCase::LinkToVictim:
                ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0) << name;
                break;
            case TakenCase::Directory:
                ASSERT_EQ(mkdir(name.c_str(), 0700), 0) << name;
                break;
            }
        };
        result = writeFileAtomically(path, text);
    }
    ASSERT_EQ(static_cast<int>(taken.size()), c.takenInARow);
    EXPECT_TRUE(result.ok()) << result.message();
    EXPECT_TRUE(holds(path, text));
    EXPECT_TRUE(holds(victim, kVictimText));
    for (const std::string& name : taken) {
        struct stat64 st;
        ASSERT_EQ(lstat64(name.c_str(), &st), 0) << name << " was removed or renamed away";
        switch (c.what) {
        case TakenCase::RegularFile:
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
            EXPECT_TRUE(holds(name, kOtherWritersText));
            break;
        case TakenCase::LinkToVictim:
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
            break;
        case TakenCase::Directory:
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << name;
            break;
        }
    }
    // The writer's own new file was renamed away; what others hold stays.
    EXPECT_EQ(dir_.entries().size(), 2u + taken.size());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TakenName,
    ::testing::Values(TakenCase{__FILE__, __LINE__, "another writers file", TakenCase::RegularFile, 1},
                      TakenCase{__FILE__, __LINE__, "three names in a row", TakenCase::RegularFile, 3},
                      TakenCase{__FILE__, __LINE__, "a link to another file", TakenCase::LinkToVictim, 1},
                      TakenCase{__FILE__, __LINE__, "a directory", TakenCase::Directory, 1}),
    caseName<TakenCase>);

// ---- short writes ------------------------------------------------------------

// A write may take fewer bytes than asked (a signal, a nearly full device,
// a pipe-like file system); the writer must go on from the first byte not
// taken until all are in the file, in order.
struct CutCase {
    const char* file;
    int line;
    const char* name;
    std::size_t size;
    std::function<std::size_t(std::size_t, int)> cut;  // length passed on
};

void PrintTo(const CutCase& c, std::ostream* os) { printCase(c, os); }

const CutCase kCutCases[] = {
    {__FILE__, __LINE__, "one byte a call, 40 calls in a row", 3 * 4096 + 17,
     [](std::size_t asked, int call) { return call <= 40 ? std::min<std::size_t>(asked, 1) : asked; }},
    {__FILE__, __LINE__, "every call half of what was asked", 3 * 4096 + 17,
     [](std::size_t asked, int) { return (asked + 1) / 2; }},
    {__FILE__, __LINE__, "one byte short of each block", 3 * 4096 + 17,
     [](std::size_t asked, int) { return asked > 1 ? asked - 1 : asked; }},
    {__FILE__, __LINE__, "odd pieces across block ends", 5 * 4096,
     [](std::size_t asked, int call) { return std::min<std::size_t>(asked, static_cast<std::size_t>(call % 7) * 613 + 1); }},
};

class ShortWrites : public ::testing::TestWithParam<CutCase> {
protected:
    ScratchDir dir_;
};

TEST_P(ShortWrites, EveryByteReachesTheFileInOrder) {
    const CutCase& c = GetParam();
    const std::string path = dir_.file("cfg.xml");
    ASSERT_TRUE(writeFileBytes(path, "old"));
    const std::string text = numberedText(c.size);
    AtomicWriteResult result;
    std::size_t shortCalls = 0;
    {
        Recording recording;
        g_cutWrite = c.cut;
        result = writeFileAtomically(path, text);
        std::size_t total = 0;
        for (const Call& call : g_calls) {
            if (call.kind == Call::Write && call.fd == g_newFileFd) {
                total += call.bytes;
                shortCalls += call.bytes < 4096 ? 1 : 0;
            }
        }
        EXPECT_EQ(total, text.size());
    }
    EXPECT_TRUE(result.ok()) << result.message();
    EXPECT_GE(shortCalls, 4u);  // the case did cut writes short
    EXPECT_TRUE(holds(path, text));
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"cfg.xml"});
}

INSTANTIATE_TEST_SUITE_P(Steps, ShortWrites, ::testing::ValuesIn(kCutCases), caseName<CutCase>);

// A write() that fails once part of the text is in the new file: the write
// step fails with that call's errno, the old file keeps its content and the
// new file goes. An interrupted write is no failure: the writer goes on.
struct FailCase {
    const char* file;
    int line;
    const char* name;
    std::function<std::size_t(std::size_t, int)> cut;  // length passed on; empty: all
    int failingCall;
    int error;
    const char* message;  // the result's; "" for success
};

void PrintTo(const FailCase& c, std::ostream* os) { printCase(c, os); }

const FailCase kFailCases[] = {
    {__FILE__, __LINE__, "second block fails", nullptr, 2, ENOSPC, "write: No space left on device"},
    {__FILE__, __LINE__, "fails after a short write", [](std::size_t, int) { return std::size_t{100}; }, 2, EIO,
     "write: Input/output error"},
    {__FILE__, __LINE__, "fails after one byte a call", [](std::size_t, int) { return std::size_t{1}; }, 5, EFBIG,
     "write: File too large"},
    {__FILE__, __LINE__, "interrupted after a short write goes on",
     [](std::size_t asked, int call) { return call == 1 ? std::size_t{100} : asked; }, 2, EINTR, ""},
};

class FailingWrite : public ::testing::TestWithParam<FailCase> {
protected:
    ScratchDir dir_;
};

TEST_P(FailingWrite, AfterPartOfTheText) {
    const FailCase& c = GetParam();
    const std::string path = dir_.file("cfg.xml");
    ASSERT_TRUE(writeFileBytes(path, "old"));
    const std::string text = numberedText(3 * 4096 + 17);
    AtomicWriteResult result;
    {
        Recording recording;
        g_cutWrite = c.cut;
        g_failWrite = [&c](int call) { return call == c.failingCall ? c.error : 0; };
        result = writeFileAtomically(path, text);
        std::size_t before = 0;  // bytes in the new file before the failing call
        int calls = 0;
        for (const Call& call : g_calls) {
            if (call.kind == Call::Write && call.fd == g_newFileFd && ++calls < c.failingCall) {
                before += call.bytes;
            }
        }
        EXPECT_GT(before, 0u) << "nothing was in the new file when the write failed";
        EXPECT_GE(calls, c.failingCall);
    }
    EXPECT_EQ(result.message(), c.message);
    EXPECT_TRUE(holds(path, *c.message == '\0' ? text : std::string("old")));
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"cfg.xml"});
}

INSTANTIATE_TEST_SUITE_P(Steps, FailingWrite, ::testing::ValuesIn(kFailCases), caseName<FailCase>);

// ---- the order of data sync, rename and directory sync ---------------------

// Where the file is and how it is named. The directory to sync is the one
// the rename happened in, which for a link is its target's.
struct OrderCase {
    const char* file;
    int line;
    const char* name;
    const char* writtenPath;  // relative to the scratch directory
    const char* realPath;     // the file that gets the text
    bool exists;              // a file there before
    bool link;                // writtenPath is a link to realPath
};

void PrintTo(const OrderCase& c, std::ostream* os) { printCase(c, os); }

class SyncOrder : public ::testing::TestWithParam<OrderCase> {
protected:
    ScratchDir dir_;
};

TEST_P(SyncOrder, DataSyncedBeforeRenameAndDirectoryAfterIt) {
    const OrderCase& c = GetParam();
    ASSERT_EQ(mkdir(dir_.file("store").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.file("links").c_str(), 0755), 0);
    const std::string real = dir_.file(c.realPath);
    const std::string written = dir_.file(c.writtenPath);
    const std::string realDir = real.substr(0, real.rfind('/'));
    if (c.exists) {
        ASSERT_TRUE(writeFileBytes(real, "old"));
    }
    if (c.link) {
        ASSERT_EQ(symlink(real.c_str(), written.c_str()), 0);
    }
    const std::string text = numberedText(2 * 4096 + 100);

    AtomicWriteResult result;
    std::vector<Call> calls;
    int newFd = -1;
    {
        Recording recording;
        result = writeFileAtomically(written, text);
        calls = g_calls;
        newFd = g_newFileFd;
    }
    ASSERT_TRUE(result.ok()) << result.message();
    ASSERT_TRUE(holds(real, text));
    ASSERT_NE(newFd, -1) << "the new file was not made through open()";

    // The new file's inode is now the real file's; its directory the one
    // the rename was made in.
    const FileId newFile = idOf(real);
    const FileId directory = idOf(realDir);
    std::size_t rename = calls.size();
    std::size_t lastWrite = calls.size();
    std::size_t bytes = 0;
    std::size_t dataSync = calls.size();
    std::size_t dirSync = calls.size();
    int renames = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& call = calls[i];
        if (call.kind == Call::Write && call.fd == newFd && rename == calls.size()) {
            lastWrite = i;
            bytes += call.bytes;
        } else if (call.kind == Call::Rename) {
            ++renames;
            rename = i;
            EXPECT_EQ(call.to, real);
            EXPECT_EQ(call.path.substr(0, call.path.rfind('/')), realDir);
            EXPECT_TRUE(isNewFileName(call.path)) << call.path;
        } else if (call.kind == Call::Fsync && rename == calls.size() && sameFile(call, newFile)) {
            EXPECT_EQ(call.fd, newFd);
            EXPECT_FALSE(call.directory);
            if (dataSync == calls.size()) {
                dataSync = i;
            }
        } else if (call.kind == Call::Fsync && rename != calls.size() && sameFile(call, directory)) {
            EXPECT_TRUE(call.directory);
            if (dirSync == calls.size()) {
                dirSync = i;
            }
        }
    }
    ASSERT_EQ(renames, 1);
    ASSERT_NE(lastWrite, calls.size()) << "nothing written to the new file";
    EXPECT_EQ(bytes, text.size()) << "written before the rename";
    EXPECT_NE(dataSync, calls.size()) << "the new file's data was not synced before the rename";
    EXPECT_GT(dataSync, lastWrite) << "synced before its last write";
    EXPECT_NE(dirSync, calls.size()) << "the directory " << realDir << " was not synced after the rename";
    // No sync of anything else stands in for either.
    for (const Call& call : calls) {
        if (call.kind == Call::Fsync) {
            EXPECT_TRUE(sameFile(call, newFile) || sameFile(call, directory))
                << "fsync of descriptor " << call.fd << ", which is neither the new file nor its directory";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SyncOrder,
    ::testing::Values(OrderCase{__FILE__, __LINE__, "existing file", "store/cfg.xml", "store/cfg.xml", true, false},
                      OrderCase{__FILE__, __LINE__, "new file", "store/cfg.xml", "store/cfg.xml", false, false},
                      OrderCase{__FILE__, __LINE__, "through a link into another directory", "links/cfg.xml",
                                "store/cfg.xml", true, true}),
    caseName<OrderCase>);

}  // namespace
