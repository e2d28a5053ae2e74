/*
 * Exercises XmlConfigureTool through real files in a scratch directory, comparing what is on disk
 * with the exact bytes expected. The usual path is: write a file, open it in some mode, fetch a
 * node by name, change it in memory, then call close, which is the step that puts the document on
 * disk. Node handles refer to the tool's own document, so an edit through one shows up in the text
 * that close writes. Parameterised suites cover failing opens, the printed form and sizes around
 * the read limit, while the fixture tests cover modes, reopening, failed parses and failed writes.
 */
#include "technic/xml/XmlConfigureTool.h"

#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "technic/xml/XmlFile.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/AtomicFileFault.h"
#include "tests/support/CaseName.h"
#include "tests/support/ConfigText.h"
#include "tests/support/SameBytes.h"

namespace {

typedef std::vector<SafePointer<XmlConfigureNode> > Nodes;

using configtext::kDeclaration;
// The text a tool gives when Create starts from nothing and no other root name was set: the
// declaration, then an empty root called HardwareConfig.
const std::string kCreated = std::string(kDeclaration) + "<Configure name=\"HardwareConfig\" />\n";

// Returns the inode number, or 0 when stat fails. A file put in place by rename has a different
// inode from the one it replaces, so an unchanged number shows that the file was not swapped,
// which equal bytes alone could not show.
ino_t inodeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class XmlConfigureToolTest : public ::testing::Test {
protected:
    // Writes the bytes under the given name in the test's directory and returns the full path. The
    // check is an EXPECT because gtest's ASSERT macros return without a value and so cannot be
    // used in a function that returns a string; a failed write is reported and the test goes on.
    std::string put(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return path;
    }

    // gtest builds a new fixture object for each test, so files put here are not shared between
    // tests and entries() can be compared with an exact list.
    ScratchDir dir_;
};

// ---------------------------------------------------------------------------
// open failures.

struct OpenFailCase {
    // file and line are filled from __FILE__ and __LINE__ in the table row itself, so the trace of
    // a failure points at the row and not at the shared test body.
    const char* file;
    int line;
    const char* name;
    const char* bytes;  // null: no file
    int mode;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const OpenFailCase& c, std::ostream* os) { *os << c.name; }

// Separate from XmlConfigureToolTest because TEST_P needs a fixture that carries the case as its
// parameter.
class XmlConfigureToolOpenFail : public ::testing::TestWithParam<OpenFailCase> {
protected:
    ScratchDir dir_;
};

// A refused open must leave nothing behind: no recorded encoding, no pending write, and the path
// just as it was, whether absent or holding its old bytes.
TEST_P(XmlConfigureToolOpenFail, FailsClosedAndWritesNothing) {
    const OpenFailCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.name);
    const std::string path = dir_.file("cfg.xml");
    if (c.bytes != nullptr) {
        ASSERT_TRUE(writeFileBytes(path, c.bytes));
    }
    {
        // The tool lives in an inner scope so that its destructor has run before the file is
        // looked at; a write made there would be caught too.
        XmlConfigureTool tool;
        EXPECT_FALSE(tool.open(path, 1, c.mode));
        // open was asked for encoding 1, so 0 shows that the failed call did not record its
        // argument.
        EXPECT_EQ(tool.getEncoding(), 0);
        // On a tool that had nothing open before, close after a failed open still succeeds because
        // there is nothing to write. This differs from a failed reopen over an open file, where
        // the next close reports false.
        EXPECT_TRUE(tool.close());
    }
    if (c.bytes == nullptr) {
        EXPECT_FALSE(fileExists(path));
    } else {
        EXPECT_EQ(readFileBytes(path), c.bytes);
    }
}

// Apart from the first row these use ReadWrite, the mode in which close may write, so an unwanted
// write would have its chance to happen. MissingReadWrite pins that ReadWrite does not create a
// file, which is left to Create. RootNotConfigure and RootWithoutName are well-formed XML and are
// refused for their root alone.
const OpenFailCase kOpenFailCases[] = {
    {__FILE__, __LINE__, "Missing", nullptr, ReadOnly},
    {__FILE__, __LINE__, "MissingReadWrite", nullptr, ReadWrite},
    {__FILE__, __LINE__, "Empty", "", ReadWrite},
    {__FILE__, __LINE__, "RootNotConfigure", "<Config name=\"a\"/>", ReadWrite},
    {__FILE__, __LINE__, "RootWithoutName", "<Configure/>", ReadWrite},
    {__FILE__, __LINE__, "Malformed", "<Configure name=\"a\"><x></Configure>", ReadWrite},
};

// The row's name becomes the end of the test's name. gtest wants these to be unique and made of
// letters, digits and underscores, so a new row must not use spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Cases, XmlConfigureToolOpenFail, ::testing::ValuesIn(kOpenFailCases),
                         [](const ::testing::TestParamInfo<OpenFailCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Rewriting in the printed form.

struct RewriteCase {
    const char* file;
    int line;
    const char* name;
    std::string input;
    std::string expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class XmlConfigureToolRewrite : public ::testing::TestWithParam<RewriteCase> {
protected:
    ScratchDir dir_;
};

// Changes one attribute and expects the whole file to come out in the printed form: close writes
// the complete document again instead of patching the old text.
TEST_P(XmlConfigureToolRewrite, OneAttributeChangedFileInPrintedForm) {
    const RewriteCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.name);
    const std::string path = dir_.file("moduleConfig.xml");
    ASSERT_TRUE(writeFileBytes(path, c.input));
    XmlConfigureTool tool;
    ASSERT_TRUE(tool.open(path, 1, ReadWrite));
    EXPECT_EQ(tool.getEncoding(), 1);
    SafePointer<XmlConfigureNode> module;
    ASSERT_TRUE(tool.getNode("Module", module));
    // Replaces moduleId 3 where the input has one and adds the attribute where it has none, as in
    // the NoDeclaration row.
    ASSERT_TRUE(module->setAttribute("moduleId", 16));
    ASSERT_TRUE(tool.close());
    EXPECT_EQ(readFileBytes(path), c.expected);
    // The directory must hold the one file and nothing else, so a temporary file left over from
    // the write fails the test.
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"moduleConfig.xml"});
}

// The common result of the first three rows. Indentation is one tab per level, lines end in a line
// feed, values stand in double quotes, an empty element closes with a space before the slash, and
// the ampersand stays escaped.
const std::string kRewritten = std::string(kDeclaration) +
                               "<Configure name=\"HardwareConfig\">\n"
                               "\t<Configure name=\"Module\" moduleId=\"16\">\n"
                               "\t\t<ConfigItem moduleName=\"VRD5200 &amp; co\" parameters=\"115200,8,1,0\" />\n"
                               "\t</Configure>\n"
                               "</Configure>\n";

// The first three inputs differ in line endings, indentation, quoting, byte order mark and
// declared encoding, yet give the same text: a declared ISO-8859-1 or latin1 is replaced by the
// standard declaration and the mark is dropped. The last row shows that a file without a
// declaration does not gain one.
const RewriteCase kRewriteCases[] = {
    {__FILE__, __LINE__, "TabsAlready",
     std::string(kDeclaration) +
         "<Configure name=\"HardwareConfig\">\n\t<Configure name=\"Module\" moduleId=\"3\">\n"
         "\t\t<ConfigItem moduleName=\"VRD5200 &amp; co\" parameters=\"115200,8,1,0\" />\n\t</Configure>\n</Configure>\n",
     kRewritten},
    {__FILE__, __LINE__, "CrLfSpacesLatin1Bom",
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"no\"?>\r\n"
     "<Configure name=\"HardwareConfig\">\r\n  <Configure name=\"Module\" moduleId=\"3\">\r\n"
     "    <ConfigItem moduleName='VRD5200 &amp; co' parameters=\"115200,8,1,0\"/>\r\n  </Configure>\r\n</Configure>\r\n",
     kRewritten},
    {__FILE__, __LINE__, "LoneCrOneLine",
     "<?xml version=\"1.0\" encoding=\"latin1\" standalone=\"no\"?>\r<Configure name=\"HardwareConfig\"><Configure "
     "name=\"Module\" moduleId=\"3\"><ConfigItem moduleName=\"VRD5200 &amp; co\" parameters=\"115200,8,1,0\"/>"
     "</Configure></Configure>",
     kRewritten},
    {__FILE__, __LINE__, "NoDeclaration",
     "<Configure name=\"HardwareConfig\"><Configure name=\"Module\"/></Configure>",
     "<Configure name=\"HardwareConfig\">\n\t<Configure name=\"Module\" moduleId=\"16\" />\n</Configure>\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, XmlConfigureToolRewrite, ::testing::ValuesIn(kRewriteCases),
                         [](const ::testing::TestParamInfo<RewriteCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Modes and close.

const char kSmall[] = "<Configure name=\"r\">\r\n  <Configure name=\"a\" v=\"1\"/>\r\n</Configure>\r\n";

// The mode decides at close, not at edit time: changing the attribute works in memory, and close
// then returns true while leaving the file alone. The values 0 and 7 behave like ReadOnly here.
TEST_F(XmlConfigureToolTest, ReadOnlyAndUnknownModesNeverWrite) {
    for (int mode : std::vector<int>{ReadOnly, 0, 7}) {
        SCOPED_TRACE(mode);
        const std::string path = put("cfg.xml", kSmall);
        // Read after put, which rewrites the file in each round, so that a later difference can
        // come only from the tool.
        const ino_t inode = inodeOf(path);
        XmlConfigureTool tool;
        ASSERT_TRUE(tool.open(path, 1, mode));
        SafePointer<XmlConfigureNode> a;
        ASSERT_TRUE(tool.getNode("a", a));
        ASSERT_TRUE(a->setAttribute("v", 2));
        EXPECT_TRUE(tool.close());
        EXPECT_EQ(readFileBytes(path), kSmall);
        EXPECT_EQ(inodeOf(path), inode);
    }
}

// Both tools go out of scope with a write pending, one from an edit under ReadWrite and one from
// Create. Dropping a tool without close discards the work, so callers have to call close to keep
// it.
TEST_F(XmlConfigureToolTest, DestructorNeverWrites) {
    const std::string path = put("cfg.xml", kSmall);
    const ino_t inode = inodeOf(path);
    {
        XmlConfigureTool tool;
        ASSERT_TRUE(tool.open(path, 1, ReadWrite));
        SafePointer<XmlConfigureNode> a;
        ASSERT_TRUE(tool.getNode("a", a));
        ASSERT_TRUE(a->setAttribute("v", 2));
    }
    {
        XmlConfigureTool tool;
        ASSERT_TRUE(tool.open(dir_.file("created.xml"), 1, Create));
    }
    EXPECT_EQ(readFileBytes(path), kSmall);
    EXPECT_EQ(inodeOf(path), inode);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"cfg.xml"});
}

TEST_F(XmlConfigureToolTest, CreateOnMissingPathWritesExactlyTwoLines) {
    const std::string path = dir_.file("new.xml");
    XmlConfigureTool tool;
    ASSERT_TRUE(tool.open(path, 1, Create));
    // Create makes the document in memory at open; the file itself appears at close.
    EXPECT_FALSE(fileExists(path));
    ASSERT_TRUE(tool.close());
    EXPECT_EQ(readFileBytes(path), kCreated);
}

TEST_F(XmlConfigureToolTest, ReopensAFileItCreatedUnderANonAsciiName) {
    // The two escaped bytes are the UTF-8 form of one accented letter, so the path has to pass
    // through both the write and the later read byte for byte.
    const std::string path = dir_.file("modul\xC3\xA9.xml");
    {
        XmlConfigureTool tool;
        ASSERT_TRUE(tool.open(path, 1, Create));
        ASSERT_TRUE(tool.close());
    }
    XmlConfigureTool tool;
    EXPECT_TRUE(tool.open(path, 1, ReadWrite));
    std::string text;
    ASSERT_TRUE(tool.saveToString(text));
    EXPECT_EQ(text, kCreated);
}

TEST_F(XmlConfigureToolTest, CreateReplacesExistingFileWithoutReadingIt) {
    // This text would fail a parse, so the successful open below shows that Create does not look
    // at the old content.
    const std::string path = put("cfg.xml", "not xml at all");
    XmlConfigureTool tool;
    // Set before open, so that the root made by Create carries this name in place of
    // HardwareConfig.
    tool.setConfigName("Other");
    ASSERT_TRUE(tool.open(path, 1, Create));
    SafePointer<XmlConfigureNode> node(new XmlConfigureNode("n", 1));
    tool.addNode(node);
    ASSERT_TRUE(tool.close());
    EXPECT_EQ(readFileBytes(path),
              std::string(kDeclaration) + "<Configure name=\"Other\">\n\t<Configure name=\"n\" />\n</Configure>\n");
}

// Create on a tool that already holds a document appends to it. Node a of the first file can still
// be found, and close writes the first document followed by a new declaration and root. The output
// goes to the path of the latest successful open, so the first file keeps its bytes.
TEST_F(XmlConfigureToolTest, CreateModeOnLoadedToolKeepsEarlierContentAndRoot) {
    const std::string path = put("cfg.xml", kSmall);
    XmlConfigureTool tool;
    ASSERT_TRUE(tool.open(path, 1, ReadOnly));
    const std::string created = dir_.file("second.xml");
    ASSERT_TRUE(tool.open(created, 1, Create));
    SafePointer<XmlConfigureNode> a;
    EXPECT_TRUE(tool.getNode("a", a));
    ASSERT_TRUE(tool.close());
    EXPECT_EQ(readFileBytes(created),
              "<Configure name=\"r\">\n\t<Configure name=\"a\" v=\"1\" />\n</Configure>\n" + kCreated);
    EXPECT_EQ(readFileBytes(path), kSmall);
}

TEST_F(XmlConfigureToolTest, SecondCloseWritesNothing) {
    const std::string path = put("cfg.xml", kSmall);
    XmlConfigureTool tool;
    ASSERT_TRUE(tool.open(path, 1, ReadWrite));
    // No edit was made, yet close rewrites the file in the printed form: the CRLF line ends and
    // two-space indent of kSmall become line feeds and a tab.
    ASSERT_TRUE(tool.close());
    const std::string first = "<Configure name=\"r\">\n\t<Configure name=\"a\" v=\"1\" />\n</Configure>\n";
    EXPECT_EQ(readFileBytes(path), first);
    // Edits after close stay in memory; another close writes nothing.
    SafePointer<XmlConfigureNode> a;
    ASSERT_TRUE(tool.getNode("a", a));
    ASSERT_TRUE(a->setAttribute("v", 9));
    // Replaces the file behind the tool's back, so that a second write would be visible as lost
    // text.
    ASSERT_TRUE(writeFileBytes(path, "external"));
    EXPECT_TRUE(tool.close());
    EXPECT_EQ(readFileBytes(path), "external");
}

// Files the store accepts whose printed form would not read back as the
// same document: close writes nothing, says so, and the old file stays.
TEST_F(XmlConfigureToolTest, PrintedFormThatDoesNotReadBackIsNotWritten) {
    // In both rows the byte C3 announces a two-byte UTF-8 sequence, so a reader takes whatever
    // byte follows as part of the character. What matters is the byte that ends up after it in the
    // printed text.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        // Printed as v="a\xC3": the lead byte takes the closing quote along,
        // and the file no longer parses.
        {"unquoted value ending in a lead byte",
         "<Configure name=\"r\"><Configure name=\"a\" v=\"1\"/><Configure name=\"x\" v=a\xC3/></Configure>"},
        // Printed as "\xC3&amp;amp;": the untouched entry grows by "amp;" on
        // every rewrite.
        {"entity after a lead byte",
         "<Configure name=\"r\"><Configure name=\"a\" v=\"1\"/><Configure name=\"x\" v=\"\xC3&amp;\"/></Configure>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = put("cfg.xml", c.bytes);
        XmlConfigureTool tool;
        ASSERT_TRUE(tool.open(path, 1, ReadWrite));
        SafePointer<XmlConfigureNode> a;
        ASSERT_TRUE(tool.getNode("a", a));
        // The edit of a would print well by itself. The untouched sibling x is what stops the
        // write, because the document is written as a whole or not at all.
        ASSERT_TRUE(a->setAttribute("v", 2));
        EXPECT_FALSE(tool.close());
        EXPECT_EQ(readFileBytes(path), c.bytes);
        EXPECT_EQ(dir_.entries(), std::vector<std::string>{"cfg.xml"});
    }
}

// A failed write is treated differently from a failed parse: the tool stays open with its document
// and target path, so a second close tries again without a new open.
TEST_F(XmlConfigureToolTest, FailedWriteKeepsToolOpenForRetry) {
    const std::string path = put("cfg.xml", kSmall);
    XmlConfigureTool tool;
    ASSERT_TRUE(tool.open(path, 1, ReadWrite));
    {
        // Makes the rename step fail for as long as this object lives; the block ends before the
        // retry so that the second close can go through.
        AtomicFileFault fault("rename");
        EXPECT_FALSE(tool.close());
    }
    EXPECT_EQ(readFileBytes(path), kSmall);
    // The failed attempt must also clean up after itself, leaving no half-finished file next to
    // the old one.
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"cfg.xml"});
    EXPECT_TRUE(tool.close());
    EXPECT_EQ(readFileBytes(path), "<Configure name=\"r\">\n\t<Configure name=\"a\" v=\"1\" />\n</Configure>\n");
}

// The second open gets as far as parsing, so the tool no longer holds the whole first document.
// Close must not write what is left over cfg.xml: it returns false once, gives up the pending
// write, and a further close returns true as on a tool that is not open.
TEST_F(XmlConfigureToolTest, CloseAfterFailedReopenWritesNothingAndCloses) {
    const std::string path = put("cfg.xml", kSmall);
    const std::string bad = put("bad.xml", "<Configure name=\"x\"><open></Configure>");
    XmlConfigureTool tool;
    ASSERT_TRUE(tool.open(path, 1, ReadWrite));
    EXPECT_FALSE(tool.open(bad, 1, ReadOnly));
    EXPECT_FALSE(tool.close());
    EXPECT_EQ(readFileBytes(path), kSmall);
    EXPECT_EQ(readFileBytes(bad), "<Configure name=\"x\"><open></Configure>");
    // Closed now: nothing more is written.
    EXPECT_TRUE(tool.close());
    EXPECT_EQ(readFileBytes(path), kSmall);
}

TEST_F(XmlConfigureToolTest, CloseAfterReopenOfMissingFileStillWritesFirst) {
    // A reopen that failed before touching the document leaves the opened
    // configuration in place: close writes it as usual.
    const std::string path = put("cfg.xml", kSmall);
    XmlConfigureTool tool;
    ASSERT_TRUE(tool.open(path, 1, ReadWrite));
    EXPECT_FALSE(tool.open(dir_.file("missing.xml"), 1, ReadWrite));
    EXPECT_TRUE(tool.close());
    EXPECT_EQ(readFileBytes(path), "<Configure name=\"r\">\n\t<Configure name=\"a\" v=\"1\" />\n</Configure>\n");
    EXPECT_FALSE(fileExists(dir_.file("missing.xml")));
}

TEST_F(XmlConfigureToolTest, FailedLoadFromStringVoidsPendingWrite) {
    const std::string path = put("cfg.xml", kSmall);
    XmlConfigureTool tool;
    ASSERT_TRUE(tool.open(path, 1, ReadWrite));
    // loadFromString works on the same document that open filled, so a parse that fails here
    // spoils the pending write to cfg.xml just as a failed reopen does.
    EXPECT_FALSE(tool.loadFromString("<Configure name=\"x\"><a></Configure>", 1));
    EXPECT_FALSE(tool.close());
    EXPECT_EQ(readFileBytes(path), kSmall);
}

// A failed parse voids the pending write only until the document holds a
// whole configuration again.
TEST_F(XmlConfigureToolTest, LoadOrCreateAfterFailedParseMakesCloseWriteAgain) {
    const struct {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        bool (*recover)(XmlConfigureTool&);
    } cases[] = {
        {"loadFromString", [](XmlConfigureTool& t) { return t.loadFromString("<Configure name=\"s\"/>", 1); }},
        // create appends to what the failed parse left.
        {"create", [](XmlConfigureTool& t) { return t.create(1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = put("cfg.xml", kSmall);
        XmlConfigureTool tool;
        ASSERT_TRUE(tool.open(path, 1, ReadWrite));
        ASSERT_FALSE(tool.loadFromString("<Configure name=\"x\"><a></Configure>", 1));
        ASSERT_TRUE(c.recover(tool));
        std::string document;
        // The expected text is taken from the tool rather than written out, since in the create
        // row it depends on what the failed parse left in the document.
        ASSERT_TRUE(tool.saveToString(document));
        EXPECT_TRUE(tool.close());
        EXPECT_EQ(readFileBytes(path), document);
        // Guards the check above: if the document printed the same as kSmall, an omitted write
        // could not be told from a real one.
        EXPECT_NE(document, kSmall);
    }
}

TEST_F(XmlConfigureToolTest, LoadFromStringWhileOpenIsWrittenByClose) {
    const std::string path = put("cfg.xml", kSmall);
    XmlConfigureTool tool;
    ASSERT_TRUE(tool.open(path, 1, ReadWrite));
    // A successful load replaces the content and the encoding but not the target: close still
    // writes to the path given to open, in the mode given there.
    ASSERT_TRUE(tool.loadFromString("<Configure name=\"s\"/>", 2));
    EXPECT_EQ(tool.getEncoding(), 2);
    EXPECT_TRUE(tool.close());
    EXPECT_EQ(readFileBytes(path), "<Configure name=\"s\" />\n");
}

// create builds a document without giving the tool a path. Printing and adding nodes work as
// usual, but close has nowhere to write and simply succeeds.
TEST_F(XmlConfigureToolTest, CreateLeavesOpenStateAlone) {
    XmlConfigureTool tool;
    ASSERT_TRUE(tool.create(1));
    EXPECT_EQ(tool.getEncoding(), 1);
    std::string text;
    ASSERT_TRUE(tool.saveToString(text));
    EXPECT_EQ(text, kCreated);
    SafePointer<XmlConfigureNode> node(new XmlConfigureNode("n", 1));
    tool.addNode(node);
    // Called without a name, getNodes returns the children of the root; the root itself is not
    // counted, hence 1.
    Nodes nodes;
    EXPECT_TRUE(tool.getNodes(nodes));
    EXPECT_EQ(nodes.size(), 1u);
    EXPECT_TRUE(tool.close());  // never opened: writes nothing
    EXPECT_TRUE(dir_.entries().empty());
}

// The document kept is the checking parse's, made with the encoding asked
// for: a character reference becomes UTF-8 bytes or one legacy byte.
TEST_F(XmlConfigureToolTest, CheckingParseUsesTheAskedEncoding) {
    const char text[] = "<Configure name=\"&#233;\"/>";
    // Reference 233 is hex E9. As UTF-8 it takes two bytes: 233 / 64 = 3 gives C3, and the
    // remainder 41 gives A9. With encoding 1 the value prints as those two bytes, while 2 and 0
    // both give the single byte E9.
    const struct {
        int encoding;
        const char* printed;
    } cases[] = {
        {1, "<Configure name=\"\xC3\xA9\" />\n"},
        {2, "<Configure name=\"\xE9\" />\n"},
        {0, "<Configure name=\"\xE9\" />\n"},
    };
    const std::string path = put("cfg.xml", text);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        std::string printed;
        XmlConfigureTool fromString;
        ASSERT_TRUE(fromString.loadFromString(text, c.encoding));
        ASSERT_TRUE(fromString.saveToString(printed));
        EXPECT_EQ(printed, c.printed);
        // The same text read from a file must print the same as from a string, so both ways in
        // have to hand the asked encoding to the parse.
        XmlConfigureTool fromFile;
        ASSERT_TRUE(fromFile.open(path, c.encoding, ReadOnly));
        ASSERT_TRUE(fromFile.saveToString(printed));
        EXPECT_EQ(printed, c.printed);
    }
}

TEST_F(XmlConfigureToolTest, LoadFromStringThenTopLevelOperations) {
    XmlConfigureTool tool;
    ASSERT_TRUE(tool.create(1));
    EXPECT_FALSE(tool.loadFromString("", 2));
    // The refused load asked for encoding 2; the value recorded by create stays.
    EXPECT_EQ(tool.getEncoding(), 1);
    Nodes nodes;
    std::string text;
    ASSERT_TRUE(tool.loadFromString("<Configure name=\"r\"><Configure name=\"a\"/><Configure name=\"a\"/></Configure>", 2));
    EXPECT_EQ(tool.getEncoding(), 2);
    EXPECT_TRUE(tool.getNodes("a", nodes));
    EXPECT_EQ(nodes.size(), 2u);
    // removeNode takes out the one node behind the handle, although its sibling has the same name.
    // The call by name then removes the one that remains.
    EXPECT_TRUE(tool.removeNode(nodes[0]));
    EXPECT_TRUE(tool.removeNodes("a"));
    ASSERT_TRUE(tool.saveToString(text));
    EXPECT_EQ(text, "<Configure name=\"r\" />\n");
    SafePointer<XmlConfigureNode> b(new XmlConfigureNode("b", 2));
    tool.addNode(b);
    // clear drops the children, here the node just added, but keeps the root element with its
    // name.
    tool.clear();
    ASSERT_TRUE(tool.saveToString(text));
    EXPECT_EQ(text, "<Configure name=\"r\" />\n");
}

// ---------------------------------------------------------------------------
// The printed form against the size open reads (XmlFile::kMaxFileSize).

// A rewrite whose printed text is one byte either side of the limit: up to
// it the file is written and opens again; one byte above it nothing is
// written (a file open refuses would read as no configuration from then on)
// and the old file stays, as for a text that does not read back.
struct PrintedSizeCase {
    const char* name;
    long fromLimit;  // printed size minus kMaxFileSize
    bool written;
};

// Cases print as their name.
void PrintTo(const PrintedSizeCase& c, std::ostream* os) { *os << c.name; }

const PrintedSizeCase kPrintedSizeCases[] = {
    {"OneBelow", -1, true},
    {"AtTheLimit", 0, true},
    {"OneAbove", 1, false},
};

class XmlConfigureToolPrintedSize : public ::testing::TestWithParam<PrintedSizeCase> {
protected:
    ScratchDir dir_;
};

// Grows one attribute until the printed text has exactly the wanted size, then checks that close
// agrees with what open would accept afterwards. The input is printed once beforehand to learn its
// size without the added letters.
TEST_P(XmlConfigureToolPrintedSize, WrittenOnlyWhenOpenReadsItAgain) {
    const PrintedSizeCase& c = GetParam();
    const std::string before = "<Configure name=\"r\"><Configure name=\"a\" v=\"\" /></Configure>";
    const std::string path = dir_.file("cfg.xml");
    ASSERT_TRUE(writeFileBytes(path, before));
    XmlConfigureTool tool;
    ASSERT_TRUE(tool.open(path, 1, ReadWrite));
    SafePointer<XmlConfigureNode> a;
    ASSERT_TRUE(tool.getNode("a", a));
    std::string printed;
    ASSERT_TRUE(tool.saveToString(printed));
    // Letters print as they are: each adds one byte.
    const std::size_t size = static_cast<std::size_t>(XmlFile::kMaxFileSize + c.fromLimit);
    // The printed text with an empty value is 63 bytes long: 21 for the root's line, 29 for the
    // node's and 13 for the closing tag. At a limit of 4,194,304 bytes the AtTheLimit row
    // therefore needs 4,194,241 letters, and OneAbove needs one more.
    ASSERT_TRUE(a->setAttribute("v", std::string(size - printed.size(), 'x')));
    ASSERT_TRUE(tool.saveToString(printed));
    ASSERT_EQ(printed.size(), size);

    EXPECT_EQ(tool.close(), c.written);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"cfg.xml"});
    if (c.written) {
        // Compared inside EXPECT_TRUE, because a failing EXPECT_EQ would print both texts, each
        // about as large as the limit.
        EXPECT_TRUE(readFileBytes(path) == printed);
        XmlConfigureTool again;
        EXPECT_TRUE(again.open(path, 1, ReadOnly));
    } else {
        EXPECT_EQ(readFileBytes(path), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, XmlConfigureToolPrintedSize, ::testing::ValuesIn(kPrintedSizeCases),
                         caseName<PrintedSizeCase>);

// The way a camera met it: a file well under the limit whose apostrophes
// print as "&apos;" comes out above it when anything else is changed.
TEST_F(XmlConfigureToolTest, ApostrophesThatPrintAboveTheLimitLeaveTheFileAlone) {
    // Each apostrophe takes one byte in the file and six when printed. The 700,133 of them make an
    // input of about 700 KB, but 4,200,798 bytes of output, which is above 4,194,304 before the
    // rest of the document is counted.
    const std::string before = "<Configure name=\"r\"><Configure name=\"a\" v=\"1\" q=\"" +
                               std::string(700133, '\'') + "\" /></Configure>";
    ASSERT_LT(before.size(), static_cast<std::size_t>(XmlFile::kMaxFileSize));
    const std::string path = put("cfg.xml", before);
    XmlConfigureTool tool;
    ASSERT_TRUE(tool.open(path, 1, ReadWrite));
    SafePointer<XmlConfigureNode> a;
    ASSERT_TRUE(tool.getNode("a", a));
    ASSERT_TRUE(a->setAttribute("v", 2));
    EXPECT_FALSE(tool.close());
    EXPECT_EQ(readFileBytes(path), before);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"cfg.xml"});
}

// ---------------------------------------------------------------------------
// The written file, byte for byte, at the write's block sizes and at the
// size open reads.

// A rewrite whose printed form is known without the printer: the file then
// holds exactly these bytes, nothing of the longer old file after them, and
// opens again. The value's letters repeat only after some 6000, so a block
// written twice, skipped or moved shows; the sizes sit on either side of the
// 4096-byte blocks the file is written in and at the read limit.
struct WrittenBytesCase {
    const char* name;
    long printedSize;  // > 0: bytes; <= 0: kMaxFileSize plus this
};

// gtest finds this by argument-dependent lookup, so it has to stay in the same namespace as the
// struct.
void PrintTo(const WrittenBytesCase& c, std::ostream* os) { *os << c.name; }

const WrittenBytesCase kWrittenBytesCases[] = {
    {"BlockLess", 4095},       {"Block", 4096},   {"BlockMore", 4097},
    {"TwoBlocksMore", 8193},   {"LimitLess", -1}, {"AtTheLimit", 0},
};

class XmlConfigureToolWrittenBytes : public ::testing::TestWithParam<WrittenBytesCase> {
protected:
    ScratchDir dir_;
};

// Builds the expected bytes by hand, lets the tool replace a differently laid out old file with
// them, and compares the result in full. Using saveToString for the expectation would hide a fault
// shared by printing and writing.
TEST_P(XmlConfigureToolWrittenBytes, FileHoldsExactlyThePrintedDocument) {
    const WrittenBytesCase& c = GetParam();
    const std::size_t limit = static_cast<std::size_t>(XmlFile::kMaxFileSize);
    // Zero and negative sizes count back from the limit: -1 means 4,194,303 bytes and 0 the limit
    // itself.
    const std::size_t size = c.printedSize > 0 ? static_cast<std::size_t>(c.printedSize)
                                               : static_cast<std::size_t>(static_cast<long>(limit) + c.printedSize);
    const std::string head = "<Configure name=\"r\">\n\t<Configure name=\"a\" v=\"";
    const std::string tail = "\" />\n</Configure>\n";
    ASSERT_GT(size, head.size() + tail.size());
    // Head and tail take 45 and 18 bytes, so the 4096-byte case gets a value of 4033 letters.
    std::string value(size - head.size() - tail.size(), 'a');
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The letter moves on by one per position and skips one more at each multiple of 241:
        // position 240 holds g and 241 holds i. Positions one 4096-byte block apart differ by 4 or
        // 5 letters, for example a at 0 and e at 4096, so swapped blocks cannot look alike.
        value[i] = static_cast<char>('a' + (i + i / 241) % 26);
    }
    const std::string expected = head + value + tail;

    // The old file: the same document with an empty value, padded with
    // blanks (which the parse drops) to 5000 bytes more than the new one, or
    // up to the limit.
    const std::string oldHead = "<Configure name=\"r\">";
    const std::string oldTail = "<Configure name=\"a\" v=\"\" /></Configure>";
    // The old file is at least as long as the new one, so that leftover bytes would show. For 4095
    // it has 9095 bytes. Near the limit the cap applies, because open would refuse a larger file:
    // LimitLess starts one byte longer, and AtTheLimit at equal length.
    const std::size_t oldSize = std::min(size + 5000, limit);
    const std::string before = oldHead + std::string(oldSize - oldHead.size() - oldTail.size(), ' ') + oldTail;
    const std::string path = dir_.file("cfg.xml");
    ASSERT_TRUE(writeFileBytes(path, before));

    XmlConfigureTool tool;
    ASSERT_TRUE(tool.open(path, 1, ReadWrite));
    SafePointer<XmlConfigureNode> a;
    ASSERT_TRUE(tool.getNode("a", a));
    ASSERT_TRUE(a->setAttribute("v", value));
    ASSERT_TRUE(tool.close());

    EXPECT_TRUE(sameBytes(readFileBytes(path), expected));
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"cfg.xml"});
    XmlConfigureTool again;
    EXPECT_TRUE(again.open(path, 1, ReadOnly));
}

INSTANTIATE_TEST_SUITE_P(Sizes, XmlConfigureToolWrittenBytes, ::testing::ValuesIn(kWrittenBytesCases),
                         caseName<WrittenBytesCase>);

}  // namespace
