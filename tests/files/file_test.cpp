#include "technic/files/File.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::wstring widen(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// Sets the C library's locale for the scope, restores "C" afterwards.
class LocaleScope {
public:
    explicit LocaleScope(const char* name) : ok_(std::setlocale(LC_ALL, name) != nullptr) {}
    ~LocaleScope() { std::setlocale(LC_ALL, "C"); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

class FileTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    ScratchDir dir_;
};

// --- mode table --------------------------------------------------------------

enum class OpenForm { Narrow, Wide, Utf8 };

const char* formName(OpenForm f) {
    switch (f) {
        case OpenForm::Narrow: return "open(const char*)";
        case OpenForm::Wide: return "open(const wchar_t*)";
        case OpenForm::Utf8: return "openUtf8";
    }
    return "?";
}

bool openWith(File& file, OpenForm form, const std::string& path, int mode) {
    switch (form) {
        case OpenForm::Narrow: return file.open(path.c_str(), mode);
        case OpenForm::Wide: return file.open(widen(path).c_str(), mode);
        case OpenForm::Utf8: return file.openUtf8(path.c_str(), mode);
    }
    return false;
}

const char kOld[] = "old-content";

struct ModeCase {
    const char* file;
    int line;
    int mode;
    bool existing;             // the file holds kOld before the open
    bool opens;
    std::string afterOpen;     // file bytes right after the open (kMissingFile: absent)
    int readCount;             // read of 64 bytes right after the open
    std::string readText;
    int writeCount;            // write of "new" right after the open
    std::string afterWrite;    // file bytes after that write and close
};

// Names the case by its line in test listings.
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << "line" << c.line;
}

class FileModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(FileModeTest, OpensReadsAndWritesAsTheModeSays) {
    const ModeCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line << " mode 0x" << std::hex
                                    << c.mode);
    for (OpenForm form : {OpenForm::Narrow, OpenForm::Wide, OpenForm::Utf8}) {
        SCOPED_TRACE(formName(form));
        ScratchDir dir;
        ASSERT_FALSE(dir.path().empty());
        const std::string path = dir.file("data");

        // Open, then read.
        if (c.existing) {
            ASSERT_TRUE(writeFileBytes(path, kOld));
        }
        {
            File f;
            EXPECT_EQ(openWith(f, form, path, c.mode), c.opens);
            EXPECT_EQ(f.handle() != nullptr, c.opens);
            EXPECT_EQ(readFileBytes(path), c.afterOpen);
            if (c.opens) {
                char buf[64] = {};
                EXPECT_EQ(f.read(buf, sizeof buf), c.readCount);
                if (c.readCount >= 0) {
                    EXPECT_EQ(std::string(buf, c.readCount), c.readText);
                }
            }
        }
        std::remove(path.c_str());

        // Open, then write.
        if (c.existing) {
            ASSERT_TRUE(writeFileBytes(path, kOld));
        }
        {
            File f;
            EXPECT_EQ(openWith(f, form, path, c.mode), c.opens);
            if (c.opens) {
                EXPECT_EQ(f.write("new", 3), c.writeCount);
            }
            EXPECT_TRUE(f.close());
        }
        EXPECT_EQ(readFileBytes(path), c.afterWrite);
        std::remove(path.c_str());
    }
}

ModeCase refused(const char* file, int line, int mode, bool existing) {
    const std::string content = existing ? kOld : kMissingFile;
    return ModeCase{file, line, mode, existing, false, content, 0, "", 0, content};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileModeTest,
    testing::Values(
        // None or more than one of Read, Write, ReadWrite: refused.
        refused(__FILE__, __LINE__, 0, true),
        refused(__FILE__, __LINE__, File::ModeRead | File::ModeWrite, true),
        refused(__FILE__, __LINE__, File::ModeWrite | File::ModeReadWrite, true),
        refused(__FILE__, __LINE__, File::ModeRead | File::ModeReadWrite, true),
        refused(__FILE__, __LINE__, 0x07, true),
        refused(__FILE__, __LINE__, File::ModeCreate | File::ModeTruncate, false),
        refused(__FILE__, __LINE__, 0x08 | 0x10 | 0x80, false),
        refused(__FILE__, __LINE__, File::ModeWrite | File::ModeReadWrite | File::ModeCreate,
                false),
        // "rb": read only; Create and Truncate ignored.
        ModeCase{__FILE__, __LINE__, File::ModeRead, true, true, kOld, 11, kOld, -1, kOld},
        ModeCase{__FILE__, __LINE__, File::ModeRead, false, false, kMissingFile, 0, "", 0, kMissingFile},
        ModeCase{__FILE__, __LINE__, 0x61, false, false, kMissingFile, 0, "", 0, kMissingFile},
        ModeCase{__FILE__, __LINE__, 0x61, true, true, kOld, 11, kOld, -1, kOld},
        ModeCase{__FILE__, __LINE__, 0x99, true, true, kOld, 11, kOld, -1, kOld},
        // "ab": write only, appends, creates.
        ModeCase{__FILE__, __LINE__, File::ModeWrite, true, true, kOld, -1, "", 3,
                 "old-contentnew"},
        ModeCase{__FILE__, __LINE__, File::ModeWrite, false, true, "", -1, "", 3, "new"},
        ModeCase{__FILE__, __LINE__, 0x22, true, true, kOld, -1, "", 3, "old-contentnew"},
        // "wb": write only, starts empty.
        ModeCase{__FILE__, __LINE__, 0x42, true, true, "", -1, "", 3, "new"},
        ModeCase{__FILE__, __LINE__, 0x62, false, true, "", -1, "", 3, "new"},
        // "r+b": read and write from the start, never creates; Truncate ignored.
        ModeCase{__FILE__, __LINE__, File::ModeReadWrite, true, true, kOld, 11, kOld, 3,
                 "new-content"},
        ModeCase{__FILE__, __LINE__, File::ModeReadWrite, false, false, kMissingFile, 0, "", 0,
                 kMissingFile},
        ModeCase{__FILE__, __LINE__, 0x44, true, true, kOld, 11, kOld, 3, "new-content"},
        ModeCase{__FILE__, __LINE__, 0x44, false, false, kMissingFile, 0, "", 0, kMissingFile},
        // "a+b": creates, reads from the start, writes append.
        ModeCase{__FILE__, __LINE__, 0x24, true, true, kOld, 11, kOld, 3, "old-contentnew"},
        ModeCase{__FILE__, __LINE__, 0x24, false, true, "", 0, "", 3, "new"},
        // "w+b": creates or empties.
        ModeCase{__FILE__, __LINE__, 0x64, true, true, "", 0, "", 3, "new"},
        ModeCase{__FILE__, __LINE__, 0x64, false, true, "", 0, "", 3, "new"}));

TEST_F(FileTest, RefusedModeLeavesAnOpenFileUntouched) {
    const std::string path = dir_.file("a");
    ASSERT_TRUE(writeFileBytes(path, "abc"));
    File f;
    ASSERT_TRUE(f.open(path.c_str(), File::ModeRead));
    FILE* before = f.handle();
    EXPECT_FALSE(f.open(path.c_str(), File::ModeRead | File::ModeWrite));
    EXPECT_FALSE(f.open(static_cast<const char*>(nullptr), File::ModeRead));
    EXPECT_FALSE(f.open(static_cast<const wchar_t*>(nullptr), File::ModeRead));
    EXPECT_FALSE(f.openUtf8(nullptr, File::ModeRead));
    EXPECT_EQ(f.handle(), before);
    char buf[4] = {};
    EXPECT_EQ(f.read(buf, 3), 3);
    EXPECT_STREQ(buf, "abc");
}

TEST_F(FileTest, FailedOpenLeavesNoStream) {
    File f;
    EXPECT_FALSE(f.open(dir_.file("missing").c_str(), File::ModeRead));
    EXPECT_EQ(f.handle(), nullptr);
    EXPECT_TRUE(f.close());
}

// Opening again without close must not lose the stream held: it is closed,
// which also writes out what was still buffered.
TEST_F(FileTest, ReopenWithoutCloseReleasesFormerStream) {
    const std::string first = dir_.file("first");
    File f;
    ASSERT_TRUE(f.open(first.c_str(), File::ModeWrite | File::ModeCreate));
    ASSERT_EQ(f.write("xyz", 3), 3);
    EXPECT_EQ(readFileBytes(first), "");  // still in the stream's buffer
    ASSERT_TRUE(f.open(dir_.file("second").c_str(), File::ModeWrite | File::ModeCreate));
    EXPECT_EQ(readFileBytes(first), "xyz");
}

TEST_F(FileTest, CloseWithoutStreamAndTwice) {
    File never;
    EXPECT_TRUE(never.close());
    File f;
    ASSERT_TRUE(f.open(dir_.file("c").c_str(), File::ModeWrite));
    EXPECT_TRUE(f.close());
    EXPECT_EQ(f.handle(), nullptr);
    EXPECT_TRUE(f.close());
}

// --- wide and UTF-8 paths ---------------------------------------------------------

// The wide path is converted into 1024 bytes: 1023 characters and the 0 fit.
TEST_F(FileTest, WidePathOfMaximalLengthOpens) {
    // Repeated slashes pad the path without changing the file it names.
    std::string path = dir_.path();
    path += std::string(1023 - path.size() - 1, '/');
    path += "f";
    ASSERT_EQ(path.size(), 1023u);
    File f;
    EXPECT_TRUE(f.open(widen(path).c_str(), File::ModeReadWrite | File::ModeCreate));
    EXPECT_TRUE(f.close());
    EXPECT_EQ(readFileBytes(dir_.file("f")), "");
}

// One byte more has no room for the terminating 0: refused, never opened
// with a cut or unterminated path (the 8-bit open takes the same path).
TEST_F(FileTest, WidePathTooLongIsRefused) {
    std::string path = dir_.path();
    path += std::string(1024 - path.size() - 1, '/');
    path += "f";
    ASSERT_EQ(path.size(), 1024u);
    File f;
    EXPECT_FALSE(f.open(widen(path).c_str(), File::ModeReadWrite | File::ModeCreate));
    EXPECT_EQ(f.handle(), nullptr);
    EXPECT_TRUE(dir_.entries().empty());

    std::string longer = dir_.path() + std::string(3000, '/') + "g";
    EXPECT_FALSE(f.open(widen(longer).c_str(), File::ModeReadWrite | File::ModeCreate));
    EXPECT_TRUE(dir_.entries().empty());

    EXPECT_TRUE(f.open(path.c_str(), File::ModeReadWrite | File::ModeCreate));
    EXPECT_TRUE(f.close());
    EXPECT_EQ(readFileBytes(dir_.file("f")), "");
}

// In the "C" locale a non-ASCII character has no multibyte form: the open is
// refused, never tried with the part converted before it.
TEST_F(FileTest, WidePathThatDoesNotConvertIsRefused) {
    LocaleScope locale("C");
    ASSERT_TRUE(locale.ok());
    const std::wstring path = widen(dir_.path()) + L"/ab\u00E9cd";
    File f;
    EXPECT_FALSE(f.open(path.c_str(), File::ModeReadWrite | File::ModeCreate));
    EXPECT_EQ(f.handle(), nullptr);
    EXPECT_TRUE(dir_.entries().empty());
}

TEST_F(FileTest, Utf8PathWithNonAsciiNameOpensInUtf8Locale) {
    LocaleScope locale("C.UTF-8");
    if (!locale.ok()) GTEST_SKIP() << "the C.UTF-8 locale is not available to this program";
    const std::string name = "caf\xC3\xA9-\xE4\xB8\xAD.txt";
    File f;
    ASSERT_TRUE(f.openUtf8(dir_.file(name).c_str(), File::ModeReadWrite | File::ModeCreate));
    EXPECT_EQ(f.write("hi", 2), 2);
    EXPECT_TRUE(f.close());
    EXPECT_EQ(readFileBytes(dir_.file(name)), "hi");
    ASSERT_TRUE(f.open((widen(dir_.path()) + L"/caf\u00E9-\u4E2D.txt").c_str(), File::ModeRead));
    char buf[3] = {};
    EXPECT_EQ(f.read(buf, 2), 2);
    EXPECT_STREQ(buf, "hi");
}

TEST_F(FileTest, Utf8PathThatIsNotUtf8FailsWithoutCreating) {
    File f;
    EXPECT_FALSE(f.openUtf8(dir_.file("a\xFF" "b").c_str(), File::ModeReadWrite | File::ModeCreate));
    EXPECT_EQ(f.handle(), nullptr);
    EXPECT_TRUE(dir_.entries().empty());
}

// --- read, write, size ------------------------------------------------------------------

TEST_F(FileTest, ReadAfterEndOfFileGivesZero) {
    const std::string path = dir_.file("ten");
    ASSERT_TRUE(writeFileBytes(path, "0123456789"));
    File f;
    ASSERT_TRUE(f.open(path.c_str(), File::ModeRead));
    char buf[32] = {};
    EXPECT_EQ(f.read(buf, 4), 4);
    EXPECT_EQ(f.read(buf, 32), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(f.read(buf, 32), 0);
    EXPECT_EQ(f.read(buf, 32), 0);
}

TEST_F(FileTest, ReadAndWriteRejectMissingPointersAndStreams) {
    char buf[8] = {};
    File none;
    EXPECT_EQ(none.read(buf, 8), -1);
    EXPECT_EQ(none.write("x", 1), -1);
    EXPECT_FALSE(none.flush());
    EXPECT_EQ(none.size(), -1);
    EXPECT_EQ(none.tell(), -1);
    EXPECT_FALSE(none.seek(0, 0));
    EXPECT_FALSE(none.truncate(0));
    EXPECT_EQ(none.readLines(), nullptr);
    EXPECT_EQ(none.handle(), nullptr);

    const std::string path = dir_.file("p");
    ASSERT_TRUE(writeFileBytes(path, "abc"));
    File f;
    ASSERT_TRUE(f.open(path.c_str(), File::ModeReadWrite));
    EXPECT_EQ(f.read(nullptr, 8), -1);
    EXPECT_EQ(f.write(nullptr, 1), -1);
    // A negative length would become a huge count: refused.
    EXPECT_EQ(f.read(buf, -1), -1);
    EXPECT_EQ(f.write("x", -1), -1);
    EXPECT_EQ(f.read(buf, 0), 0);
    EXPECT_EQ(f.read(buf, 8), 3);
}

// The error indicator is never cleared: once a read failed, reads keep failing.
TEST_F(FileTest, ReadErrorStaysOnTheStream) {
    const std::string path = dir_.file("w");
    ASSERT_TRUE(writeFileBytes(path, "abc"));
    File f;
    ASSERT_TRUE(f.open(path.c_str(), File::ModeWrite));
    char buf[8];
    EXPECT_EQ(f.read(buf, 8), -1);
    EXPECT_EQ(f.read(buf, 8), -1);
    EXPECT_EQ(f.write("x", 1), -1);
}

// Puts a write-only descriptor in the place of stream's own: the stream's
// next read from the file fails (EBADF), as when the device fails under it.
// What the stream has buffered still comes out first.
void failReadsUnder(FILE* stream) {
    const int writeOnly = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writeOnly, 0);
    ASSERT_GE(dup2(writeOnly, fileno(stream)), 0);
    close(writeOnly);
}

// A read that fails after part of what was asked came in (the stream's
// buffer) gives -1, not the part.
TEST_F(FileTest, ReadFailingAfterPartGivesMinusOne) {
    // Larger than any stream buffer, so that the second read needs the file.
    const std::size_t size = 1 << 20;
    const std::string path = dir_.file("big");
    ASSERT_TRUE(writeFileBytes(path, std::string(size, 'a')));
    File f;
    ASSERT_TRUE(f.open(path.c_str(), File::ModeRead));
    std::vector<char> buf(size);
    ASSERT_EQ(f.read(buf.data(), 10), 10);  // the stream buffers more than that
    failReadsUnder(f.handle());
    EXPECT_EQ(f.read(buf.data(), static_cast<int>(size - 10)), -1);
}

// readLine over a stream that fails in the middle of a line gives the part
// read so far, as at the end of the file, and then null.
TEST(ReadLine, StreamFailingMidLineGivesThePartThenNull) {
    ScratchDir dir;
    const std::string path = dir.file("long");
    // One line longer than any stream buffer.
    std::string bytes;
    for (int i = 0; i < (1 << 20); ++i) {
        bytes += static_cast<char>('a' + i % 26);
    }
    ASSERT_TRUE(writeFileBytes(path, bytes));
    FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    // Fill the stream's buffer, then fail what lies beyond it.
    ASSERT_EQ(std::ungetc(std::fgetc(stream), stream), 'a');
    failReadsUnder(stream);
    char* part = File::readLine(stream);
    ASSERT_NE(part, nullptr);
    const std::string got = part;
    std::free(part);
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), bytes.size());
    EXPECT_EQ(got, bytes.substr(0, got.size()));
    EXPECT_EQ(File::readLine(stream), nullptr);
    std::fclose(stream);
}

TEST_F(FileTest, SizeCountsOnlyFlushedBytes) {
    File f;
    ASSERT_TRUE(f.open(dir_.file("s").c_str(), File::ModeReadWrite | File::ModeCreate |
                                                   File::ModeTruncate));
    EXPECT_EQ(f.size(), 0);
    EXPECT_EQ(f.write("hello", 5), 5);
    EXPECT_EQ(f.size(), 0);
    EXPECT_TRUE(f.flush());
    EXPECT_EQ(f.size(), 5);
    EXPECT_EQ(f.tell(), 5);
}

TEST_F(FileTest, TruncateCutsAndExtends) {
    const std::string path = dir_.file("t");
    ASSERT_TRUE(writeFileBytes(path, "0123456789"));
    File f;
    ASSERT_TRUE(f.open(path.c_str(), File::ModeReadWrite));
    EXPECT_TRUE(f.truncate(4));
    EXPECT_EQ(f.size(), 4);
    EXPECT_EQ(readFileBytes(path), "0123");
    EXPECT_TRUE(f.truncate(6));
    EXPECT_EQ(f.size(), 6);
    EXPECT_EQ(readFileBytes(path), std::string("0123\0\0", 6));
    File ro;
    ASSERT_TRUE(ro.open(path.c_str(), File::ModeRead));
    EXPECT_FALSE(ro.truncate(1));
    EXPECT_EQ(f.size(), 6);
}

TEST_F(FileTest, ExistsOpensForReading) {
    const std::string path = dir_.file("e");
    EXPECT_FALSE(File::exists(nullptr));
    EXPECT_FALSE(File::exists(path.c_str()));
    ASSERT_TRUE(writeFileBytes(path, ""));
    EXPECT_TRUE(File::exists(path.c_str()));
    EXPECT_FALSE(File::exists(dir_.file("e/below").c_str()));
}

// --- seek ------------------------------------------------------------------------------

struct SeekCase {
    const char* file;
    int line;
    long start;
    long offset;
    int origin;
    bool ok;
    long position;
};

// Names the case by its line in test listings.
void PrintTo(const SeekCase& c, std::ostream* os) {
    *os << "line" << c.line;
}

class FileSeekTest : public testing::TestWithParam<SeekCase> {};

TEST_P(FileSeekTest, ClampsToTheFile) {
    const SeekCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    ScratchDir dir;
    const std::string path = dir.file("ten");
    ASSERT_TRUE(writeFileBytes(path, "0123456789"));
    File f;
    ASSERT_TRUE(f.open(path.c_str(), File::ModeRead));
    ASSERT_TRUE(f.seek(c.start, 0));
    ASSERT_EQ(f.tell(), c.start);
    EXPECT_EQ(f.seek(c.offset, c.origin), c.ok);
    EXPECT_EQ(f.tell(), c.position);
    // The stream reads from where tell says.
    char buf[16] = {};
    const int n = f.read(buf, sizeof buf);
    EXPECT_EQ(n, 10 - c.position);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), std::string("0123456789").substr(c.position));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSeekTest,
    testing::Values(SeekCase{__FILE__, __LINE__, 3, -5, 0, false, 3},
                    SeekCase{__FILE__, __LINE__, 0, 100, 0, true, 10},
                    SeekCase{__FILE__, __LINE__, 0, 4, 0, true, 4},
                    SeekCase{__FILE__, __LINE__, 0, 10, 0, true, 10},
                    SeekCase{__FILE__, __LINE__, 3, 5, 2, false, 3},
                    SeekCase{__FILE__, __LINE__, 3, 0, 2, true, 10},
                    SeekCase{__FILE__, __LINE__, 3, -100, 2, true, 0},
                    SeekCase{__FILE__, __LINE__, 3, -10, 2, true, 0},
                    SeekCase{__FILE__, __LINE__, 3, -4, 2, true, 6},
                    SeekCase{__FILE__, __LINE__, 5, -20, 1, true, 0},
                    SeekCase{__FILE__, __LINE__, 5, 20, 1, true, 10},
                    SeekCase{__FILE__, __LINE__, 5, -5, 1, true, 0},
                    SeekCase{__FILE__, __LINE__, 5, 5, 1, true, 10},
                    SeekCase{__FILE__, __LINE__, 5, 2, 1, true, 7},
                    SeekCase{__FILE__, __LINE__, 5, -2, 1, true, 3},
                    SeekCase{__FILE__, __LINE__, 5, 1, 3, false, 5},
                    SeekCase{__FILE__, __LINE__, 5, 1, -1, false, 5}));

// --- readLine / readLines --------------------------------------------------------------

struct LineCase {
    const char* file;
    int line;
    std::string bytes;
    std::vector<std::string> lines;  // then null
};

// Names the case by its line in test listings.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << "line" << c.line;
}

// The bytes of a line including its terminating 0, so that an embedded 0 or a
// missing terminator shows.
void expectLine(const char* got, const std::string& want) {
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::memcmp(got, want.c_str(), want.size() + 1), 0)
        << "want " << testing::PrintToString(want);
}

class ReadLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ReadLineTest, SplitsAtLineFeedsOnly) {
    const LineCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    ScratchDir dir;
    const std::string path = dir.file("lines");
    ASSERT_TRUE(writeFileBytes(path, c.bytes));
    FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    for (const std::string& want : c.lines) {
        char* got = File::readLine(stream);
        expectLine(got, want);
        std::free(got);
    }
    EXPECT_EQ(File::readLine(stream), nullptr);
    EXPECT_EQ(File::readLine(stream), nullptr);
    std::fclose(stream);
}

TEST_P(ReadLineTest, ReadLinesGivesEveryLineFromTheStart) {
    const LineCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    ScratchDir dir;
    const std::string path = dir.file("lines");
    ASSERT_TRUE(writeFileBytes(path, c.bytes));
    File f;
    ASSERT_TRUE(f.open(path.c_str(), File::ModeRead));
    char skip[2];
    f.read(skip, 1);  // readLines starts from the start, wherever the stream stands
    for (int round = 0; round < 2; ++round) {
        char** lines = f.readLines();
        if (c.lines.empty()) {
            EXPECT_EQ(lines, nullptr);
            continue;
        }
        ASSERT_NE(lines, nullptr);
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            SCOPED_TRACE(i);
            expectLine(lines[i], c.lines[i]);
            std::free(lines[i]);
        }
        EXPECT_EQ(lines[c.lines.size()], nullptr);
        std::free(lines);
    }
}

const std::string x79(79, 'x'), x80(80, 'x'), x81(81, 'x'), x159(159, 'y'), x160(160, 'y'),
    x200(200, 'z'), x320(320, 'w');

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLineTest,
    testing::Values(
        LineCase{__FILE__, __LINE__, "", {}},
        LineCase{__FILE__, __LINE__, "\n", {""}},
        LineCase{__FILE__, __LINE__, "ab\r\n", {"ab\r"}},
        LineCase{__FILE__, __LINE__, "abc", {"abc"}},
        LineCase{__FILE__, __LINE__, "a\n\nb", {"a", "", "b"}},
        LineCase{__FILE__, __LINE__, "a\n\nb\n", {"a", "", "b"}},
        LineCase{__FILE__, __LINE__, "\n\n", {"", ""}},
        // 0xFF is a byte like any other, not the end of the file.
        LineCase{__FILE__, __LINE__, "a\xFF" "b\n\xFF", {"a\xFF" "b", "\xFF"}},
        LineCase{__FILE__, __LINE__, std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
        // Lines at and around the capacities 80, 160 and 320, with and
        // without a final line feed.
        LineCase{__FILE__, __LINE__, x79 + "\n" + x79, {x79, x79}},
        LineCase{__FILE__, __LINE__, x80 + "\n", {x80}},
        LineCase{__FILE__, __LINE__, x80, {x80}},
        LineCase{__FILE__, __LINE__, x81 + "\n" + x80, {x81, x80}},
        LineCase{__FILE__, __LINE__, x159 + "\n" + x160, {x159, x160}},
        LineCase{__FILE__, __LINE__, x160 + "\n", {x160}},
        LineCase{__FILE__, __LINE__, x200 + "\n" + "tail", {x200, "tail"}},
        LineCase{__FILE__, __LINE__, x320, {x320}}));

TEST(ReadLine, NullStreamGivesNull) {
    EXPECT_EQ(File::readLine(nullptr), nullptr);
}

TEST_F(FileTest, ReadLinesOnWriteOnlyStreamGivesNull) {
    const std::string path = dir_.file("wo");
    ASSERT_TRUE(writeFileBytes(path, "a\nb\n"));
    File f;
    ASSERT_TRUE(f.open(path.c_str(), File::ModeWrite));
    EXPECT_EQ(f.readLines(), nullptr);
}

}  // namespace
