/*
 * Checks XmlFile in two halves: its attribute setters and getters against a TinyXML element in
 * memory, and its static readFile and writeFile against real files in a scratch directory. Tables
 * drive the setters, getters and write faults, and each row carries its own source position for
 * the failure message. The write tests set up an old state, call writeFile once or in a loop, then
 * compare bytes and often the directory listing, so that a leftover temporary file fails them.
 * Fault tests steer writeFile through a process-wide hook and three globals, which must be set
 * before the hook is installed. Tests that need other rights, a private mount or concurrency fork
 * children, which report back through their exit status alone.
 */
#include "technic/XmlFile.h"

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

#include "tests/support/ScratchDir.h"

namespace {

// Compares what would be written out rather than the values in memory, so escaping and attribute
// order count too. The printer ends the element with a newline, which is why each expected text in
// the setter table ends in one.
std::string printElement(const TiXmlElement& element) {
    TiXmlPrinter printer;
    printer.SetIndent("\t");
    element.Accept(&printer);
    return printer.Str();
}

// ---------------------------------------------------------------------------
// Setters.

struct SetCase {
    // Filled from __FILE__ and __LINE__ in the row itself, so a failure names the row and not the
    // shared test body.
    const char* file;
    int line;
    const char* name;
    // Lambdas without captures convert to this plain pointer, and each one picks a setAttribute
    // overload by the type of its argument.
    bool (*apply)(XmlFile& accessor);
    const char* expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class XmlFileSet : public ::testing::TestWithParam<SetCase> {};

// The element starts with two attributes so that a row can show either case: a new name is
// appended after both, an existing one is changed without moving.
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

// The literal's type is part of each case. A bare "v" would convert to bool sooner than to
// std::string, so the text rows would store "true" if the overload for C strings went away. The
// row with the embedded NUL passes the length 5 to keep all five bytes in the string, yet only
// "ab" is stored. Doubles are written in fixed notation, so 1e20 gives 21 digits and six decimals.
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

// The row names become test names, so they must be unique and hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, XmlFileSet, ::testing::ValuesIn(kSetCases),
                         [](const ::testing::TestParamInfo<SetCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Getters.

const char kGetElement[] =
    "<e s=\"text &amp; more\" empty=\"\" u=\"18446744073709551615\" u7=\" 7x\" un=\"abc\" b1=\"TRUE\" "
    "b2=\"yes\" b3=\"False\" d=\"2.5\" dn=\"x\" i=\"42\" ibig=\"99999999999\" ineg=\"-12abc\" inone=\"abc\" "
    "CASE=\"upper\" />";

// Keeps the return value apart from the effect on the output: result says whether the call reports
// success, expected what the variable holds afterwards, having started as initial. A row where
// expected equals initial shows a variable left alone.
template <typename T>
struct GetCase {
    const char* file;
    int line;
    const char* attribute;
    T initial;
    bool result;
    T expected;
};

// Returns void because ASSERT_FALSE needs that; a parse failure leaves only this helper. One
// document serves all rows, since the getters are just reading it, while the output variable
// starts afresh for each row.
template <typename T>
void runGetCases(const std::vector<GetCase<T> >& cases) {
    TiXmlDocument doc;
    doc.Parse(kGetElement, 0, TIXML_ENCODING_UTF8);
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
    for (const GetCase<T>& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.attribute);
        T value = c.initial;
        EXPECT_EQ(XmlFile(doc.RootElement(), TIXML_ENCODING_UTF8).getAttribute(c.attribute, value), c.result);
        EXPECT_EQ(value, c.expected);
    }
}

// An empty value counts as found and replaces the old text, whereas a missing one leaves it. Names
// are case-sensitive: "case" misses where "CASE" is found. The entity comes back decoded.
TEST(XmlFileGet, String) {
    runGetCases<std::string>({
        {__FILE__, __LINE__, "s", "keep", true, "text & more"},
        {__FILE__, __LINE__, "empty", "keep", true, ""},
        {__FILE__, __LINE__, "missing", "keep", false, "keep"},
        {__FILE__, __LINE__, "case", "keep", false, "keep"},
        {__FILE__, __LINE__, "CASE", "keep", true, "upper"},
    });
}

// The result tells that the attribute exists, not that it held a number: "abc" gives true and
// leaves the 5 in place. Leading blanks and trailing letters are tolerated, so " 7x" reads as 7.
TEST(XmlFileGet, UnsignedLongLong) {
    runGetCases<unsigned long long>({
        {__FILE__, __LINE__, "u", 1, true, 18446744073709551615ULL},
        {__FILE__, __LINE__, "u7", 1, true, 7},
        {__FILE__, __LINE__, "un", 5, true, 5},
        {__FILE__, __LINE__, "missing", 5, false, 5},
    });
}

// "yes" is neither true nor false to the getter: it reports success but writes nothing, which
// takes two rows with opposite starting values to show. The accepted words match in any case, as
// "TRUE" and "False" do.
TEST(XmlFileGet, Bool) {
    runGetCases<bool>({
        {__FILE__, __LINE__, "b1", false, true, true},
        {__FILE__, __LINE__, "b2", false, true, false},
        {__FILE__, __LINE__, "b2", true, true, true},
        {__FILE__, __LINE__, "b3", true, true, false},
        {__FILE__, __LINE__, "missing", true, false, true},
    });
}

// Unlike the unsigned getter, this one overwrites on text that is no number: "x" turns 9.0 into
// 0.0. Only a missing attribute keeps the old value.
TEST(XmlFileGet, Double) {
    runGetCases<double>({
        {__FILE__, __LINE__, "d", 0.0, true, 2.5},
        {__FILE__, __LINE__, "dn", 9.0, true, 0.0},
        {__FILE__, __LINE__, "missing", 9.0, false, 9.0},
    });
}

// The int getter is the odd one out: a missing attribute returns false and still turns 5 into 0,
// so callers can't preset a default. Digits are read up to the first other character, "-12abc"
// giving -12, and 99999999999 is held at INT_MAX instead of wrapping.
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
    // 4294967296 is 2 to the 32nd, which a detour through 32 bits would turn into 0. The readback
    // variable starts at 3, a value not in this list, so a getter that writes nothing is noticed.
    const unsigned long long values[] = {0ULL, 1ULL, 4294967296ULL, 18446744073709551615ULL};
    for (unsigned long long v : values) {
        ASSERT_TRUE(accessor.setAttribute("v", v));
        unsigned long long back = 3;
        EXPECT_TRUE(accessor.getAttribute("v", back));
        EXPECT_EQ(back, v);
    }
}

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
    // With no element even the int getter leaves its output alone, in contrast to the 0 it writes
    // when an element merely lacks the attribute.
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
    ScratchDir dir_;
};

// The 512 bytes hold every byte value twice, so stopping at a NUL, translating line ends or
// treating some byte as end of file would all show. The old text must be replaced, not appended
// to.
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

// An empty file is a failure just like a missing one, so a caller can't tell the two apart by the
// result. The text is kept in all three cases.
TEST_F(XmlFileRead, MissingOrEmptyFileFailsAndKeepsText) {
    std::string text = "keep";
    EXPECT_FALSE(XmlFile::readFile(dir_.file("missing"), text));
    EXPECT_EQ(text, "keep");
    ASSERT_TRUE(writeFileBytes(dir_.file("empty"), ""));
    EXPECT_FALSE(XmlFile::readFile(dir_.file("empty"), text));
    EXPECT_EQ(text, "keep");
    // On Linux a directory can be opened for reading and fails only at the read itself, so this is
    // a different case from the missing file.
    EXPECT_FALSE(XmlFile::readFile(dir_.path(), text));
    EXPECT_EQ(text, "keep");
}

// Whatever path writeFile can create, readFile reads back: the two use the
// same path bytes, whatever the locale says about them.
TEST_F(XmlFileRead, ReadsBackWhatWriteFileMadeWhateverThePathsBytes) {
    // Each part stays below the usual limit of 255 bytes for one name, while five of them with
    // their slashes add 1005 bytes to the scratch path and "/cfg.xml" another 8.
    const std::string longDir = dir_.path() + "/" + std::string(200, 'd') + "/" + std::string(200, 'e') + "/" +
                                std::string(200, 'f') + "/" + std::string(200, 'g') + "/" + std::string(200, 'h');
    // Creates the parents one by one. The first pass cuts just behind the scratch path's slash and
    // so asks for a directory that exists, which is why results are ignored here. The last part
    // has no slash after it and is left to the mkdir below, whose success also proves that the
    // parents were made.
    for (std::string::size_type slash = dir_.path().size() + 1; slash != std::string::npos;
         slash = longDir.find('/', slash + 1)) {
        mkdir(longDir.substr(0, slash).c_str(), 0700);
    }
    ASSERT_EQ(mkdir(longDir.c_str(), 0700), 0);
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

// ---------------------------------------------------------------------------
// writeFile.

mode_t modeOf(const std::string& path) {
    // Follows symbolic links and drops the file type bits. A file that can't be examined gives 0,
    // which matches none of the modes expected here.
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class XmlFileWrite : public ::testing::Test {
protected:
    // The hook outlives the test object, so it is cleared here as well, for the case where a
    // failed ASSERT leaves a test before its own reset.
    void TearDown() override { XmlFile::setWriteFaultHook(nullptr); }
    ScratchDir dir_;
};

TEST_F(XmlFileWrite, NewFileGetsUmaskModeAndExactBytes) {
    const mode_t old = umask(027);
    const bool ok = XmlFile::writeFile(dir_.file("new.xml"), "<a />\n");
    // The umask belongs to the whole process, so it is restored before the ASSERT can return. The
    // expected mode follows from it: 0666 without the bits of 027 is 0640.
    umask(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(readFileBytes(dir_.file("new.xml")), "<a />\n");
    EXPECT_EQ(modeOf(dir_.file("new.xml")), 0640u);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"new.xml"});
}

TEST_F(XmlFileWrite, ExistingFileKeepsModeOwnerAndGetsWholeNewText) {
    const std::string path = dir_.file("c.xml");
    // Far longer than the new text, so that any old tail left behind would show. The mode 0604 set
    // next is one that a usual umask would not yield for a fresh file.
    ASSERT_TRUE(writeFileBytes(path, std::string(10000, 'o')));
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    const bool root = geteuid() == 0;
    // Giving a file to another owner takes root, so ownership is set and checked only then.
    if (root) {
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    ASSERT_TRUE(XmlFile::writeFile(path, "short\n"));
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

TEST_F(XmlFileWrite, EmptyTextLeavesEmptyFile) {
    const std::string path = dir_.file("e.xml");
    ASSERT_TRUE(writeFileBytes(path, "content"));
    ASSERT_TRUE(XmlFile::writeFile(path, ""));
    EXPECT_EQ(readFileBytes(path), "");
    // Confirms that the empty result comes from a file that is still there.
    EXPECT_TRUE(fileExists(path));
}

// The chain mixes an absolute link with a relative one, which must be resolved from the link's own
// directory and not from the working directory. Renaming onto the given path would turn link2 into
// a regular file, hence the lstat checks. Both directories are listed because a temporary file
// could be left in either.
TEST_F(XmlFileWrite, SymbolicLinksStayAndTheirTargetIsRewritten) {
    ASSERT_EQ(mkdir(dir_.file("real").c_str(), 0755), 0);
    const std::string target = dir_.file("real/t.xml");
    ASSERT_TRUE(writeFileBytes(target, "old"));
    ASSERT_EQ(symlink("real/t.xml", dir_.file("link1").c_str()), 0);
    ASSERT_EQ(symlink(dir_.file("link1").c_str(), dir_.file("link2").c_str()), 0);

    ASSERT_TRUE(XmlFile::writeFile(dir_.file("link2"), "new"));
    struct stat st;
    ASSERT_EQ(lstat(dir_.file("link1").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat(dir_.file("link2").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFileBytes(target), "new");
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"link1", "link2", "real"}));
    EXPECT_EQ(directoryEntries(dir_.file("real")), std::vector<std::string>{"t.xml"});
}

TEST_F(XmlFileWrite, DanglingLinkCreatesItsTarget) {
    ASSERT_EQ(symlink("made.xml", dir_.file("dangling").c_str()), 0);
    ASSERT_TRUE(XmlFile::writeFile(dir_.file("dangling"), "x"));
    EXPECT_EQ(readFileBytes(dir_.file("made.xml")), "x");
    struct stat st;
    ASSERT_EQ(lstat(dir_.file("dangling").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Covers a link that points to itself, an existing directory as target, a missing parent and an
// empty path. The final listing shows that none of them left a new file in the scratch directory.
TEST_F(XmlFileWrite, LinkLoopAndDirectoryAndMissingDirectoryFail) {
    ASSERT_EQ(symlink("loop", dir_.file("loop").c_str()), 0);
    EXPECT_FALSE(XmlFile::writeFile(dir_.file("loop"), "x"));
    EXPECT_FALSE(XmlFile::writeFile(dir_.path(), "x"));
    EXPECT_FALSE(XmlFile::writeFile(dir_.file("none/x.xml"), "x"));
    EXPECT_FALSE(XmlFile::writeFile("", "x"));
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"loop"});
}

// A step failure part-way must leave the old file byte for byte and nothing
// beside it.
struct FaultCase {
    const char* file;
    int line;
    const char* step;
    int failingCall;  // the n-th time the step is asked (from 1)
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.step << c.failingCall; }

// The hook receives nothing but the step's name, so the plan reaches it through these globals. The
// step must be set before the hook is installed, as strcmp can't take null, and the count must be
// put back to 0 for each run.
const char* g_faultStep = nullptr;
int g_faultCall = 0;
int g_faultSeen = 0;

// Returning false makes the step fail. Only calls for the chosen step are counted: with "write"
// and 3, the first two writes pass, the third fails, and a fourth would pass again.
bool faultHook(const char* step) {
    if (std::strcmp(step, g_faultStep) != 0) {
        return true;
    }
    return ++g_faultSeen != g_faultCall;
}

class XmlFileWriteFault : public ::testing::TestWithParam<FaultCase> {
protected:
    void TearDown() override { XmlFile::setWriteFaultHook(nullptr); }
    ScratchDir dir_;
};

TEST_P(XmlFileWriteFault, OldFileUntouchedAndNoStrayFile) {
    const FaultCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.step);
    const std::string path = dir_.file("cfg.xml");
    const std::string old = "<Configure name=\"HardwareConfig\">\r\n\t<old />\r\n</Configure>\r\n";
    ASSERT_TRUE(writeFileBytes(path, old));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    g_faultStep = c.step;
    g_faultCall = c.failingCall;
    g_faultSeen = 0;
    XmlFile::setWriteFaultHook(faultHook);
    // These 12305 bytes have to take at least three write steps, or the row that fails the third
    // write would never trigger. Check this size when changing how much writeFile writes at once.
    EXPECT_FALSE(XmlFile::writeFile(path, std::string(3 * 4096 + 17, 'n')));
    XmlFile::setWriteFaultHook(nullptr);
    // Shows that the chosen step was reached and was not asked again after it failed.
    EXPECT_EQ(g_faultSeen, c.failingCall);
    EXPECT_EQ(readFileBytes(path), old);
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"cfg.xml"});
}

// All of these steps come before the new file takes the old one's place, so the old file must
// survive. The directory sync comes after that point and has its own test below.
const FaultCase kFaultCases[] = {
    {__FILE__, __LINE__, "open", 1},   {__FILE__, __LINE__, "write", 1}, {__FILE__, __LINE__, "write", 3},
    {__FILE__, __LINE__, "fsync", 1},  {__FILE__, __LINE__, "chmod", 1}, {__FILE__, __LINE__, "rename", 1},
};

INSTANTIATE_TEST_SUITE_P(Steps, XmlFileWriteFault, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             // The call number is needed to keep names unique, since "write"
                             // appears twice: write1 and write3.
                             return std::string(info.param.step) + std::to_string(info.param.failingCall);
                         });

// A false result does not always mean that the old file is still there: here the new text is
// already in place when the call fails.
TEST_F(XmlFileWrite, DirectorySyncFailureReportedAfterRename) {
    const std::string path = dir_.file("cfg.xml");
    ASSERT_TRUE(writeFileBytes(path, "old"));
    g_faultStep = "dirsync";
    g_faultCall = 1;
    g_faultSeen = 0;
    XmlFile::setWriteFaultHook(faultHook);
    EXPECT_FALSE(XmlFile::writeFile(path, "new"));
    XmlFile::setWriteFaultHook(nullptr);
    // The rename is done; only its durability is in doubt.
    EXPECT_EQ(readFileBytes(path), "new");
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"cfg.xml"});
}

// Runs body in a child process; its exit status, or -1 when it did not exit.
template <typename Body>
int inChild(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        // _exit ends the child without running exit handlers or the parent's destructors, and
        // without going on to the remaining tests. Only the low 8 bits of the result get through,
        // so a body must return 0 to 255. Google Test assertions in a body would record their
        // failures in the child alone.
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Must differ from the codes 0 and 2 to 5 that the body below returns.
constexpr int kSkip = 77;

TEST_F(XmlFileWrite, FullFilesystemLeavesOldFileAndNoStrayFile) {
    // A small tmpfs in a private mount namespace runs out of space part-way.
    const std::string mnt = dir_.file("mnt");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    const std::string old = "<Configure name=\"x\" />\n";
    const int status = inChild([&]() {
        // The order matters: first a mount namespace of its own, then private propagation for the
        // whole tree, so that the tmpfs does not spread to the parent's namespace. The mount goes
        // away with the child, so nothing has to unmount it.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
            return kSkip;
        }
        const std::string path = mnt + "/cfg.xml";
        if (!writeFileBytes(path, old)) {
            return 2;
        }
        // Four times the size of the tmpfs, so the space runs out during the write whatever the
        // old file takes up.
        if (XmlFile::writeFile(path, std::string(256 * 1024, 'n'))) {
            return 3;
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
        return XmlFile::writeFile(path, text) ? 1 : 0;
    }
    // A child that fails to exit normally gives -1. Callers compare with exactly 0, so neither
    // that nor a 2 passes for a refusal.
    return inChild([&]() {
        // The group goes first, because after giving up the root user the process may no longer
        // change it.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            return 2;
        }
        return XmlFile::writeFile(path, text) ? 1 : 0;
    });
}

TEST_F(XmlFileWrite, ReadOnlyDirectoryFailsAndKeepsOldFile) {
    const std::string ro = dir_.file("ro");
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    const std::string path = ro + "/cfg.xml";
    ASSERT_TRUE(writeFileBytes(path, "old"));
    // The file itself is writable: rewriting it in place would succeed.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    // Done after the file is in place, since from here on no name can be added to or renamed in
    // this directory without root's rights.
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
    // Lets the unprivileged child pass through the scratch directory. Without this the write could
    // be refused for lack of access to the path, and the test would pass for the wrong reason.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    EXPECT_EQ(writeWithoutPrivileges(path, "new"), 0);
    EXPECT_EQ(readFileBytes(path), "old");
    EXPECT_EQ(directoryEntries(ro), std::vector<std::string>{"cfg.xml"});
}

TEST_F(XmlFileWrite, FileWithoutWritePermissionIsNotReplaced) {
    const std::string rw = dir_.file("rw");
    ASSERT_EQ(mkdir(rw.c_str(), 0777), 0);
    // The umask cuts the mode given to mkdir, so it is set again to be exactly 0777.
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

TEST_F(XmlFileWrite, ReadersSeeOldOrNewNeverAPart) {
    const std::string path = dir_.file("cfg.xml");
    // Different letters and lengths, so that a shortened text or a mix of both matches neither.
    const std::string a(20000, 'a');
    const std::string b(30000, 'b');
    ASSERT_TRUE(writeFileBytes(path, a));
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        bool ok = true;
        for (int i = 0; i < 100 && ok; ++i) {
            ok = XmlFile::writeFile(path, i % 2 == 0 ? b : a);
        }
        // The child reports through its exit status, and must end here so as not to run the
        // reader's part.
        _exit(ok ? 0 : 1);
    }
    int torn = 0;
    int status = 0;
    // waitpid returns 0 while the writer is running. The call that ends the loop also collects the
    // child and fills in status, so no second wait is needed.
    while (waitpid(writer, &status, WNOHANG) == 0) {
        std::string text;
        ASSERT_TRUE(XmlFile::readFile(path, text));
        if (text != a && text != b) {
            ++torn;
        }
    }
    EXPECT_EQ(torn, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"cfg.xml"});
}

// Were two writers to use the same temporary file, one could rename it away from under the other,
// whose write would then fail, or their bytes could mix. Both are looked for: every writer must
// succeed in all 40 rounds, and the final file must be exactly one of the texts.
TEST_F(XmlFileWrite, ConcurrentWritersNeverShareATemporaryFile) {
    const std::string path = dir_.file("cfg.xml");
    ASSERT_TRUE(writeFileBytes(path, "start"));
    std::vector<std::string> texts;
    std::vector<pid_t> writers;
    for (int w = 0; w < 3; ++w) {
        // Built before the forks so that the parent can compare with them afterwards: 5000 times
        // 'x', 6000 times 'y' and 7000 times 'z'.
        texts.push_back(std::string(5000 + w * 1000, static_cast<char>('x' + w)));
    }
    for (int w = 0; w < 3; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < 40 && ok; ++i) {
                ok = XmlFile::writeFile(path, texts[w]);
            }
            // Leaving here also keeps a child from continuing the outer loop and forking writers
            // of its own.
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
