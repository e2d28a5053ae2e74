/*
 * Checks MemXmlConfigureTool mostly by comparing the whole saved text, so a change in spacing,
 * line ends or declaration fails here too. The tool keeps a document and, apart from it, a root
 * binding. load fills the document; create or loadRoot binds the root that the node operations
 * work on. Tests that need nodes from text therefore call load first and then loadRoot with the
 * same text.
 */
#include "technic/MemXmlConfigureTool.h"
#include "tests/support/ConfigText.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

namespace {

typedef std::vector<SafePointer<XmlConfigureNode> > Nodes;

using configtext::kDeclaration;

// The starting text shows that a save really replaced the string, which matters where the expected
// result is empty. A failed save is reported but does not stop the test.
std::string saved(MemXmlConfigureTool& tool) {
    std::string text = "unset";
    EXPECT_TRUE(tool.saveToString(text));
    return text;
}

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

// create does not reset the document: a second call adds another declaration and another root
// behind the first pair.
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

// loaded and rooted are the results of load and loadRoot, utf8 is what isUtf8 gives between the
// two calls, and saved is the text after both.
struct LoadCase {
    const char* file;
    int line;
    const char* name;
    std::string text;
    int encoding;
    bool loaded;
    bool rooted;
    bool utf8;
    std::string saved;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class MemLoad : public ::testing::TestWithParam<LoadCase> {};

// The save is compared even where load or loadRoot fails, because a failed parse can leave content
// behind: the unclosed <Configure name="a"> is still saved as an empty element.
TEST_P(MemLoad, LoadThenLoadRootThenSave) {
    const LoadCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.name);
    MemXmlConfigureTool tool;
    EXPECT_EQ(tool.load(c.text, c.encoding), c.loaded);
    EXPECT_EQ(tool.isUtf8(), c.utf8);
    EXPECT_EQ(tool.loadRoot(c.text, c.encoding), c.rooted);
    EXPECT_EQ(saved(tool), c.saved);
}

// utf8 is true just for the row whose declaration names UTF-8; a byte order mark or an absent
// declaration gives false. It says nothing about the output: the latin1 row has false, yet its
// declaration is saved as utf-8. The row with a comment first and encoding 2 keeps latin1 in the
// saved text.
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

// The row name becomes part of the test name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MemLoad, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// A false result from loadRoot does not mean that no root is bound. The top element here is
// Config, which fails the check, yet getNodes afterwards lists its child "a".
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
    tool.addNode(node);
    tool.clear();
    EXPECT_TRUE(nodes.empty());
    // addNode returns nothing to check, so the missing parent is the proof that the node was not
    // linked in anywhere.
    EXPECT_EQ(node->getElement()->Parent(), nullptr);
    EXPECT_EQ(saved(tool), "");
    EXPECT_FALSE(tool.isUtf8());

    // A load alone binds no root either.
    ASSERT_TRUE(tool.load("<Configure name=\"r\"><Configure name=\"x\"/></Configure>", 1));
    // "x" is a child of the loaded top element and would be found if load had bound it.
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
    // "g" sits inside the first "a", one level below the root's children, so the lookup does not
    // reach it.
    EXPECT_FALSE(tool.getNode("g", node));
    ASSERT_TRUE(tool.getNode("b", node));
    Nodes nodes;
    EXPECT_TRUE(tool.getNodes("a", nodes));
    EXPECT_EQ(nodes.size(), 2u);
    EXPECT_TRUE(tool.removeNode(node));
    // Both "a" nodes go in one call, and "g" goes with its parent. With "b" removed just before,
    // the root is saved without children.
    EXPECT_TRUE(tool.removeNodes("a"));
    EXPECT_EQ(saved(tool), "<Configure name=\"r\" />\n");
    SafePointer<XmlConfigureNode> added(new XmlConfigureNode("n", 1));
    tool.addNode(added);
    EXPECT_EQ(saved(tool), "<Configure name=\"r\">\n\t<Configure name=\"n\" />\n</Configure>\n");
    // clear empties the root but keeps the element, its name and the binding.
    tool.clear();
    EXPECT_EQ(saved(tool), "<Configure name=\"r\" />\n");
    // With no match left, removeNodes returns false even though a root is bound.
    EXPECT_FALSE(tool.removeNodes("n"));
}

}  // namespace
