// The hardware code lookup in the factory information file.
#include "app/HardwareInfoReader.h"
#include "tests/support/CaseName.h"
#include "tests/support/ReadFault.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* file;
    int line;
    const char* name;
    std::string content;  // may hold NUL bytes
    int result;
    std::string code;     // expected code; on 0 the caller's text stays
};

void PrintTo(const Case& c, std::ostream* os) { printCase(c, os); }

using namespace std::string_literals;

const Case kCases[] = {
    {__FILE__, __LINE__, "three lines", "Model=X\nHardwareCode=HBX742\nSerial=1\n", 1, "HBX742"},
    {__FILE__, __LINE__, "two characters at the end", "Model=X\nHardwareCode=AB", 1, "AB"},
    {__FILE__, __LINE__, "key at the very end", "Model=X\nHardwareCode=", 1, ""},
    {__FILE__, __LINE__, "line end inside the code", "HardwareCode=AB\nCDEF\n", 1, "AB\nCDE"},
    {__FILE__, __LINE__, "first of two keys", "HardwareCode=FIRST1\nHardwareCode=SECOND\n", 1, "FIRST1"},
    {__FILE__, __LINE__, "key inside a longer line", "xHardwareCode=ABCDEFGH", 1, "ABCDEF"},
    {__FILE__, __LINE__, "NUL before the key hides it", "Model=X\n\0HardwareCode=HBX742\n"s, 0, "untouched"},
    {__FILE__, __LINE__, "NUL inside the code ends it", "HardwareCode=AB\0CDEF"s, 1, "AB"},
    {__FILE__, __LINE__, "key in other case", "hardwarecode=HBX742\n", 0, "untouched"},
    {__FILE__, __LINE__, "no key", "Model=X\nSerial=1\n", 0, "untouched"},
    {__FILE__, __LINE__, "empty file", "", 0, "untouched"},
};

class HardwareInfoReaderTest : public ::testing::TestWithParam<Case> {};

TEST_P(HardwareInfoReaderTest, ReadsCodeAfterFirstKey) {
    const Case& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.name);
    ScratchDir dir;
    ASSERT_TRUE(dir.write("machineinfo.ini", c.content));
    std::string code = "untouched";
    EXPECT_EQ(readHardwareInfo(dir.file("machineinfo.ini"), code), c.result);
    EXPECT_EQ(code, c.code);
}

INSTANTIATE_TEST_SUITE_P(Files, HardwareInfoReaderTest, ::testing::ValuesIn(kCases), caseName<Case>);

TEST(HardwareInfoReader, MissingFileGivesZeroAndLeavesCode) {
    ScratchDir dir;
    std::string code = "before";
    EXPECT_EQ(readHardwareInfo(dir.file("machineinfo.ini"), code), 0);
    EXPECT_EQ(code, "before");
}

// A file cut short between the size and the read (another program
// rewrote it): the read ends early, which is no failure in itself; the
// code in the part that came in counts.
TEST(HardwareInfoReader, FileCutShortDuringTheReadStillGivesItsCode) {
    ScratchDir dir;
    const std::string path = dir.file("machineinfo.ini");
    ASSERT_TRUE(dir.write("machineinfo.ini", "HardwareCode=HBX742\n" + std::string(5000, 'x')));
    std::string code = "untouched";
    {
        ReadFault fault(ReadFault::CutShort, 1, path, 30);
        EXPECT_EQ(readHardwareInfo(path, code), 1);
        EXPECT_EQ(fault.seen(), 1);
    }
    EXPECT_EQ(code, "HBX742");
}

TEST(HardwareInfoReader, LargeFileWithKeyNearTheEnd) {
    ScratchDir dir;
    std::string content(100000, 'x');
    content += "\nHardwareCode=HBX742\n";
    ASSERT_TRUE(dir.write("machineinfo.ini", content));
    std::string code;
    EXPECT_EQ(readHardwareInfo(dir.file("machineinfo.ini"), code), 1);
    EXPECT_EQ(code, "HBX742");
}

// The stated limits, one step either side, written out rather than taken
// from the constants so that a moved constant fails here: a factory file of
// at most 1 MiB = 1,048,576 bytes (MiB, not MB), and a code of 6 characters.
struct SizeCase {
    const char* file;
    int line;
    const char* name;
    std::size_t size;  // of the whole file; the key and code end it
    int result;
};

void PrintTo(const SizeCase& c, std::ostream* os) { printCase(c, os); }

class FactoryFileSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FactoryFileSize, ReadsUpTo1MiBAndRefusesMore) {
    const SizeCase& c = GetParam();
    // The key at the very end: the whole file must have been read.
    const std::string tail = "\nHardwareCode=HBX742";
    ASSERT_GE(c.size, tail.size());
    const std::string content = std::string(c.size - tail.size(), 'x') + tail;
    ScratchDir dir;
    ASSERT_TRUE(dir.write("machineinfo.ini", content));
    std::string code = "untouched";
    EXPECT_EQ(readHardwareInfo(dir.file("machineinfo.ini"), code), c.result);
    EXPECT_EQ(code, c.result == 1 ? "HBX742" : "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FactoryFileSize,
    ::testing::Values(SizeCase{__FILE__, __LINE__, "exactly 1 MiB", 1048576, 1},
                      SizeCase{__FILE__, __LINE__, "1 MiB and one byte", 1048577, 0}),
    caseName<SizeCase>);

struct CodeCase {
    const char* file;
    int line;
    const char* name;
    const char* afterKey;  // what follows "HardwareCode=", to the end
    const char* code;
};

void PrintTo(const CodeCase& c, std::ostream* os) { printCase(c, os); }

class CodeLength : public ::testing::TestWithParam<CodeCase> {};

TEST_P(CodeLength, TakesSixCharactersAtMost) {
    const CodeCase& c = GetParam();
    const std::string text = std::string("Model=HBX742\nHardwareCode=") + c.afterKey;
    std::string code = "untouched";
    EXPECT_EQ(hardwareCodeFromText(text.c_str(), code), 1);
    EXPECT_EQ(code, c.code);

    ScratchDir dir;
    ASSERT_TRUE(dir.write("machineinfo.ini", text));
    code = "untouched";
    EXPECT_EQ(readHardwareInfo(dir.file("machineinfo.ini"), code), 1);
    EXPECT_EQ(code, c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, CodeLength,
    ::testing::Values(CodeCase{__FILE__, __LINE__, "five characters", "HBX74", "HBX74"},
                      CodeCase{__FILE__, __LINE__, "six characters", "HBX742", "HBX742"},
                      CodeCase{__FILE__, __LINE__, "seven characters", "HBX7421", "HBX742"},
                      CodeCase{__FILE__, __LINE__, "six and a line", "HBX742\nSerial=1\n", "HBX742"}),
    caseName<CodeCase>);

}  // namespace
