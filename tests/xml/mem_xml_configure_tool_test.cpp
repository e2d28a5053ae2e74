/*
 * Checks how MemXmlConfigureTool loads, edits and prints a configuration held in memory, and that
 * its single-parse loading gives the same outcome as the two-step way. The usual path is load,
 * then loadRoot with the same text and encoding, which binds the root element; node operations
 * then work on that root's children, and saved() prints the document for comparison. The second
 * half takes load plus loadRoot as the reference and compares loadThenLoadRoot with it, and does
 * the same one level below for KvXmlDocument and adoptAsParsedWith.
 */
#include "technic/xml/MemXmlConfigureTool.h"
#include "tests/support/ConfigText.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

namespace {

typedef std::vector<SafePointer<XmlConfigureNode> > Nodes;

using configtext::kDeclaration;

// Uses EXPECT and not ASSERT because a function that returns a value cannot hold a fatal
// assertion. The text starts as "unset", so an empty document has to clear it and cannot pass by
// leaving it alone.
std::string saved(MemXmlConfigureTool& tool) {
    std::string text = "unset";
    EXPECT_TRUE(tool.saveToString(text));
    return text;
}

// Keeps the order of the list, so a comparison checks order as well as content.
std::vector<std::string> names(Nodes& nodes) {
    std::vector<std::string> out;
    for (SafePointer<XmlConfigureNode>& n : nodes) {
        std::string name;
        n->getName(name);
        out.push_back(name);
    }
    return out;
}

TEST(MemXmlConfigureTool, CreateGivesExactlyTwoLines) {
    MemXmlConfigureTool tool;
    tool.create("HardwareConfig");
    EXPECT_EQ(saved(tool), std::string(kDeclaration) + "<Configure name=\"HardwareConfig\" />\n");
}

// A second create keeps the first declaration and root and writes its own pair after them. Nodes
// added later go under the second root, as the last comparison shows.
TEST(MemXmlConfigureTool, CreateAppendsAfterEarlierContent) {
    MemXmlConfigureTool tool;
    tool.create("first");
    tool.create("second");
    EXPECT_EQ(saved(tool), std::string(kDeclaration) + "<Configure name=\"first\" />\n" + kDeclaration +
                               "<Configure name=\"second\" />\n");
    // The root bound is the new one.
    SafePointer<XmlConfigureNode> node(new XmlConfigureNode("child", 1));
    tool.addNode(node);
    EXPECT_EQ(saved(tool), std::string(kDeclaration) + "<Configure name=\"first\" />\n" + kDeclaration +
                               "<Configure name=\"second\">\n\t<Configure name=\"child\" />\n</Configure>\n");
}

struct LoadCase {
    const char* file;
    int line;
    const char* name;
    std::string text;
    int encoding;
    // loaded and rooted are the results of load and loadRoot, and utf8 is the answer of isUtf8
    // between the two calls. saved is the text printed after both.
    bool loaded;
    bool rooted;
    bool utf8;
    std::string saved;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class MemLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(MemLoad, LoadThenLoadRootThenSave) {
    const LoadCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.name);
    MemXmlConfigureTool tool;
    // These checks are not fatal on purpose: rows whose load fails still go on to loadRoot and
    // saving, since what remains in the document then is part of the expected behaviour.
    EXPECT_EQ(tool.load(c.text, c.encoding), c.loaded);
    EXPECT_EQ(tool.isUtf8(), c.utf8);
    EXPECT_EQ(tool.loadRoot(c.text, c.encoding), c.rooted);
    EXPECT_EQ(saved(tool), c.saved);
}

// In the first row a leading latin1 declaration is printed as utf-8 and the blanks are laid out
// anew, while isUtf8 stays false because the text named latin1. A byte-order mark alone does not
// make isUtf8 true either. With a comment in front and encoding 2 the declaration keeps latin1. A
// root with the wrong element name or without a name attribute fails loadRoot but is still
// printed, and unclosed text prints what was parsed.
const LoadCase kLoadCases[] = {
    {__FILE__, __LINE__, "Latin1DeclarationSavedAsUtf8",
     "<?xml version=\"1.0\" encoding=\"latin1\"?>\r\n<Configure name=\"a\">\r\n  <ConfigItem k=\"v\"/>\r\n</Configure>\r\n",
     1, true, true, false,
     "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Configure name=\"a\">\n\t<ConfigItem k=\"v\" />\n</Configure>\n"},
    {__FILE__, __LINE__, "Utf8Declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><Configure name=\"\"/>",
     1, true, true, true, std::string(kDeclaration) + "<Configure name=\"\" />\n"},
    {__FILE__, __LINE__, "ByteOrderMarkDropped", "\xEF\xBB\xBF<?xml version=\"1.0\"?><Configure name=\"a\"/>", 1, true,
     true, false, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Configure name=\"a\" />\n"},
    {__FILE__, __LINE__, "NoDeclarationNoneAdded", "<Configure name=\"a\"/>", 1, true, true, false,
     "<Configure name=\"a\" />\n"},
    {__FILE__, __LINE__, "CommentFirstDeclarationUnchanged",
     "<!--c--><?xml version=\"1.0\" encoding=\"latin1\"?><Configure name=\"a\"/>", 2, true, true, false,
     "<!--c-->\n<?xml version=\"1.0\" encoding=\"latin1\" ?>\n<Configure name=\"a\" />\n"},
    {__FILE__, __LINE__, "RootNotConfigure", "<Config name=\"a\"/>", 1, true, false, false, "<Config name=\"a\" />\n"},
    {__FILE__, __LINE__, "RootWithoutName", "<Configure id=\"a\"/>", 1, true, false, false,
     "<Configure id=\"a\" />\n"},
    {__FILE__, __LINE__, "NoElement", "<!--only-->", 1, true, false, false, "<!--only-->\n"},
    {__FILE__, __LINE__, "Empty", "", 1, false, false, false, ""},
    {__FILE__, __LINE__, "MalformedKeepsWhatParsed", "<Configure name=\"a\">", 1, false, false, false,
     "<Configure name=\"a\" />\n"},
};

// The row names become part of the test names, so they must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, MemLoad, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// loadRoot returns false because the root is Config, yet it has bound that element: getNodes works
// and finds its child "a". Callers therefore cannot take a false result to mean that no root is
// set.
TEST(MemXmlConfigureTool, FailedCheckKeepsRootBinding) {
    MemXmlConfigureTool tool;
    const std::string text = "<Config><Configure name=\"a\"/></Config>";
    ASSERT_TRUE(tool.load(text, 1));
    EXPECT_FALSE(tool.loadRoot(text, 1));
    Nodes nodes;
    EXPECT_TRUE(tool.getNodes(nodes));
    EXPECT_EQ(names(nodes), std::vector<std::string>{"a"});
}

TEST(MemXmlConfigureTool, WithoutRootEveryOperationFailsOrDoesNothing) {
    MemXmlConfigureTool tool;
    SafePointer<XmlConfigureNode> node(new XmlConfigureNode("x", 1));
    SafePointer<XmlConfigureNode> found;
    Nodes nodes;
    EXPECT_FALSE(tool.getNode("x", found));
    EXPECT_FALSE(tool.getNodes(nodes));
    EXPECT_FALSE(tool.getNodes("x", nodes));
    EXPECT_FALSE(tool.removeNodes("x"));
    EXPECT_FALSE(tool.removeNode(node));
    // addNode and clear have no result to check, so their lack of effect is read from the node,
    // which must still have no parent, and from the empty save.
    tool.addNode(node);
    tool.clear();
    EXPECT_TRUE(nodes.empty());
    EXPECT_EQ(node->getElement()->Parent(), nullptr);
    EXPECT_EQ(saved(tool), "");
    EXPECT_FALSE(tool.isUtf8());

    // A load alone binds no root either.
    ASSERT_TRUE(tool.load("<Configure name=\"r\"><Configure name=\"x\"/></Configure>", 1));
    // "x" is a direct child of the loaded root and would be found if load had bound it.
    EXPECT_FALSE(tool.getNode("x", found));
}

TEST(MemXmlConfigureTool, TopLevelOperationsWorkOnRootChildrenOnly) {
    MemXmlConfigureTool tool;
    const std::string text =
        "<Configure name=\"r\"><Configure name=\"a\"><Configure name=\"g\"/></Configure>"
        "<Configure name=\"b\"/><Configure name=\"a\"/></Configure>";
    ASSERT_TRUE(tool.load(text, 1));
    ASSERT_TRUE(tool.loadRoot(text, 1));
    SafePointer<XmlConfigureNode> node;
    // "g" lies one level deeper, below "a", so a search among the root's children must miss it.
    EXPECT_FALSE(tool.getNode("g", node));
    ASSERT_TRUE(tool.getNode("b", node));
    Nodes nodes;
    EXPECT_TRUE(tool.getNodes("a", nodes));
    EXPECT_EQ(nodes.size(), 2u);
    EXPECT_TRUE(tool.removeNode(node));
    // Removes both nodes called "a", and the nested "g" goes with the first. With "b" already
    // removed, the bare root is left.
    EXPECT_TRUE(tool.removeNodes("a"));
    EXPECT_EQ(saved(tool), "<Configure name=\"r\" />\n");
    SafePointer<XmlConfigureNode> added(new XmlConfigureNode("n", 1));
    tool.addNode(added);
    EXPECT_EQ(saved(tool), "<Configure name=\"r\">\n\t<Configure name=\"n\" />\n</Configure>\n");
    // Empties the root but keeps it together with its name attribute, so the tool stays usable.
    tool.clear();
    EXPECT_EQ(saved(tool), "<Configure name=\"r\" />\n");
    // Nothing matches after the clear, and removing no node counts as failure.
    EXPECT_FALSE(tool.removeNodes("n"));
}

}  // namespace

// ---- One parse where a second could not differ ----

#include <cstdio>

#include "technic/xml/XmlDocument.h"

namespace {

// Everything a parse leaves observable in a document: the printed tree, the
// error state, the declared-encoding record and what a stream save writes
// (which includes the byte-order mark when the parse noted one).
struct DocumentState {
    std::string printed;
    int errorId;
    int errorRow;
    int errorCol;
    int declared;
    std::string savedBytes;

    // Compares each field, so a document with the same tree but another error position or declared
    // encoding counts as different.
    bool operator==(const DocumentState& o) const {
        return printed == o.printed && errorId == o.errorId && errorRow == o.errorRow && errorCol == o.errorCol &&
               declared == o.declared && savedBytes == o.savedBytes;
    }
};

// Lets a failed EXPECT_EQ print both states in readable form.
std::ostream& operator<<(std::ostream& out, const DocumentState& s) {
    return out << "error " << s.errorId << " at " << s.errorRow << ":" << s.errorCol << ", declared " << s.declared
               << ", printed [" << s.printed << "], saved [" << s.savedBytes << "]";
}

DocumentState stateOf(const KvXmlDocument& doc) {
    DocumentState s{"", doc.ErrorId(), doc.ErrorRow(), doc.ErrorCol(), doc.declaredEncoding(), ""};
    doc.PrintToString(s.printed);
    // If no temporary file can be had, savedBytes stays empty and the other fields still take part
    // in the comparison.
    FILE* f = std::tmpfile();
    if (f != nullptr) {
        doc.SaveFile(f);
        // A stream must be repositioned between writing and reading, and the read has to start at
        // the first byte to include a byte-order mark.
        std::rewind(f);
        char buffer[4096];
        // Takes at most 4096 bytes, which is ample for the short texts of the table.
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
        s.savedBytes.assign(buffer, n);
        std::fclose(f);
    }
    return s;
}

struct ParseCase {
    const char* label;
    std::string text;
    TiXmlEncoding chosen;
    bool skipsSecondParse;  // the common files must take the one-parse path
};

const std::string kBom = "\xEF\xBB\xBF";
// Holds a non-ASCII character as UTF-8 bytes and a numeric character reference, because such
// content can come out differently under another encoding. This and the mark above must be defined
// before the table that uses them, since initialisation follows the order in the file.
const std::string kBody = "<Configure name=\"HardwareConfig\">\n\t<Configure name=\"M\" v=\"caf\xC3\xA9 &#x20AC;\" />\n</Configure>\n";

// The second parse can be skipped when the first already settled on the chosen encoding. A mark
// settles on UTF-8 even if latin1 is named, and a declaration without an encoding does so too.
// Rows marked false either choose another encoding than the one named, lack a leading declaration,
// or have something in or before it that keeps the short path from being taken, such as a
// non-ASCII byte read before the encoding is known.
const ParseCase kParseCases[] = {
    {"utf8 declaration", std::string(kDeclaration) + kBody, TIXML_ENCODING_UTF8, true},
    {"utf8 declaration, CR LF", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Configure name=\"a\" />\r\n",
     TIXML_ENCODING_UTF8, true},
    {"leading blanks", "  \n\t" + std::string(kDeclaration) + kBody, TIXML_ENCODING_UTF8, true},
    {"no encoding named", "<?xml version=\"1.0\"?>" + kBody, TIXML_ENCODING_UTF8, true},
    {"byte-order mark", kBom + kDeclaration + kBody, TIXML_ENCODING_UTF8, true},
    {"byte-order mark, latin1 named", kBom + "<?xml version=\"1.0\" encoding=\"latin1\"?>" + kBody,
     TIXML_ENCODING_UTF8, true},
    {"latin1 named, legacy chosen", "<?xml version=\"1.0\" encoding=\"latin1\"?>" + kBody, TIXML_ENCODING_LEGACY,
     true},
    {"latin1 named, utf8 chosen", "<?xml version=\"1.0\" encoding=\"latin1\"?>" + kBody, TIXML_ENCODING_UTF8,
     false},
    {"utf8 named, legacy chosen", std::string(kDeclaration) + kBody, TIXML_ENCODING_LEGACY, false},
    {"byte-order mark, legacy chosen", kBom + kDeclaration + kBody, TIXML_ENCODING_LEGACY, false},
    {"no declaration", kBody, TIXML_ENCODING_UTF8, false},
    {"comment first", "<!-- \xC3\xA9 -->" + std::string(kDeclaration) + kBody, TIXML_ENCODING_UTF8, false},
    {"reference in the declaration", "<?xml version=\"1.&#x20AC;\" encoding=\"utf-8\"?>" + kBody,
     TIXML_ENCODING_UTF8, false},
    {"non-ASCII in the declaration", "<?xml version=\"1.\xC3\xA9\" encoding=\"utf-8\"?>" + kBody,
     TIXML_ENCODING_UTF8, false},
    {"value running past the first >", "<?xml version=\"1.0 > \xC3\xA9\" encoding=\"utf-8\"?>" + kBody,
     TIXML_ENCODING_UTF8, false},
    {"upper-case declaration", "<?XML version=\"1.0\" encoding=\"utf-8\"?>" + kBody, TIXML_ENCODING_UTF8, false},
};

class OneParse : public testing::TestWithParam<ParseCase> {};

// The one-parse path leaves the document exactly as the two parses do, and
// the tool answers the same.
TEST_P(OneParse, SameAsTwoParses) {
    const ParseCase& c = GetParam();

    // The reference: one parse that finds the encoding itself, then a second with the chosen one.
    // The second result is not checked here because the error state is part of the comparison
    // below.
    KvXmlDocument twice;
    const bool firstOk = twice.LoadMem(c.text.c_str(), TIXML_ENCODING_UNKNOWN);
    ASSERT_TRUE(firstOk) << c.label << ": " << twice.ErrorDesc();
    twice.LoadMem(c.text.c_str(), c.chosen);

    KvXmlDocument once;
    // The in-place load takes a string it may change, so it works on a copy. adoptAsParsedWith
    // then gets that same string as the load left it.
    std::string text = c.text;
    ASSERT_TRUE(once.LoadMemInPlace(text, TIXML_ENCODING_UNKNOWN));
    const bool skips = once.adoptAsParsedWith(text, c.chosen);
    EXPECT_EQ(skips, c.skipsSecondParse) << c.label;
    // After a refusal the document has had just the first parse, so it is compared with the
    // reference only when the second may be skipped.
    if (skips) {
        EXPECT_EQ(stateOf(once), stateOf(twice)) << c.label;
    }

    // The tool takes a number where the document takes a TinyXML constant: 1 stands for UTF-8 and
    // 2 for the legacy encoding.
    const int encoding = c.chosen == TIXML_ENCODING_UTF8 ? 1 : 2;
    MemXmlConfigureTool two;
    // loadRoot is not called when load fails, and loadThenLoadRoot must leave the tool in the same
    // state as this short-circuit.
    const bool twoOk = two.load(c.text, encoding) && two.loadRoot(c.text, encoding);
    MemXmlConfigureTool one;
    std::string oneText = c.text;
    EXPECT_EQ(one.loadThenLoadRoot(oneText, encoding), twoOk) << c.label;
    EXPECT_EQ(one.isUtf8(), two.isUtf8()) << c.label;
    EXPECT_EQ(saved(one), saved(two)) << c.label;
}

// The labels contain blanks and cannot serve as test names, so the tests are numbered and the
// label appears in the failure messages.
INSTANTIATE_TEST_SUITE_P(Texts, OneParse, testing::ValuesIn(kParseCases));

// Covers empty and unclosed text, a wrong root element and a root without a name. The last text is
// well formed, with a byte-order mark, so success is compared as well.
TEST(MemXmlConfigureTool, LoadThenLoadRootFailsAsTheTwoCalls) {
    const std::string texts[] = {"", "<Configure>", "<Config name=\"x\" />", "<Configure />", "\0<a/>",
                                 kBom + "<?xml version=\"1.0\"?><Configure name=\"x\"/>"};
    for (const std::string& t : texts) {
        for (int encoding : {1, 2}) {
            MemXmlConfigureTool two;
            const bool twoOk = two.load(t, encoding) && two.loadRoot(t, encoding);
            MemXmlConfigureTool one;
            std::string text = t;
            EXPECT_EQ(one.loadThenLoadRoot(text, encoding), twoOk) << t << " / " << encoding;
            Nodes a;
            Nodes b;
            // Equal results show that both tools agree on whether a root is bound, which the
            // boolean from loading does not tell.
            EXPECT_EQ(one.getNodes(a), two.getNodes(b)) << t;
            EXPECT_EQ(saved(one), saved(two)) << t;
        }
    }
}

// The copying form is the reference. The texts put carriage returns at the end, in runs and after
// a line feed, where a loop that looks ahead while it overwrites its own input could go astray.
TEST(XmlDocument, NormaliseInPlaceMatchesTheCopyingForm) {
    const char* texts[] = {"a\r\nb\rc\n\r\r\nd", "", "\r", "\n\r", "no breaks", "x\r\r\n\n"};
    for (const char* t : texts) {
        std::string copy;
        normaliseNewlines(t, copy);
        std::string inPlace = t;
        normaliseNewlinesInPlace(inPlace);
        EXPECT_EQ(inPlace, copy) << t;
    }
}

}  // namespace
