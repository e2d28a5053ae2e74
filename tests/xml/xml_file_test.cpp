/*
 * Checks XmlFile from two sides: attribute setters and getters working on a TinyXML element, and
 * the static readFile and writeFile working on whole files. Setter cases come from a table of
 * function pointers and are compared as printed XML, while getter cases run through a shared
 * template against one parsed element. Getters are judged on two things, the returned bool and
 * what the caller's variable holds afterwards, because the value types differ in what they do with
 * bad or missing text. File tests work inside a ScratchDir and mostly start the output string with
 * known text, so that a failed read that touched it shows up.
 */
#include "technic/xml/XmlFile.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "tests/support/CaseName.h"
#include "tests/support/ReadFault.h"
#include "tests/support/ScratchDir.h"

namespace {

// Accept walks the element with the printer as visitor, and the result ends in a line break even
// for a single element. That is why the expected strings in kSetCases close with "\n".
std::string printElement(const TiXmlElement& element) {
    TiXmlPrinter printer;
    printer.SetIndent("\t");
    element.Accept(&printer);
    return printer.Str();
}

// ---------------------------------------------------------------------------
// Setters.

struct SetCase {
    const char* file;
    int line;
    const char* name;
    // A lambda without captures converts to this plain pointer. The overload of setAttribute is
    // picked inside the lambda by the argument's type, so cases for text, bool, double and
    // integers fit in one table.
    bool (*apply)(XmlFile& accessor);
    // The whole printed element, not just the changed attribute, so a changed order or a damaged
    // neighbour fails too.
    const char* expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class XmlFileSet : public ::testing::TestWithParam<SetCase> {};

// The element is rebuilt for each case with two attributes. Setting "k" must append a third, while
// setting "first" or "name" must replace the value in place. The accessor works on the caller's
// element through a pointer, so printing that element shows the change.
TEST_P(XmlFileSet, StoresExactText) {
    const SetCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.name);
    TiXmlElement element("e");
    element.SetAttribute("first", "1");
    element.SetAttribute("name", "old");
    XmlFile accessor(&element, TIXML_ENCODING_UTF8);
    EXPECT_TRUE(c.apply(accessor));
    EXPECT_EQ(printElement(element), c.expected);
}

// Some rows pin down less obvious rules. The five-byte string "ab\0cd" is stored as "ab", cut at
// the NUL. Doubles get six decimals and no exponent, so 1.5 becomes 1.500000. The rows passing a
// literal also guard overload choice: a pointer converts to bool more readily than to std::string,
// so without an overload for C strings "v" would be stored as "true".
const SetCase kSetCases[] = {
    {__FILE__, __LINE__, "TextNewAppended", [](XmlFile& a) { return a.setAttribute("k", "v"); },
     "<e first=\"1\" name=\"old\" k=\"v\" />\n"},
    {__FILE__, __LINE__, "TextExistingKeepsPlace", [](XmlFile& a) { return a.setAttribute("first", "x"); },
     "<e first=\"x\" name=\"old\" />\n"},
    {__FILE__, __LINE__, "TextEscaped", [](XmlFile& a) { return a.setAttribute("k", "a&b<c>"); },
     "<e first=\"1\" name=\"old\" k=\"a&amp;b&lt;c&gt;\" />\n"},
    {__FILE__, __LINE__, "StringUpToNul",
     [](XmlFile& a) { return a.setAttribute("k", std::string("ab\0cd", 5)); },
     "<e first=\"1\" name=\"old\" k=\"ab\" />\n"},
    {__FILE__, __LINE__, "StringEmpty", [](XmlFile& a) { return a.setAttribute("name", std::string()); },
     "<e first=\"1\" name=\"\" />\n"},
    {__FILE__, __LINE__, "UnsignedLongLongMax",
     [](XmlFile& a) { return a.setAttribute("k", 18446744073709551615ULL); },
     "<e first=\"1\" name=\"old\" k=\"18446744073709551615\" />\n"},
    {__FILE__, __LINE__, "UnsignedLongLongZero", [](XmlFile& a) { return a.setAttribute("k", 0ULL); },
     "<e first=\"1\" name=\"old\" k=\"0\" />\n"},
    {__FILE__, __LINE__, "BoolTrue", [](XmlFile& a) { return a.setAttribute("k", true); },
     "<e first=\"1\" name=\"old\" k=\"true\" />\n"},
    {__FILE__, __LINE__, "BoolFalse", [](XmlFile& a) { return a.setAttribute("name", false); },
     "<e first=\"1\" name=\"false\" />\n"},
    {__FILE__, __LINE__, "DoubleSixDecimals", [](XmlFile& a) { return a.setAttribute("k", 1.5); },
     "<e first=\"1\" name=\"old\" k=\"1.500000\" />\n"},
    {__FILE__, __LINE__, "DoubleNegative", [](XmlFile& a) { return a.setAttribute("k", -0.25); },
     "<e first=\"1\" name=\"old\" k=\"-0.250000\" />\n"},
    {__FILE__, __LINE__, "DoubleLargeNoExponent", [](XmlFile& a) { return a.setAttribute("k", 1e20); },
     "<e first=\"1\" name=\"old\" k=\"100000000000000000000.000000\" />\n"},
    {__FILE__, __LINE__, "IntNegative", [](XmlFile& a) { return a.setAttribute("k", -7); },
     "<e first=\"1\" name=\"old\" k=\"-7\" />\n"},
    {__FILE__, __LINE__, "IntMin", [](XmlFile& a) { return a.setAttribute("first", INT_MIN); },
     "<e first=\"-2147483648\" name=\"old\" />\n"},
};

// The name field becomes part of the test's name here, so it must be unique in the table and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, XmlFileSet, ::testing::ValuesIn(kSetCases),
                         [](const ::testing::TestParamInfo<SetCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Getters.

const char kGetElement[] =
    "<e s=\"text &amp; more\" empty=\"\" u=\"18446744073709551615\" u7=\" 7x\" un=\"abc\" b1=\"TRUE\" "
    "b2=\"yes\" b3=\"False\" d=\"2.5\" dn=\"x\" i=\"42\" ibig=\"99999999999\" ineg=\"-12abc\" inone=\"abc\" "
    "CASE=\"upper\" />";

// One getter call and its outcome. T selects the getAttribute overload, since the value is passed
// by reference and has exactly this type.
template <typename T>
struct GetCase {
    const char* file;
    int line;
    const char* attribute;
    // Held by the variable before the call. Where it differs from expected, the row proves a
    // write; where they are equal, it proves that the value was left alone, or rewritten
    // unchanged.
    T initial;
    bool result;
    T expected;
};

// Parses kGetElement once and then runs the rows against its root. The document owns that element,
// so it has to outlive the accessors made in the loop.
template <typename T>
void runGetCases(const std::vector<GetCase<T> >& cases) {
    TiXmlDocument doc;
    doc.Parse(kGetElement, 0, TIXML_ENCODING_UTF8);
    // ASSERT leaves only this function, not the calling test. The callers do nothing after the
    // call, so nothing runs on a document that failed to parse.
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
    for (const GetCase<T>& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.attribute);
        T value = c.initial;
        EXPECT_EQ(XmlFile(doc.RootElement(), TIXML_ENCODING_UTF8).getAttribute(c.attribute, value), c.result);
        EXPECT_EQ(value, c.expected);
    }
}

// An attribute that is present but empty counts as found and overwrites "keep" with "". Names are
// case-sensitive: "case" is not found although "CASE" is there. Entities arrive decoded, so &amp;
// reads as &.
TEST(XmlFileGet, String) {
    runGetCases<std::string>({
        {__FILE__, __LINE__, "s", "keep", true, "text & more"},
        {__FILE__, __LINE__, "empty", "keep", true, ""},
        {__FILE__, __LINE__, "missing", "keep", false, "keep"},
        {__FILE__, __LINE__, "case", "keep", false, "keep"},
        {__FILE__, __LINE__, "CASE", "keep", true, "upper"},
    });
}

// True means that the attribute exists, not that a number was read: "abc" returns true and leaves
// 5 in place. Leading blanks and trailing text are tolerated, so " 7x" gives 7.
TEST(XmlFileGet, UnsignedLongLong) {
    runGetCases<unsigned long long>({
        {__FILE__, __LINE__, "u", 1, true, 18446744073709551615ULL},
        {__FILE__, __LINE__, "u7", 1, true, 7},
        {__FILE__, __LINE__, "un", 5, true, 5},
        {__FILE__, __LINE__, "missing", 5, false, 5},
    });
}

// The words true and false match in any of the cases tried, "TRUE" and "False". Other text such as
// "yes" returns true but leaves the variable alone, which takes two rows to show, one starting
// from false and one from true.
TEST(XmlFileGet, Bool) {
    runGetCases<bool>({
        {__FILE__, __LINE__, "b1", false, true, true},
        {__FILE__, __LINE__, "b2", false, true, false},
        {__FILE__, __LINE__, "b2", true, true, true},
        {__FILE__, __LINE__, "b3", true, true, false},
        {__FILE__, __LINE__, "missing", true, false, true},
    });
}

// Unlike the unsigned getter, text that is no number overwrites the variable: "x" turns 9.0 into
// 0.0 and still returns true. Only the missing attribute keeps 9.0.
TEST(XmlFileGet, Double) {
    runGetCases<double>({
        {__FILE__, __LINE__, "d", 0.0, true, 2.5},
        {__FILE__, __LINE__, "dn", 9.0, true, 0.0},
        {__FILE__, __LINE__, "missing", 9.0, false, 9.0},
    });
}

// The int getter is the odd one out: a missing attribute returns false and still writes 0 over the
// 5. Values too large are clamped, 99999999999 to INT_MAX, and "-12abc" stops at -12.
TEST(XmlFileGet, IntWritesZeroWhenMissing) {
    runGetCases<int>({
        {__FILE__, __LINE__, "i", 0, true, 42},
        {__FILE__, __LINE__, "ineg", 0, true, -12},
        {__FILE__, __LINE__, "inone", 5, true, 0},
        {__FILE__, __LINE__, "ibig", 0, true, INT_MAX},
        {__FILE__, __LINE__, "missing", 5, false, 0},
    });
}

TEST(XmlFileGet, UnsignedLongLongRoundTrip) {
    TiXmlElement element("e");
    XmlFile accessor(&element, TIXML_ENCODING_UTF8);
    // Both ends of the range, plus 4294967296, which is 2 to the 32nd and would come back as 0 if
    // the value passed through 32 bits.
    const unsigned long long values[] = {0ULL, 1ULL, 4294967296ULL, 18446744073709551615ULL};
    for (unsigned long long v : values) {
        ASSERT_TRUE(accessor.setAttribute("v", v));
        // 3 is not among the values, so a getter that returned true without writing would be
        // caught.
        unsigned long long back = 3;
        EXPECT_TRUE(accessor.getAttribute("v", back));
        EXPECT_EQ(back, v);
    }
}

// The argument types run through the six setter and five getter overloads used above. With no
// element even the int getter leaves its variable alone, so i stays 7, whereas a missing attribute
// on a real element sets it to 0.
TEST(XmlFileNullElement, EveryOperationFailsAndChangesNothing) {
    XmlFile accessor(nullptr, TIXML_ENCODING_UTF8);
    EXPECT_FALSE(accessor.setAttribute("k", "v"));
    EXPECT_FALSE(accessor.setAttribute("k", std::string("v")));
    EXPECT_FALSE(accessor.setAttribute("k", 1ULL));
    EXPECT_FALSE(accessor.setAttribute("k", true));
    EXPECT_FALSE(accessor.setAttribute("k", 1.0));
    EXPECT_FALSE(accessor.setAttribute("k", 1));
    std::string s = "keep";
    unsigned long long u = 7;
    bool b = true;
    double d = 7.5;
    int i = 7;
    EXPECT_FALSE(accessor.getAttribute("k", s));
    EXPECT_FALSE(accessor.getAttribute("k", u));
    EXPECT_FALSE(accessor.getAttribute("k", b));
    EXPECT_FALSE(accessor.getAttribute("k", d));
    EXPECT_FALSE(accessor.getAttribute("k", i));
    EXPECT_EQ(s, "keep");
    EXPECT_EQ(u, 7u);
    EXPECT_TRUE(b);
    EXPECT_EQ(d, 7.5);
    EXPECT_EQ(i, 7);
}

// ---------------------------------------------------------------------------
// readFile.

class XmlFileRead : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so tests do not share this directory
    // object.
    ScratchDir dir_;
};

// All 256 byte values twice over, 512 bytes, so text-mode translation or stopping at the first NUL
// would show. Starting from "old" proves that the content replaces the text rather than being
// added to it.
TEST_F(XmlFileRead, WholeFileWithNulBytes) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    bytes += bytes;
    const std::string path = dir_.file("bin");
    ASSERT_TRUE(writeFileBytes(path, bytes));
    std::string text = "old";
    ASSERT_TRUE(XmlFile::readFile(path, text));
    EXPECT_EQ(text, bytes);
}

// An empty file is reported just like a missing one, and so is a directory given as the path.
// Callers cannot tell these apart by the result.
TEST_F(XmlFileRead, MissingOrEmptyFileFailsAndKeepsText) {
    std::string text = "keep";
    EXPECT_FALSE(XmlFile::readFile(dir_.file("missing"), text));
    EXPECT_EQ(text, "keep");
    ASSERT_TRUE(writeFileBytes(dir_.file("empty"), ""));
    EXPECT_FALSE(XmlFile::readFile(dir_.file("empty"), text));
    EXPECT_EQ(text, "keep");
    EXPECT_FALSE(XmlFile::readFile(dir_.path(), text));
    EXPECT_EQ(text, "keep");
}

// Whatever path writeFile can create, readFile reads back: the two use the
// same path bytes, whatever the locale says about them.
TEST_F(XmlFileRead, ReadsBackWhatWriteFileMadeWhateverThePathsBytes) {
    // Each component stays below the usual 255-byte limit for one name while the sum grows long:
    // five times 201 bytes plus 8 for "/cfg.xml" is 1013, so a scratch path of 12 bytes or more
    // takes it past 1024.
    const std::string longDir = dir_.path() + "/" + std::string(200, 'd') + "/" + std::string(200, 'e') + "/" +
                                std::string(200, 'f') + "/" + std::string(200, 'g') + "/" + std::string(200, 'h');
    // Creates the parents one level at a time. The first pass stops just after the scratch
    // directory's own slash, so that mkdir finds an existing directory and its result is ignored.
    // The last component has no slash after it and is left to the checked mkdir below, which also
    // fails if a parent is missing.
    for (std::string::size_type slash = dir_.path().size() + 1; slash != std::string::npos;
         slash = longDir.find('/', slash + 1)) {
        mkdir(longDir.substr(0, slash).c_str(), 0700);
    }
    ASSERT_EQ(mkdir(longDir.c_str(), 0700), 0);
    // The byte E9 followed by a dot is not valid UTF-8, so converting the path through a UTF-8
    // locale would break the second case. In these literals a hex escape runs on over following
    // hex digits; the "-" and "." end it here.
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"UTF-8 name", dir_.file("caf\xC3\xA9-\xE4\xB8\xAD.xml")},
        {"Latin-1 name", dir_.file("caf\xE9.xml")},
        {"path beyond 1024 bytes", longDir + "/cfg.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(XmlFile::writeFile(c.path, "<Configure name=\"x\" />\n"));
        std::string text;
        EXPECT_TRUE(XmlFile::readFile(c.path, text));
        EXPECT_EQ(text, "<Configure name=\"x\" />\n");
    }
}

// The stated size limit of a configuration, 4 MiB = 4,194,304 bytes, one
// byte either side, and the smallest file: the limit's unit (MiB, not MB)
// and its comparison both show. Sizes are written out, not taken from the
// constant, so that a moved constant fails here.
struct SizeCase {
    const char* file;
    int line;
    const char* name;
    std::size_t size;
    // The result readFile must return. False also requires the caller's text to be unchanged.
    bool read;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the same namespace
// as SizeCase.
void PrintTo(const SizeCase& c, std::ostream* os) { printCase(c, os); }

class XmlFileReadSize : public ::testing::TestWithParam<SizeCase> {
protected:
    ScratchDir dir_;
};

TEST_P(XmlFileReadSize, ReadsUpTo4MiBAndRefusesMore) {
    const SizeCase& c = GetParam();
    std::string bytes(c.size, 'x');
    // back() on an empty string is undefined, and the table has a row of size 0.
    if (c.size > 0) {
        bytes.back() = 'E';  // the last byte must arrive too
    }
    const std::string path = dir_.file("cfg.xml");
    ASSERT_TRUE(writeFileBytes(path, bytes));
    std::string text = "keep";
    EXPECT_EQ(XmlFile::readFile(path, text), c.read);
    if (c.read) {
        EXPECT_EQ(text.size(), c.size);
        EXPECT_TRUE(text == bytes);  // not printed: megabytes
    } else {
        EXPECT_EQ(text, "keep");
    }
}

// 4194304 is 4 * 1024 * 1024 and must still be read, so the limit is inclusive. These names
// contain spaces, which GoogleTest does not accept in a test name, so they go through caseName
// instead of being returned directly as in kSetCases.
INSTANTIATE_TEST_SUITE_P(
    Limits, XmlFileReadSize,
    ::testing::Values(SizeCase{__FILE__, __LINE__, "empty", 0, false},
                      SizeCase{__FILE__, __LINE__, "one byte", 1, true},
                      SizeCase{__FILE__, __LINE__, "exactly 4 MiB", 4194304, true},
                      SizeCase{__FILE__, __LINE__, "4 MiB and one byte", 4194305, false}),
    caseName<SizeCase>);

// A read that stops part-way, after some of the file came in: the file cut
// short by another program, or the stream failing. readFile fails and the
// caller's text stays as it was; it holds none of the bytes read.
struct PartReadCase {
    const char* file;
    int line;
    const char* name;
    ReadFault::Kind kind;
    int nth;  // the fread before which the file breaks
};

void PrintTo(const PartReadCase& c, std::ostream* os) { printCase(c, os); }

class XmlFilePartRead : public ::testing::TestWithParam<PartReadCase> {
protected:
    ScratchDir dir_;
};

TEST_P(XmlFilePartRead, FailsAndKeepsTheText) {
    const PartReadCase& c = GetParam();
    // Three reads of 64 KiB and a last one of 17 bytes.
    const std::string path = dir_.file("cfg.xml");
    // 196,625 bytes in all. A fault at read 2 comes after 65,536 bytes have arrived, and one at
    // read 4 after 196,608, with only 17 left. The nth values in the table rest on readFile's 64
    // KiB reads and must change along with that size.
    ASSERT_TRUE(writeFileBytes(path, std::string(3 * 65536 + 17, 'x')));
    std::string text = "keep";
    {
        ReadFault fault(c.kind, c.nth, path, 100000);
        EXPECT_FALSE(XmlFile::readFile(path, text));
        // Ties the failure to the planned read. Without it, a readFile that failed for some other
        // reason would pass as well.
        EXPECT_EQ(fault.seen(), c.nth);
    }
    EXPECT_EQ(text, "keep");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlFilePartRead,
    ::testing::Values(PartReadCase{__FILE__, __LINE__, "cut short during the second read", ReadFault::CutShort, 2},
                      PartReadCase{__FILE__, __LINE__, "second read fails", ReadFault::Fail, 2},
                      PartReadCase{__FILE__, __LINE__, "last read fails", ReadFault::Fail, 4}),
    caseName<PartReadCase>);

// ---------------------------------------------------------------------------
// writeFile: writeFileAtomically (tests/files/atomic_file_test.cpp) with a bool.

TEST(XmlFileWrite, EmptyTextLeavesEmptyFile) {
    ScratchDir dir;
    const std::string path = dir.file("e.xml");
    ASSERT_TRUE(writeFileBytes(path, "content"));
    ASSERT_TRUE(XmlFile::writeFile(path, ""));
    // Read back with the test helper because XmlFile::readFile returns false for an empty file,
    // even though writeFile accepts empty text.
    EXPECT_EQ(readFileBytes(path), "");
}

// Two ways to fail: the target is itself a directory, or its parent "none" does not exist.
TEST(XmlFileWrite, FailureIsFalseAndKeepsTheOldFile) {
    ScratchDir dir;
    ASSERT_TRUE(writeFileBytes(dir.file("cfg.xml"), "old"));
    EXPECT_FALSE(XmlFile::writeFile(dir.path(), "x"));
    EXPECT_FALSE(XmlFile::writeFile(dir.file("none/x.xml"), "x"));
    EXPECT_EQ(readFileBytes(dir.file("cfg.xml")), "old");
    // The listing must hold the old file alone, so a failed write may leave neither a temporary
    // file nor a newly made "none" directory behind.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"cfg.xml"});
}

}  // namespace
