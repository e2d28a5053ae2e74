// treeDepth: how deep the elements of a parsed TinyXML tree nest, counted by
// walking the tree (not the text), to check what a parse really built.
// Header-only, so that the fuzz targets, which link none of the other test
// helpers, can use it too.
//
//   TiXmlDocument doc;
//   doc.Parse("<a><b/><c><d/></c></a>");
//   treeDepth(&doc)                 // 3: a, c, d
//   treeDepth(doc.RootElement())    // 2: below a
//
// Recursive: meant for trees within the parse's nesting limit.
#ifndef TESTS_SUPPORT_TREEDEPTH_H
#define TESTS_SUPPORT_TREEDEPTH_H

#include <tinyxml.h>

// The deepest chain of elements below node (node itself not counted); other
// kinds of node (text, comments, declarations) add no level.
inline int treeDepth(const TiXmlNode* node) {
    int deepest = 0;
    for (const TiXmlNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
        const int d = treeDepth(child) + (child->ToElement() != nullptr ? 1 : 0);
        if (d > deepest) deepest = d;
    }
    return deepest;
}

#endif
