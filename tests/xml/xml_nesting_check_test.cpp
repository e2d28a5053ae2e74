// The nesting depth that the library's parse would reach, measured before
// the parse: exact where the parse runs, never fooled by quotes, comments,
// CDATA or multi-byte characters that hide or reveal elements.
#include "technic/xml/XmlNestingCheck.h"
#include "technic/xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TreeDepth.h"

namespace {

std::string nested(int levels, const std::string& inner = "") {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "<a>";
    text += inner;
    for (int i = 0; i < levels; ++i) text += "</a>";
    return text;
}

// The text followed by the NUL bytes that every parsed text gets.
int depth(const std::string& text, TiXmlEncoding encoding = TIXML_ENCODING_UTF8, int limit = 256) {
    std::string padded = text;
    padded.append(8, '\0');
    return xmlParseDepth(padded.c_str(), encoding, limit);
}

struct Case {
    const char* name;
    std::string text;
    TiXmlEncoding encoding;
    int depth;
};

const Case kCases[] = {
    {"empty text", "", TIXML_ENCODING_UTF8, 0},
    {"declaration only", "<?xml version=\"1.0\" ?>", TIXML_ENCODING_UNKNOWN, 0},
    {"one empty element", "<a/>", TIXML_ENCODING_UTF8, 1},
    {"siblings do not add up", "<r><a/><b/><c></c></r>", TIXML_ENCODING_UTF8, 2},
    {"configuration shape",
     "<?xml version=\"1.0\"?><Configure name=\"H\"><Configure name=\"M\"><Configure name=\"G\">"
     "<ConfigItem moduleName=\"V\"/></Configure></Configure></Configure>",
     TIXML_ENCODING_UTF8, 4},
    {"quoted '>' and '/>' inside a tag", "<a x='>' y=\"/>\"><b/></a>", TIXML_ENCODING_UTF8, 2},
    {"end tags in a comment do not close", "<a><!-- </a></a> --><b><c/></b></a>", TIXML_ENCODING_UTF8, 3},
    {"elements in a comment do not open", "<a><!-- <b><b><b> --></a>", TIXML_ENCODING_UTF8, 1},
    {"elements in CDATA do not open", "<a><![CDATA[<b><b><b>]]></a>", TIXML_ENCODING_UTF8, 1},
    {"unclosed comment ends the parse", "<a><!-- <b><b>", TIXML_ENCODING_UTF8, 1},
    {"a parse error stops the count", "<a><b x=y\"><c><d/></c></b></a>", TIXML_ENCODING_UTF8, 2},
    // A UTF-8 lead byte swallows what follows: here the "<!--" that would
    // otherwise hide the elements after it.
    {"multi-byte step swallows a comment start", "<a>\xF0<!--<b><c><d/></c></b></a>",
     TIXML_ENCODING_UTF8, 4},
    {"the same bytes read as legacy", "<a>\xF0<!--<b><c><d/></c></b></a>", TIXML_ENCODING_LEGACY, 1},
    // Before any declaration a detecting parse reads byte by byte; after
    // one that names UTF-8, multi-byte steps apply.
    {"detected encoding follows the declaration",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xF0<!--<b><c/></b></a>", TIXML_ENCODING_UNKNOWN, 3},
    {"latin1 declaration keeps byte steps",
     "<?xml version=\"1.0\" encoding=\"latin1\"?><a>\xF0<!--<b><c/></b></a>", TIXML_ENCODING_UNKNOWN, 1},
    {"quote swallowed in an attribute value", "<a x=\"\xF0\"'>'><b/>\"/>", TIXML_ENCODING_UTF8, 1},
    {"cut inside a character", "<Configure name=\"\xF0", TIXML_ENCODING_UTF8, 1},
    // Values are passed over a run of plain bytes at a time; what ends a
    // run hands the rest to the library's reader.
    {"lead byte after a plain run swallows the quote", "<a x=\"abc\xF0\"'>'><b/>\"/>", TIXML_ENCODING_UTF8, 1},
    {"lead byte in a single-quoted value", "<a x='ab\xE2'\\'><b><c/></b></a>", TIXML_ENCODING_UTF8, 3},
    {"the same value read as legacy", "<a x=\"abc\xF0\"><b/></a>", TIXML_ENCODING_LEGACY, 2},
    {"character reference for the quote", "<a x=\"q&#34;\"><b><c/></b></a>", TIXML_ENCODING_UTF8, 3},
    {"bad character reference ends the parse", "<a x=\"q&#xZ;\"><b/></a>", TIXML_ENCODING_UTF8, 1},
    {"entity before a lead byte", "<a x=\"&amp;\xC3\xA9\" y='1'><b/></a>", TIXML_ENCODING_UTF8, 2},
    // Names: ASCII name bytes, bytes from 127 on, and the end tag's match.
    {"names with digits and .-:", "<a1.b-c:d_e><f.2/></a1.b-c:d_e>", TIXML_ENCODING_UTF8, 2},
    {"non-ASCII names", "<\xC3\xA9l><\xE2\x82\xACx/></\xC3\xA9l>", TIXML_ENCODING_UTF8, 2},
    {"end tag longer than the name", "<a><b><c/></bc></b></a>", TIXML_ENCODING_UTF8, 3},
    {"end tag shorter than the name", "<ab><c><d/></c></a></ab>", TIXML_ENCODING_UTF8, 3},
    {"blank before the end tag's >", "<a><b><c/></b \t\n></a>", TIXML_ENCODING_UTF8, 3},
    {"a wrong end tag ends the parse before deeper elements", "<a></b><c><d><e/></d></c></a>",
     TIXML_ENCODING_UTF8, 1},
};

TEST(XmlNestingCheckTest, MatchesWhatTheParseBuilds) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(depth(c.text, c.encoding), c.depth);
        // The library's own parse, of the same padded text, nests as deep.
        std::string padded = c.text;
        padded.append(8, '\0');
        TiXmlDocument document;
        document.Parse(padded.c_str(), 0, c.encoding);
        EXPECT_EQ(treeDepth(&document), c.depth);
    }
}

TEST(XmlNestingCheckTest, CountStopsJustPastTheLimit) {
    EXPECT_EQ(depth(nested(256)), 256);
    EXPECT_EQ(depth(nested(257)), 257);
    EXPECT_EQ(depth(nested(50000)), 257);
    EXPECT_EQ(depth(nested(10), TIXML_ENCODING_UTF8, 4), 5);
}

TEST(XmlNestingCheckTest, DocumentRefusesDeeperThanTheLimit) {
    KvXmlDocument document;
    EXPECT_TRUE(document.LoadMem(nested(kXmlMaxNestingDepth, "x").c_str(), TIXML_ENCODING_UTF8));
    EXPECT_EQ(treeDepth(&document), kXmlMaxNestingDepth);

    EXPECT_FALSE(document.LoadMem(nested(kXmlMaxNestingDepth + 1).c_str(), TIXML_ENCODING_UTF8));
    EXPECT_EQ(document.ErrorId(), TiXmlBase::TIXML_ERROR_PARSING_ELEMENT);
    EXPECT_EQ(document.FirstChild(), nullptr);

    // 50,000 levels crashed the parse by recursion; now refused at once.
    EXPECT_FALSE(document.LoadMem(nested(50000).c_str(), TIXML_ENCODING_UNKNOWN));
    EXPECT_EQ(document.FirstChild(), nullptr);
}

// The stated depth, written out rather than taken from the constant, so
// that a moved constant fails here: 256 levels load, 257 are refused.
TEST(XmlNestingCheckTest, DocumentLoads256LevelsAndRefuses257) {
    const struct {
        int levels;
        bool loads;
    } cases[] = {{256, true}, {257, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levels);
        KvXmlDocument document;
        EXPECT_EQ(document.LoadMem(nested(c.levels, "x").c_str(), TIXML_ENCODING_UTF8), c.loads);
        EXPECT_EQ(treeDepth(&document), c.loads ? c.levels : 0);
    }
}

}  // namespace
