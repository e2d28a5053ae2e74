// The journaled rewrite (FAT's way of replacing a file) and its recovery, on
// the scratch directory's own file system: every step that can fail, what
// each failure leaves (old text and no copy, or a proven copy that the next
// recovery finishes), and which copies prove themselves. statfs is wrapped
// so that writeFileAtomically can be shown to take this way on FAT.
#include "technic/files/AtomicFile.h"
#include "technic/files/JournaledRewrite.h"
#include "tests/support/AtomicFileFault.h"
#include "tests/support/CaseName.h"
#include "tests/support/ScratchDir.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// statfs's answer while set: the file system type reported for every path.
long g_fakeType = 0;

}  // namespace

extern "C" {
int __real_statfs(const char* path, struct statfs* buf);
int __wrap_statfs(const char* path, struct statfs* buf) {
    const int r = __real_statfs(path, buf);
    if (r == 0 && g_fakeType != 0) {
        buf->f_type = g_fakeType;
    }
    return r;
}
#if defined(__USE_LARGEFILE64)
int __real_statfs64(const char* path, struct statfs64* buf);
int __wrap_statfs64(const char* path, struct statfs64* buf) {
    const int r = __real_statfs64(path, buf);
    if (r == 0 && g_fakeType != 0) {
        buf->f_type = g_fakeType;
    }
    return r;
}
#endif
}

namespace {

const std::string kOld = "<old>\n\t<Module name=\"VRD5200\" moduleId=\"16\" />\n</old>\n";
const std::string kLonger = kOld + std::string(9000, 'n') + "\n";  // more than one 4096-byte block
const std::string kShorter = "<new />\n";

ino_t inodeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Names in dir other than the file itself.
std::vector<std::string> othersThan(const ScratchDir& dir, const std::string& name) {
    std::vector<std::string> out;
    for (const std::string& e : dir.entries()) {
        if (e != name) {
            out.push_back(e);
        }
    }
    return out;
}

// "<length>-<crc32>" of text, as a copy's name ends.
std::string copyTail(const std::string& text) {
    char tail[32];
    std::snprintf(tail, sizeof tail, "%zu-%08lx", text.size(), textCrc32(text));
    return tail;
}

std::string copyName(const std::string& text) { return ".cfg.xml.new-" + copyTail(text); }

}  // namespace

// The copy's name carries the length and the CRC-32 of its text (the value
// of the IEEE polynomial that zlib and the power-cut tests compute).
TEST(JournaledRewrite, CopyNameCarriesLengthAndCrc32) {
    EXPECT_EQ(textCrc32(""), 0ul);
    EXPECT_EQ(textCrc32("123456789"), 0xCBF43926ul);
    EXPECT_EQ(journalCopyPath("/hd1/moduleConfig/moduleConfig.xml", "123456789"),
              "/hd1/moduleConfig/.moduleConfig.xml.new-9-cbf43926");
    EXPECT_EQ(journalCopyPath("cfg.xml", ""), "./.cfg.xml.new-0-00000000");
}

struct WriteCase {
    const char* file;
    int line;
    const char* name;
    const char* before;  // nullptr: no file yet
    std::string text;
};

void PrintTo(const WriteCase& c, std::ostream* os) { printCase(c, os); }

class JournaledWriteTest : public ::testing::TestWithParam<WriteCase> {};

// The file is written where it is (same inode, mode kept), to exactly the
// new text, and no copy is left.
TEST_P(JournaledWriteTest, WritesInPlaceAndLeavesNoCopy) {
    const WriteCase& c = GetParam();
    ScratchDir dir;
    if (c.before != nullptr) {
        ASSERT_TRUE(dir.write("cfg.xml", c.before));
        ASSERT_EQ(chmod(dir.file("cfg.xml").c_str(), 0640), 0);
    }
    const ino_t before = inodeOf(dir.file("cfg.xml"));
    const AtomicWriteResult r = writeFileJournaled(dir.file("cfg.xml"), c.text);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(readFileBytes(dir.file("cfg.xml")), c.text);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"cfg.xml"});
    struct stat st;
    ASSERT_EQ(stat(dir.file("cfg.xml").c_str(), &st), 0);
    if (c.before != nullptr) {
        EXPECT_EQ(st.st_ino, before);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

const WriteCase kWriteCases[] = {
    {__FILE__, __LINE__, "longer text", kOld.c_str(), kLonger},
    {__FILE__, __LINE__, "shorter text cuts the tail", kLonger.c_str(), kShorter},
    {__FILE__, __LINE__, "same length", kOld.c_str(), std::string(kOld.size(), 'x')},
    {__FILE__, __LINE__, "empty text", kOld.c_str(), ""},
    {__FILE__, __LINE__, "new file", nullptr, kOld},
};

INSTANTIATE_TEST_SUITE_P(Texts, JournaledWriteTest, ::testing::ValuesIn(kWriteCases), caseName<WriteCase>);

TEST(JournaledRewrite, LinkStaysALink) {
    ScratchDir dir;
    ASSERT_TRUE(dir.write("real.xml", kOld));
    ASSERT_EQ(symlink("real.xml", dir.file("cfg.xml").c_str()), 0);
    ASSERT_TRUE(writeFileJournaled(dir.file("cfg.xml"), kShorter).ok());
    struct stat st;
    ASSERT_EQ(lstat(dir.file("cfg.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFileBytes(dir.file("real.xml")), kShorter);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"cfg.xml", "real.xml"}));
}

TEST(JournaledRewrite, RefusesWhatIsNoRegularFile) {
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("cfg.xml").c_str(), 0755), 0);
    EXPECT_EQ(writeFileJournaled(dir.file("cfg.xml"), kOld).message(), "check: Is a directory");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"cfg.xml"});
}

// On FAT, writeFileAtomically takes the journaled way (the file keeps its
// inode: no rename); elsewhere the rename (a new inode).
TEST(JournaledRewrite, AtomicWriteTakesThisWayOnFatOnly) {
    struct Fs {
        long type;
        bool inPlace;
    };
    const Fs kinds[] = {{0x4d44, true}, {0x2011BAB0, true}, {0xEF53, false}, {0x01021994, false}};
    for (const Fs& fs : kinds) {
        SCOPED_TRACE(fs.type);
        ScratchDir dir;
        ASSERT_TRUE(dir.write("cfg.xml", kOld));
        const ino_t before = inodeOf(dir.file("cfg.xml"));
        g_fakeType = fs.type;
        EXPECT_EQ(renameIsCommitPoint(dir.path()), !fs.inPlace);
        const AtomicWriteResult r = writeFileAtomically(dir.file("cfg.xml"), kShorter);
        g_fakeType = 0;
        ASSERT_TRUE(r.ok()) << r.message();
        EXPECT_EQ(readFileBytes(dir.file("cfg.xml")), kShorter);
        EXPECT_EQ(inodeOf(dir.file("cfg.xml")) == before, fs.inPlace);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"cfg.xml"});
    }
}

// What a failed step leaves: before the file is touched, the old text and
// no copy; once it may be touched, a copy that the next recovery finishes;
// after the new text is durable, the new text (and, for remove-copy, the
// copy, which the recovery then only removes).
struct FaultCase {
    const char* file;
    int line;
    const char* name;
    const char* step;
    int nth;
    std::string before;
    std::string text;
    const char* leaves;  // "old", "new" or "" (not fixed: part of the new text)
    bool copyStays;
};

void PrintTo(const FaultCase& c, std::ostream* os) { printCase(c, os); }

class JournaledFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(JournaledFaultTest, LeavesOldTextOrAProvenCopy) {
    const FaultCase& c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(dir.write("cfg.xml", c.before));
    {
        AtomicFileFault fault(c.step, c.nth, ENOSPC);
        const AtomicWriteResult r = writeFileJournaled(dir.file("cfg.xml"), c.text);
        EXPECT_EQ(r.message(), std::string(c.step) + ": No space left on device");
        EXPECT_EQ(fault.seen(), c.nth);
    }
    const std::string after = readFileBytes(dir.file("cfg.xml"));
    if (std::string(c.leaves) == "old") {
        EXPECT_EQ(after, c.before);
    } else if (std::string(c.leaves) == "new") {
        EXPECT_EQ(after, c.text);
    }
    if (!c.copyStays) {
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"cfg.xml"});
        return;
    }
    const std::string copy = journalCopyPath(dir.file("cfg.xml"), c.text);
    EXPECT_EQ(readFileBytes(copy), c.text);
    const RecoveryResult rec = recoverInterruptedRewrite(dir.file("cfg.xml"));
    EXPECT_EQ(rec.kind, RecoveryResult::Finished) << rec.failure.message();
    EXPECT_EQ(rec.copy, copy.substr(copy.rfind('/') + 1));
    EXPECT_EQ(readFileBytes(dir.file("cfg.xml")), c.text);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"cfg.xml"});
}

const FaultCase kFaultCases[] = {
    {__FILE__, __LINE__, "copy open", "copy-open", 1, kOld, kShorter, "old", false},
    {__FILE__, __LINE__, "copy write, second block", "copy-write", 2, kOld, kLonger, "old", false},
    {__FILE__, __LINE__, "copy fsync", "copy-fsync", 1, kOld, kShorter, "old", false},
    {__FILE__, __LINE__, "copy dirsync", "copy-dirsync", 1, kOld, kShorter, "old", false},
    {__FILE__, __LINE__, "open of the file", "open", 1, kOld, kShorter, "old", false},
    {__FILE__, __LINE__, "grow: a full card", "grow", 1, kOld, kLonger, "old", false},
    {__FILE__, __LINE__, "in-place write, second block", "write", 2, kOld, kLonger, "", true},
    {__FILE__, __LINE__, "in-place fsync", "fsync", 1, kOld, kShorter, "", true},
    {__FILE__, __LINE__, "cut of the old tail", "cut", 1, kLonger, kShorter, "", true},
    {__FILE__, __LINE__, "fsync after the cut", "fsync", 2, kLonger, kShorter, "", true},
    {__FILE__, __LINE__, "remove copy", "remove-copy", 1, kOld, kShorter, "new", true},
    {__FILE__, __LINE__, "final dirsync", "dirsync", 1, kOld, kShorter, "new", false},
};

INSTANTIATE_TEST_SUITE_P(Steps, JournaledFaultTest, ::testing::ValuesIn(kFaultCases), caseName<FaultCase>);

// Which copies prove themselves at the next start, and what recovery does.
struct RecoveryCase {
    const char* file;
    int line;
    const char* name;
    const char* before;      // the file; nullptr: missing
    std::string copyName;    // the copy's name in the directory
    std::string copyBytes;   // what it holds
    RecoveryResult::Kind kind;
    const char* after;       // the file afterwards; nullptr: missing
    bool copyGone;
};

void PrintTo(const RecoveryCase& c, std::ostream* os) { printCase(c, os); }

class RecoveryTest : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(RecoveryTest, FinishesProvenCopiesOnly) {
    const RecoveryCase& c = GetParam();
    ScratchDir dir;
    if (c.before != nullptr) {
        ASSERT_TRUE(dir.write("cfg.xml", c.before));
    }
    ASSERT_TRUE(dir.write(c.copyName, c.copyBytes));
    const RecoveryResult r = recoverInterruptedRewrite(dir.file("cfg.xml"));
    EXPECT_EQ(r.kind, c.kind) << r.failure.message();
    if (c.kind != RecoveryResult::Nothing) {
        EXPECT_EQ(r.copy, c.copyName);
    }
    EXPECT_EQ(readFileBytes(dir.file("cfg.xml")), c.after != nullptr ? c.after : kMissingFile);
    EXPECT_EQ(fileExists(dir.file(c.copyName)), !c.copyGone);
}

const std::string kNew = "<new>\n\t<Module name=\"VRD5200\" moduleId=\"24\" />\n</new>\n";

const RecoveryCase kRecoveryCases[] = {
    {__FILE__, __LINE__, "complete copy is finished", kOld.c_str(), copyName(kNew), kNew,
     RecoveryResult::Finished, kNew.c_str(), true},
    {__FILE__, __LINE__, "complete copy, file missing", nullptr, copyName(kNew), kNew, RecoveryResult::Finished,
     kNew.c_str(), true},
    {__FILE__, __LINE__, "file already holds the text", kNew.c_str(), copyName(kNew), kNew,
     RecoveryResult::Finished, kNew.c_str(), true},
    {__FILE__, __LINE__, "file holds part of the text", kNew.substr(0, 10).c_str(), copyName(kNew), kNew,
     RecoveryResult::Finished, kNew.c_str(), true},
    // The entry's size is not trusted: bytes past the named length (a size
    // written before its cluster was freed) do not spoil a complete text.
    {__FILE__, __LINE__, "bytes past the named length", kOld.c_str(), copyName(kNew), kNew + "junk",
     RecoveryResult::Finished, kNew.c_str(), true},
    {__FILE__, __LINE__, "short copy is removed", kOld.c_str(), copyName(kNew), kNew.substr(0, kNew.size() - 1),
     RecoveryResult::Discarded, kOld.c_str(), true},
    {__FILE__, __LINE__, "empty copy is removed", kOld.c_str(), copyName(kNew), "", RecoveryResult::Discarded,
     kOld.c_str(), true},
    {__FILE__, __LINE__, "one byte changed", kOld.c_str(), copyName(kNew),
     std::string(kNew).replace(5, 1, "X"), RecoveryResult::Discarded, kOld.c_str(), true},
    {__FILE__, __LINE__, "zeros where the text was", kOld.c_str(), copyName(kNew), std::string(kNew.size(), '\0'),
     RecoveryResult::Discarded, kOld.c_str(), true},
    // Names a writer never makes are not copies: left alone.
    {__FILE__, __LINE__, "upper-case hex", kOld.c_str(), ".cfg.xml.new-3-ABCDEF01", "abc", RecoveryResult::Nothing,
     kOld.c_str(), false},
    {__FILE__, __LINE__, "short hex", kOld.c_str(), ".cfg.xml.new-3-abcdef0", "abc", RecoveryResult::Nothing,
     kOld.c_str(), false},
    {__FILE__, __LINE__, "no leading dot", kOld.c_str(), copyName(kNew).substr(1), kNew, RecoveryResult::Nothing,
     kOld.c_str(), false},
    {__FILE__, __LINE__, "another file's copy", kOld.c_str(), ".other.xml.new-" + copyTail(kNew), kNew,
     RecoveryResult::Nothing, kOld.c_str(), false},
    {__FILE__, __LINE__, "trailing text", kOld.c_str(), copyName(kNew) + "x", kNew, RecoveryResult::Nothing,
     kOld.c_str(), false},
};

INSTANTIATE_TEST_SUITE_P(Copies, RecoveryTest, ::testing::ValuesIn(kRecoveryCases), caseName<RecoveryCase>);

TEST(JournaledRecovery, NothingBesideTheFile) {
    ScratchDir dir;
    ASSERT_TRUE(dir.write("cfg.xml", kOld));
    ASSERT_TRUE(dir.write(".cfg.xml.tmpAbC123", "x"));  // the rename's leftovers are not copies
    const RecoveryResult r = recoverInterruptedRewrite(dir.file("cfg.xml"));
    EXPECT_EQ(r.kind, RecoveryResult::Nothing);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{".cfg.xml.tmpAbC123", "cfg.xml"}));
}

// A proven copy beside unproven ones: the file gets the proven text, and
// every copy goes.
TEST(JournaledRecovery, ProvenCopyAmongBrokenOnes) {
    ScratchDir dir;
    ASSERT_TRUE(dir.write("cfg.xml", kOld));
    ASSERT_TRUE(dir.write(copyName(kShorter), "<ne"));
    ASSERT_TRUE(dir.write(copyName(kNew), kNew));
    const RecoveryResult r = recoverInterruptedRewrite(dir.file("cfg.xml"));
    EXPECT_EQ(r.kind, RecoveryResult::Finished);
    EXPECT_EQ(r.copy, copyName(kNew));
    EXPECT_EQ(readFileBytes(dir.file("cfg.xml")), kNew);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"cfg.xml"});
}

// A directory or a link named like a copy is no copy: not followed, not
// removed.
TEST(JournaledRecovery, OnlyRegularFilesAreCopies) {
    ScratchDir dir;
    ASSERT_TRUE(dir.write("cfg.xml", kOld));
    ASSERT_TRUE(dir.write("elsewhere", kNew));
    ASSERT_EQ(mkdir(dir.file(copyName(kShorter)).c_str(), 0755), 0);
    ASSERT_EQ(symlink("elsewhere", dir.file(copyName(kNew)).c_str()), 0);
    EXPECT_EQ(recoverInterruptedRewrite(dir.file("cfg.xml")).kind, RecoveryResult::Nothing);
    EXPECT_EQ(readFileBytes(dir.file("cfg.xml")), kOld);
    EXPECT_EQ(othersThan(dir, "cfg.xml"), (std::vector<std::string>{copyName(kNew), copyName(kShorter), "elsewhere"}));
}

// The copies of a linked file lie beside the file the link leads to.
TEST(JournaledRecovery, FollowsTheLinkToTheFile) {
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    ASSERT_TRUE(dir.write("real/cfg.xml", kOld));
    ASSERT_TRUE(dir.write("real/" + copyName(kNew), kNew));
    ASSERT_EQ(symlink("real/cfg.xml", dir.file("cfg.xml").c_str()), 0);
    EXPECT_EQ(recoverInterruptedRewrite(dir.file("cfg.xml")).kind, RecoveryResult::Finished);
    EXPECT_EQ(readFileBytes(dir.file("real/cfg.xml")), kNew);
    EXPECT_EQ(dir.entries("real"), std::vector<std::string>{"cfg.xml"});
}

// A recovery that cannot write keeps the proven copy for the next start;
// one that cannot remove a copy says so.
TEST(JournaledRecovery, FailedStepsKeepTheProvenCopy) {
    struct Step {
        const char* step;
        const char* file;  // the file afterwards
    };
    const Step steps[] = {{"write", nullptr}, {"fsync", nullptr}, {"remove-copy", kNew.c_str()}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.step);
        ScratchDir dir;
        ASSERT_TRUE(dir.write("cfg.xml", kOld));
        ASSERT_TRUE(dir.write(copyName(kNew), kNew));
        {
            AtomicFileFault fault(s.step, 1, EIO);
            const RecoveryResult r = recoverInterruptedRewrite(dir.file("cfg.xml"));
            EXPECT_EQ(r.kind, RecoveryResult::Failed);
            EXPECT_EQ(r.failure.message(), std::string(s.step) + ": Input/output error");
            EXPECT_EQ(r.copy, copyName(kNew));
        }
        if (s.file != nullptr) {
            EXPECT_EQ(readFileBytes(dir.file("cfg.xml")), s.file);
        }
        EXPECT_EQ(readFileBytes(dir.file(copyName(kNew))), kNew);
        EXPECT_EQ(recoverInterruptedRewrite(dir.file("cfg.xml")).kind, RecoveryResult::Finished);
        EXPECT_EQ(readFileBytes(dir.file("cfg.xml")), kNew);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"cfg.xml"});
    }
}
