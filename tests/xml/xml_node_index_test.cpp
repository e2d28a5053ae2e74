#include "technic/xml/XmlNodeIndex.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "technic/xml/MemXmlConfigureTool.h"

namespace {

// Duplicate names, an item with a name among the nodes, an empty name, and
// an element without a name that hides everything after it.
const char kConfig[] =
    "<Configure name=\"HardwareConfig\">\n"
    "  <Configure name=\"Module\">\n"
    "    <ConfigItem name=\"early_item\" />\n"
    "    <Configure name=\"A\" id=\"1\" />\n"
    "    <Configure name=\"AB\" id=\"2\" />\n"
    "    <ConfigItem name=\"item\" />\n"
    "    <Configure name=\"A\" id=\"3\" />\n"
    "    <Configure name=\"\" id=\"4\" />\n"
    "    <Other name=\"other\" id=\"5\" />\n"
    "    <Configure id=\"6\" />\n"
    "    <Configure name=\"after_unnamed\" id=\"7\" />\n"
    "  </Configure>\n"
    "</Configure>\n";

struct Case {
    const char* name;
};

// The looked-up name is the case's name; ctest lists it rather than the
// struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.name << '"'; }

std::string lookedUpName(const testing::TestParamInfo<Case>& info) {
    return *info.param.name ? info.param.name : "empty_name";
}

class XmlNodeIndexTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ASSERT_TRUE(tool_.load(kConfig, 1));
        ASSERT_TRUE(tool_.loadRoot(kConfig, 1));
        ASSERT_TRUE(tool_.getNode("Module", modules_));
    }

    MemXmlConfigureTool tool_;
    SafePointer<XmlConfigureNode> modules_;
};

// The index answers exactly what the walk answers: found or not, and the
// same element.
TEST_P(XmlNodeIndexTest, AnswersAsTheWalk) {
    const std::string name = GetParam().name;
    XmlNodeIndex index(modules_);
    SafePointer<XmlConfigureNode> walked;
    SafePointer<XmlConfigureNode> indexed;
    const bool walkFound = modules_->getNode(name, walked);
    ASSERT_EQ(index.getNode(name, indexed), walkFound) << name;
    if (walkFound) {
        EXPECT_EQ(indexed->getElement(), walked->getElement()) << name;
        EXPECT_EQ(indexed->getEncoding(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, XmlNodeIndexTest,
                         testing::Values(Case{"A"}, Case{"AB"}, Case{"B"}, Case{"item"}, Case{"early_item"},
                                         Case{""}, Case{"other"}, Case{"after_unnamed"}, Case{"Module"}),
                         lookedUpName);

TEST(XmlNodeIndex, FoundNameGivesTheFirstOfItsNameAndMissLeavesTheHandle) {
    MemXmlConfigureTool tool;
    ASSERT_TRUE(tool.load(kConfig, 1));
    ASSERT_TRUE(tool.loadRoot(kConfig, 1));
    SafePointer<XmlConfigureNode> modules;
    ASSERT_TRUE(tool.getNode("Module", modules));
    XmlNodeIndex index(modules);
    EXPECT_TRUE(index.covers(modules));

    SafePointer<XmlConfigureNode> entry;
    ASSERT_TRUE(index.getNode("A", entry));
    std::string id;
    ASSERT_TRUE(entry->getAttribute("id", id));
    EXPECT_EQ(id, "1");
    EXPECT_FALSE(index.getNode("after_unnamed", entry));
    ASSERT_TRUE(entry->getAttribute("id", id));
    EXPECT_EQ(id, "1");  // unchanged by the miss

    EXPECT_FALSE(index.covers(entry));
}

}  // namespace
