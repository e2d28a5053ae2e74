// The hardware code lookup in the factory information file.
#include "app/HardwareInfoReader.h"
#include "tests/support/CaseName.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Writes factory information files into a scratch directory, reads them back with readHardwareInfo
// and checks both the result and the caller's string. The table covers where the key stands and
// where the code ends; two separate tests cover an absent file and a large one.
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

// The code is up to six characters after the first key, whatever they are: "AB\nCDEF" gives
// "AB\nCDE", line end included. Rows with a NUL need the s suffix, since a plain literal would be
// cut at the NUL when converted to std::string.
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
    // A starting text that no row has as its code tells a string left alone (result 0) from one
    // set to empty (result 1, key at the very end).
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

// The key starts at offset 100001, so a read that stopped after a smaller fixed amount would miss
// it.
TEST(HardwareInfoReader, LargeFileWithKeyNearTheEnd) {
    ScratchDir dir;
    std::string content(100000, 'x');
    content += "\nHardwareCode=HBX742\n";
    ASSERT_TRUE(dir.write("machineinfo.ini", content));
    std::string code;
    EXPECT_EQ(readHardwareInfo(dir.file("machineinfo.ini"), code), 1);
    EXPECT_EQ(code, "HBX742");
}

}  // namespace
