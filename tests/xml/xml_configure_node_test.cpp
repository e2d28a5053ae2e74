/*
 * Builds small XML documents in memory and checks how XmlConfigureNode, with XmlConfigureItem
 * beside it, finds, adds, removes, copies and frees the elements under a TinyXML root. NodeTree
 * owns each document: a test parses the children, checks ok(), works through root() and usually
 * compares print() with the exact expected text. Child lookup and removal by name run from tables,
 * where one shared test body handles each row. The remaining tests cover what a table row can't
 * show: handle ownership, appending to filled vectors, refused additions and attribute round
 * trips.
 */
#include "technic/xml/XmlConfigureNode.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "technic/memory/TrackedAlloc.h"
#include "technic/xml/XmlConfigureItem.h"
#include "technic/xml/XmlDocument.h"

namespace {

typedef std::vector<SafePointer<XmlConfigureNode> > Nodes;
typedef std::vector<SafePointer<XmlConfigureItem> > Items;

// "<element name>:<name attribute>" or "<element name>:-".
std::string describe(TiXmlElement* element) {
    // Attribute returns null when the attribute is absent, so a missing name gives "Configure:-"
    // while an empty one gives "Configure:". The two must stay distinct because the scan treats
    // them differently.
    const char* name = element->Attribute("name");
    return element->ValueStr() + ":" + (name != nullptr ? name : "-");
}

std::vector<std::string> describeNodes(Nodes& nodes) {
    std::vector<std::string> out;
    for (SafePointer<XmlConfigureNode>& n : nodes) {
        out.push_back(describe(n->getElement()));
    }
    return out;
}

std::vector<std::string> describeItems(Items& items) {
    std::vector<std::string> out;
    for (SafePointer<XmlConfigureItem>& i : items) {
        out.push_back(describe(i->getElement()));
    }
    return out;
}

// A document "<Configure name="root">children</Configure>" and a node for
// its root.
class NodeTree {
public:
    // The children are spliced into the markup unescaped, so they must already be valid XML. An
    // empty string gives a root without children.
    explicit NodeTree(const std::string& children) {
        // A constructor can't use the fatal ASSERT macros, so the parse result is kept for the
        // test to assert through ok() before it calls root().
        ok_ = doc_.LoadMem(("<Configure name=\"root\">" + children + "</Configure>").c_str(), TIXML_ENCODING_UTF8);
    }
    bool ok() const { return ok_; }
    // Gives a fresh wrapper by value on each call. Tests call it repeatedly on temporaries and
    // still see earlier edits, because every wrapper refers to the root element held by doc_.
    XmlConfigureNode root() { return XmlConfigureNode(doc_.RootElement(), TIXML_ENCODING_UTF8); }
    // Expected strings must follow TinyXML's printer exactly: one tab per level, a space before
    // "/>" and a newline after each element, including the last.
    std::string print() {
        std::string out;
        doc_.PrintToString(out);
        return out;
    }

private:
    // Owns the elements that the wrappers point into, so a NodeTree has to outlive any use of
    // handles taken from it.
    KvXmlDocument doc_;
    bool ok_;
};

// ---------------------------------------------------------------------------
// The child scan.

enum ScanOp { GetNode, GetNodes, GetNodesByName, GetItems };

struct ScanCase {
    // File and line of the table row. The test body is shared, so a failed check would otherwise
    // point at the same place for every row.
    const char* file;
    int line;
    const char* name;
    const char* children;
    ScanOp op;
    // Read for GetNode and GetNodesByName only; rows for the other two operations pass "".
    const char* argument;
    bool result;
    std::vector<std::string> found;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class NodeScan : public ::testing::TestWithParam<ScanCase> {};

// A scan starts at the first child with the wanted tag, then takes in later sibling elements
// whatever their tag. In kOthers, getNodes skips "o", which precedes the first Configure, but
// returns "p", an Other that follows it.
TEST_P(NodeScan, VisitsFromFirstOfKindThroughAllSiblings) {
    const ScanCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.name);
    NodeTree tree(c.children);
    ASSERT_TRUE(tree.ok());
    XmlConfigureNode root = tree.root();
    std::vector<std::string> found;
    bool result = false;
    switch (c.op) {
        case GetNode: {
            SafePointer<XmlConfigureNode> node;
            result = root.getNode(c.argument, node);
            // The handle starts out empty and a failed getNode doesn't fill it, so it may be
            // dereferenced only on success.
            if (result) {
                found.push_back(describe(node->getElement()));
            }
            break;
        }
        case GetNodes: {
            Nodes nodes;
            result = root.getNodes(nodes);
            // Collected even when the call returns false, so a call that reports failure but still
            // appends something fails the comparison below.
            found = describeNodes(nodes);
            break;
        }
        case GetNodesByName: {
            Nodes nodes;
            result = root.getNodes(c.argument, nodes);
            found = describeNodes(nodes);
            break;
        }
        case GetItems: {
            Items items;
            result = root.getItems(items);
            found = describeItems(items);
            break;
        }
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(found, c.found);
}

// The nameless element in the middle separates the lookups: getNode("b") gives up there and fails,
// while both forms of getNodes step over it and reach b.
const char kNameless[] = "<Configure name=\"a\"/><Configure/><Configure name=\"b\"/>";
// The item has no name, yet getItems returns it, so a name isn't required there. It also returns
// the Configure behind it, whereas getNodes starts at that Configure and misses the item.
const char kItemThenNode[] = "<ConfigItem id=\"x\"/><Configure name=\"c\"/>";
// The reverse order: getNodes starts at c and picks up the item as well, because the item has a
// name. getItems starts at the item and never sees c.
const char kNodeThenItem[] = "<Configure name=\"c\"/><ConfigItem name=\"x\"/>";
// Names that start with a, end with it, hold it in the middle and are held
// in it (the empty name), all ahead of the node named a itself.
const char kNearNames[] =
    "<Configure name=\"ab\"/><Configure name=\"ba\"/><Configure name=\"bab\"/><Configure name=\"\"/>"
    "<Configure name=\"a\"/>";
// Text and a comment sit between the elements to show that the scan passes over them. The nameless
// Other ends a getNode search just as a nameless Configure does.
const char kOthers[] =
    "<Other name=\"o\"/>text<Configure name=\"a\"/><!--c--><Other name=\"p\"/><Other/><Configure name=\"a\" n=\"2\"/>";

// In the order found, each row lists exactly what the call must return. A false result goes with
// an empty list, and two elements of the same name appear twice.
const ScanCase kScanCases[] = {
    {__FILE__, __LINE__, "NamelessStopsGetNode", kNameless, GetNode, "b", false, {}},
    {__FILE__, __LINE__, "GetNodeBeforeNameless", kNameless, GetNode, "a", true, {"Configure:a"}},
    {__FILE__, __LINE__, "GetNodesByNameSkipsNameless", kNameless, GetNodesByName, "b", true, {"Configure:b"}},
    {__FILE__, __LINE__, "GetNodesSkipsNameless", kNameless, GetNodes, "", true, {"Configure:a", "Configure:b"}},
    {__FILE__, __LINE__, "ItemsIncludeFollowingNode", kItemThenNode, GetItems, "", true,
     {"ConfigItem:-", "Configure:c"}},
    {__FILE__, __LINE__, "NodesAfterItem", kItemThenNode, GetNodes, "", true, {"Configure:c"}},
    {__FILE__, __LINE__, "NodesIncludeFollowingNamedItem", kNodeThenItem, GetNodes, "", true,
     {"Configure:c", "ConfigItem:x"}},
    {__FILE__, __LINE__, "GetNodeFindsFollowingNamedItem", kNodeThenItem, GetNode, "x", true, {"ConfigItem:x"}},
    {__FILE__, __LINE__, "ItemsAfterNode", kNodeThenItem, GetItems, "", true, {"ConfigItem:x"}},
    {__FILE__, __LINE__, "ScanStartsAtFirstConfigure", kOthers, GetNodes, "", true,
     {"Configure:a", "Other:p", "Configure:a"}},
    {__FILE__, __LINE__, "GetNodeStopsAtNamelessOther", kOthers, GetNode, "zz", false, {}},
    {__FILE__, __LINE__, "GetNodesByNameBothDuplicates", kOthers, GetNodesByName, "a", true,
     {"Configure:a", "Configure:a"}},
    {__FILE__, __LINE__, "NoConfigureChild", "<ConfigItem name=\"a\"/>", GetNodes, "", false, {}},
    {__FILE__, __LINE__, "NoConfigureChildGetNode", "<ConfigItem name=\"a\"/>", GetNode, "a", false, {}},
    {__FILE__, __LINE__, "NoItemChild", "<Configure name=\"a\"/>", GetItems, "", false, {}},
    {__FILE__, __LINE__, "NoMatch", kNameless, GetNodesByName, "zz", false, {}},
    {__FILE__, __LINE__, "ChildrenOnly", "<Configure name=\"a\"><Configure name=\"g\"/></Configure>", GetNode, "g",
     false, {}},
    {__FILE__, __LINE__, "NamesExact", "<Configure name=\"Ab\"/><Configure name=\" ab\"/>", GetNode, "ab", false,
     {}},
    {__FILE__, __LINE__, "GetNodeWholeName", kNearNames, GetNode, "a", true, {"Configure:a"}},
    {__FILE__, __LINE__, "GetNodesByNameWholeName", kNearNames, GetNodesByName, "a", true, {"Configure:a"}},
};

// GoogleTest builds the test name from this string, so row names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, NodeScan, ::testing::ValuesIn(kScanCases),
                         [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

TEST(XmlConfigureNode, GetNodeGivesFirstOfDuplicatesAndLeavesHandleOnFailure) {
    NodeTree tree("<Configure name=\"a\" n=\"1\"/><Configure name=\"a\" n=\"2\"/>");
    ASSERT_TRUE(tree.ok());
    SafePointer<XmlConfigureNode> node;
    ASSERT_TRUE(tree.root().getNode("a", node));
    int n = 0;
    EXPECT_TRUE(node->getAttribute("n", n));
    EXPECT_EQ(n, 1);
    // A failed lookup must not reset the handle: the reads after it still reach the element with
    // n="1".
    EXPECT_FALSE(tree.root().getNode("missing", node));
    EXPECT_TRUE(node->getAttribute("n", n));
    EXPECT_EQ(n, 1);
}

TEST(XmlConfigureNode, VectorsAreAppendedTo) {
    NodeTree tree("<Configure name=\"a\"><ConfigItem id=\"1\"/></Configure><Configure name=\"b\"/>");
    ASSERT_TRUE(tree.ok());
    Nodes nodes;
    ASSERT_TRUE(tree.root().getNodes("b", nodes));
    ASSERT_TRUE(tree.root().getNodes(nodes));
    // The first call appended b, and the second added a and b behind it. Nothing is cleared and
    // nothing is deduplicated, so b is held twice.
    EXPECT_EQ(describeNodes(nodes), (std::vector<std::string>{"Configure:b", "Configure:a", "Configure:b"}));
    Items items;
    // Index 1 is a, since b came first. Reading its single item twice gives two handles to the
    // same element, hence a size of 2.
    ASSERT_TRUE(nodes[1]->getItems(items));
    ASSERT_TRUE(nodes[1]->getItems(items));
    EXPECT_EQ(items.size(), 2u);
}

// The result says what this call found, not what the vector holds.
TEST(XmlConfigureNode, ResultsReportOnlyThisCallsFinds) {
    NodeTree tree("<Configure name=\"a\"><ConfigItem id=\"1\"/></Configure><Configure name=\"b\"/>");
    ASSERT_TRUE(tree.ok());
    Nodes nodes;
    ASSERT_TRUE(tree.root().getNodes(nodes));
    EXPECT_FALSE(tree.root().getNodes("missing", nodes));
    // nodes[1] is b, which has no children. The vector already holds two entries, so a result
    // taken from its size would wrongly be true.
    EXPECT_FALSE(nodes[1]->getNodes(nodes));
    EXPECT_EQ(describeNodes(nodes), (std::vector<std::string>{"Configure:a", "Configure:b"}));
    Items items;
    ASSERT_TRUE(nodes[0]->getItems(items));
    EXPECT_FALSE(nodes[1]->getItems(items));
    EXPECT_EQ(items.size(), 1u);
}

TEST(XmlConfigureNode, GetName) {
    NodeTree tree("<Configure name=\"a\"/><Configure/>");
    ASSERT_TRUE(tree.ok());
    std::string name = "keep";
    EXPECT_TRUE(tree.root().getName(name));
    EXPECT_EQ(name, "root");
    // The second child has no name, so getNodes would skip it; it is reached through TinyXML
    // directly and wrapped by hand.
    XmlConfigureNode nameless(tree.root().getElement()->FirstChildElement()->NextSiblingElement(), 1);
    EXPECT_FALSE(nameless.getName(name));
    // A failed getName leaves the string as it was, unlike the numeric getAttribute, which writes
    // 0 for a missing attribute.
    EXPECT_EQ(name, "root");
}

// ---------------------------------------------------------------------------
// removeNodes, removeNode, clear.

struct RemoveCase {
    const char* file;
    int line;
    const char* name;
    const char* children;
    const char* remove;
    // True means the scan had a Configure to start from, not that something was deleted: removing
    // "zz" beside a returns true, but a root holding only a ConfigItem returns false.
    bool result;
    const char* printed;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

class NodeRemoveNodes : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(NodeRemoveNodes, DeletesScannedMatches) {
    const RemoveCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.name);
    NodeTree tree(c.children);
    ASSERT_TRUE(tree.ok());
    // The wrapper is a temporary, but the deletion happens in the document, so the print that
    // follows shows it.
    EXPECT_EQ(tree.root().removeNodes(c.remove), c.result);
    EXPECT_EQ(tree.print(), c.printed);
}

// Adjacent duplicates check that the scan moves on correctly after deleting the element it stood
// on. In FollowingItemsOfThatNameToo, the first x survives because it precedes the first
// Configure, the second x is deleted, and the comment stays.
const RemoveCase kRemoveCases[] = {
    {__FILE__, __LINE__, "BothDuplicates", "<Configure name=\"a\"/><Configure name=\"b\"/><Configure name=\"a\"/>",
     "a", true, "<Configure name=\"root\">\n\t<Configure name=\"b\" />\n</Configure>\n"},
    {__FILE__, __LINE__, "AdjacentDuplicates", "<Configure name=\"a\"/><Configure name=\"a\"/><Configure name=\"b\"/>",
     "a", true, "<Configure name=\"root\">\n\t<Configure name=\"b\" />\n</Configure>\n"},
    {__FILE__, __LINE__, "NoMatchUnchanged", "<Configure name=\"a\"/>", "zz", true,
     "<Configure name=\"root\">\n\t<Configure name=\"a\" />\n</Configure>\n"},
    {__FILE__, __LINE__, "NoConfigureChild", "<ConfigItem name=\"a\"/>", "a", false,
     "<Configure name=\"root\">\n\t<ConfigItem name=\"a\" />\n</Configure>\n"},
    {__FILE__, __LINE__, "FollowingItemsOfThatNameToo",
     "<ConfigItem name=\"x\"/><Configure name=\"a\"/><ConfigItem name=\"x\"/><!--c-->", "x", true,
     "<Configure name=\"root\">\n\t<ConfigItem name=\"x\" />\n\t<Configure name=\"a\" />\n\t<!--c-->\n</Configure>\n"},
    {__FILE__, __LINE__, "WholeNameOnly", kNearNames, "a", true,
     "<Configure name=\"root\">\n\t<Configure name=\"ab\" />\n\t<Configure name=\"ba\" />\n"
     "\t<Configure name=\"bab\" />\n\t<Configure name=\"\" />\n</Configure>\n"},
    {__FILE__, __LINE__, "WithSubtree", "<Configure name=\"a\"><Configure name=\"g\"/></Configure>", "a", true,
     "<Configure name=\"root\" />\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, NodeRemoveNodes, ::testing::ValuesIn(kRemoveCases),
                         [](const ::testing::TestParamInfo<RemoveCase>& info) { return std::string(info.param.name); });

// The result says nothing about whether an element was removed, so each call is judged by the
// printed tree instead.
TEST(XmlConfigureNode, RemoveNodeDeletesChildOnlyAndAlwaysSucceeds) {
    NodeTree tree("<Configure name=\"a\"><Configure name=\"g\"/></Configure><Configure name=\"b\"/>");
    ASSERT_TRUE(tree.ok());
    SafePointer<XmlConfigureNode> a;
    SafePointer<XmlConfigureNode> g;
    ASSERT_TRUE(tree.root().getNode("a", a));
    ASSERT_TRUE(a->getNode("g", g));
    EXPECT_TRUE(tree.root().removeNode(g));  // a grandchild: left alone
    SafePointer<XmlConfigureNode> loose(new XmlConfigureNode("f", 1));
    EXPECT_TRUE(tree.root().removeNode(loose));  // in no tree: left alone
    EXPECT_EQ(tree.print(),
              "<Configure name=\"root\">\n\t<Configure name=\"a\">\n\t\t<Configure name=\"g\" />\n\t</Configure>\n"
              "\t<Configure name=\"b\" />\n</Configure>\n");
    // Deleting a takes its child g along, so the handle g must not be used from here on.
    EXPECT_TRUE(tree.root().removeNode(a));
    EXPECT_EQ(tree.print(), "<Configure name=\"root\">\n\t<Configure name=\"b\" />\n</Configure>\n");
}

// Text and comments go as well as elements, but the root keeps its own attributes: name="root" is
// still printed.
TEST(XmlConfigureNode, ClearDeletesEveryChildKind) {
    NodeTree tree("text<Configure name=\"a\"/><!--c--><ConfigItem/><Other/>");
    ASSERT_TRUE(tree.ok());
    tree.root().clear();
    EXPECT_EQ(tree.print(), "<Configure name=\"root\" />\n");
}

// ---------------------------------------------------------------------------
// addNode, addItem, constructors.

TEST(XmlConfigureNode, AddNodeOfNewNodeLinksLastAndIsFound) {
    NodeTree tree("<Configure name=\"a\"/>");
    ASSERT_TRUE(tree.ok());
    SafePointer<XmlConfigureNode> x(new XmlConfigureNode("x", 1));
    // Set before the node joins the tree, to show that attributes given to a free element are
    // printed once it is linked.
    ASSERT_TRUE(x->setAttribute("k", 5));
    XmlConfigureNode root = tree.root();
    EXPECT_TRUE(root.addNode(x));
    EXPECT_EQ(tree.print(),
              "<Configure name=\"root\">\n\t<Configure name=\"a\" />\n\t<Configure name=\"x\" k=\"5\" />\n</Configure>\n");
    SafePointer<XmlConfigureNode> found;
    ASSERT_TRUE(root.getNode("x", found));
    // Equal addresses prove that addNode links the very element the handle holds, not a copy, so
    // later changes through x would reach the tree.
    EXPECT_EQ(found->getElement(), x->getElement());
    // Once in the tree it cannot be added again.
    EXPECT_FALSE(root.addNode(x));
}

TEST(XmlConfigureNode, AddNodeOfElementInATreeFailsAndChangesNothing) {
    NodeTree other("<Configure name=\"o\"/>");
    NodeTree tree("<Configure name=\"a\"/>");
    ASSERT_TRUE(other.ok() && tree.ok());
    Nodes nodes;
    ASSERT_TRUE(other.root().getNodes(nodes));
    // nodes[0] wraps an element that still hangs in the other document. Linking it here too would
    // leave two trees holding one element, so the call must fail and both prints must stay the
    // same.
    EXPECT_FALSE(tree.root().addNode(nodes[0]));
    EXPECT_EQ(tree.print(), "<Configure name=\"root\">\n\t<Configure name=\"a\" />\n</Configure>\n");
    EXPECT_EQ(other.print(), "<Configure name=\"root\">\n\t<Configure name=\"o\" />\n</Configure>\n");
}

// When child tries to take top, top has no parent, so a check for already linked elements alone
// would let it through. The refusal has to come from top being an ancestor of child, or the node
// itself in the first call.
TEST(XmlConfigureNode, AddNodeRefusesCycles) {
    SafePointer<XmlConfigureNode> top(new XmlConfigureNode("top", 1));
    SafePointer<XmlConfigureNode> child(new XmlConfigureNode("child", 1));
    EXPECT_FALSE(top->addNode(top));
    ASSERT_TRUE(top->addNode(child));
    EXPECT_FALSE(child->addNode(top));
    Nodes nodes;
    EXPECT_TRUE(top->getNodes(nodes));
    EXPECT_EQ(describeNodes(nodes), std::vector<std::string>{"Configure:child"});
}

TEST(XmlConfigureNode, AddItemPrintsOneLevelDeeper) {
    NodeTree tree("<Configure name=\"a\"/>");
    ASSERT_TRUE(tree.ok());
    SafePointer<XmlConfigureNode> a;
    ASSERT_TRUE(tree.root().getNode("a", a));
    SafePointer<XmlConfigureItem> item(new XmlConfigureItem(1));
    EXPECT_TRUE(a->addItem(item));
    EXPECT_EQ(tree.print(),
              "<Configure name=\"root\">\n\t<Configure name=\"a\">\n\t\t<ConfigItem />\n\t</Configure>\n</Configure>\n");
    // Set after the item was added: the handle still refers to the linked element, so the new
    // attribute shows up in the tree's print.
    ASSERT_TRUE(item->setAttribute("moduleName", "VRD5200 rev A"));
    std::string text;
    EXPECT_TRUE(item->getAttribute("moduleName", text));
    EXPECT_EQ(text, "VRD5200 rev A");
    EXPECT_EQ(tree.print(),
              "<Configure name=\"root\">\n\t<Configure name=\"a\">\n\t\t<ConfigItem moduleName=\"VRD5200 rev A\" />\n"
              "\t</Configure>\n</Configure>\n");
    Items items;
    ASSERT_TRUE(a->getItems(items));
    // items.back() is a new handle, but its element already sits under a, so the refusal depends
    // on the element and not on which handle is passed.
    EXPECT_FALSE(tree.root().addItem(items.back()));
}

// The allocation history keeps the addresses of the last 100 tracked
// allocations, which would hide a leaked element from the leak checker.
void flushAllocationHistory() {
    for (int i = 0; i < memhistory::kRecordCount; ++i) {
        // The file and line arguments select the tracked form of new[]. Each round records one
        // address and frees the block at once, so kRecordCount rounds push out all older records.
        delete[] new (__FILE__, __LINE__) char[1];
    }
}

TEST(XmlConfigureNode, HandlesOutliveNothingTheyDoNotOwn) {
    // Dropping every handle keeps what a tree holds and frees what nobody
    // added (the sanitizer build checks the leak and the double free).
    NodeTree tree("");
    ASSERT_TRUE(tree.ok());
    {
        SafePointer<XmlConfigureNode> added(new XmlConfigureNode("added", 1));
        SafePointer<XmlConfigureItem> item(new XmlConfigureItem(1));
        SafePointer<XmlConfigureNode> neverAdded(new XmlConfigureNode("never", 1));
        SafePointer<XmlConfigureItem> itemNeverAdded(new XmlConfigureItem(1));
        // The item's element now belongs to neverAdded's. Locals are destroyed in reverse order,
        // so the item handle goes first and must leave the element alone; it is freed once, with
        // its parent.
        ASSERT_TRUE(neverAdded->addItem(itemNeverAdded));
        ASSERT_TRUE(added->addItem(item));
        XmlConfigureNode root = tree.root();
        ASSERT_TRUE(root.addNode(added));
        SafePointer<XmlConfigureNode> removed(new XmlConfigureNode("removed", 1));
        ASSERT_TRUE(root.addNode(removed));
        // Deletes the element while the handle removed is still alive, so that handle must not
        // free it a second time when the block ends.
        ASSERT_TRUE(root.removeNode(removed));
    }
    // Has to run after the block has dropped its handles; otherwise a leaked element's address
    // could remain in the history and count as still reachable.
    flushAllocationHistory();
    EXPECT_EQ(tree.print(), "<Configure name=\"root\">\n\t<Configure name=\"added\">\n\t\t<ConfigItem />\n"
                            "\t</Configure>\n</Configure>\n");
}

TEST(XmlConfigureNode, CopyIsIndependentOfOriginal) {
    NodeTree tree("<Configure name=\"a\" k=\"1\"><ConfigItem v=\"x\"/></Configure>");
    ASSERT_TRUE(tree.ok());
    SafePointer<XmlConfigureNode> a;
    ASSERT_TRUE(tree.root().getNode("a", a));
    const std::string before = tree.print();

    // operator-> yields the raw pointer, so this calls the copy constructor of the node itself.
    // Copying the SafePointer would only give another handle to the same node.
    SafePointer<XmlConfigureNode> copy(new XmlConfigureNode(*a.operator->()));
    ASSERT_NE(copy->getElement(), a->getElement());
    ASSERT_TRUE(copy->setAttribute("k", 2));
    // Changing k and emptying the copy would alter a as well if the two shared an element or
    // children; the unchanged print rules that out.
    copy->clear();
    Items items;
    EXPECT_TRUE(a->getItems(items));
    EXPECT_EQ(tree.print(), before);

    // The copy is a free element: it can be added, with its own content.
    SafePointer<XmlConfigureNode> deep(new XmlConfigureNode(*a.operator->(), 2));
    // Renamed before it is added so that the print tells it from a. The k="1" and the nested item
    // come from the copy.
    ASSERT_TRUE(deep->setAttribute("name", "b"));
    ASSERT_TRUE(tree.root().addNode(deep));
    EXPECT_EQ(tree.print(),
              "<Configure name=\"root\">\n\t<Configure name=\"a\" k=\"1\">\n\t\t<ConfigItem v=\"x\" />\n\t</Configure>\n"
              "\t<Configure name=\"b\" k=\"1\">\n\t\t<ConfigItem v=\"x\" />\n\t</Configure>\n</Configure>\n");
}

TEST(XmlConfigureNode, AttributeAccessorsForwardResults) {
    SafePointer<XmlConfigureNode> node(new XmlConfigureNode("n", 1));
    EXPECT_TRUE(node->setAttribute("s", std::string("text")));
    // The largest 64-bit unsigned value, 2^64 - 1. It would not survive a detour through a signed
    // or 32-bit type, so it checks both writing and reading.
    EXPECT_TRUE(node->setAttribute("u", 18446744073709551615ULL));
    EXPECT_TRUE(node->setAttribute("b", true));
    EXPECT_TRUE(node->setAttribute("d", 0.5));
    EXPECT_TRUE(node->setAttribute("i", -3));
    TiXmlPrinter printer;
    node->getElement()->Accept(&printer);
    // Attributes print in the order they were set, with name first from the constructor. A double
    // is written with six decimals, so 0.5 becomes "0.500000".
    EXPECT_EQ(printer.Str(),
              "<Configure name=\"n\" s=\"text\" u=\"18446744073709551615\" b=\"true\" d=\"0.500000\" i=\"-3\" />\n");
    std::string s;
    unsigned long long u = 0;
    bool b = false;
    double d = 0;
    int i = 7;
    EXPECT_TRUE(node->getAttribute("s", s));
    EXPECT_TRUE(node->getAttribute("u", u));
    EXPECT_TRUE(node->getAttribute("b", b));
    EXPECT_TRUE(node->getAttribute("d", d));
    EXPECT_TRUE(node->getAttribute("i", i));
    EXPECT_EQ(s, "text");
    EXPECT_EQ(u, 18446744073709551615ULL);
    EXPECT_TRUE(b);
    EXPECT_EQ(d, 0.5);
    EXPECT_EQ(i, -3);
    EXPECT_FALSE(node->getAttribute("missing", i));
    // A missing attribute returns false and also overwrites the variable: i held -3 and is now 0.
    // Callers can't preload a default and expect it to survive.
    EXPECT_EQ(i, 0);

    SafePointer<XmlConfigureItem> item(new XmlConfigureItem(1));
    // Any nonzero value would do; it shows that the 0 below was written by the failed call on the
    // item.
    i = 9;
    EXPECT_FALSE(item->getAttribute("missing", i));
    EXPECT_EQ(i, 0);
    EXPECT_TRUE(item->setAttribute("u", 1ULL));
    EXPECT_TRUE(item->setAttribute("b", false));
    EXPECT_TRUE(item->setAttribute("d", 2.0));
    EXPECT_TRUE(item->setAttribute("i", 4));
    // A string literal converts to bool in preference to std::string, so reading back "t" also
    // shows that literals aren't taken by the bool overload.
    EXPECT_TRUE(item->setAttribute("c", "t"));
    EXPECT_TRUE(item->getAttribute("u", u));
    EXPECT_TRUE(item->getAttribute("b", b));
    EXPECT_TRUE(item->getAttribute("d", d));
    EXPECT_TRUE(item->getAttribute("i", i));
    EXPECT_TRUE(item->getAttribute("c", s));
    EXPECT_EQ(u, 1u);
    EXPECT_FALSE(b);
    EXPECT_EQ(d, 2.0);
    EXPECT_EQ(i, 4);
    EXPECT_EQ(s, "t");
}

}  // namespace
