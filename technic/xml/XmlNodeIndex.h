// XmlNodeIndex: the child lookup of one configuration node by name, built
// once, for a caller that looks up many names below the same node while the
// tree stays as it is. A lookup walks the node's children in XmlConfigureNode
// (linear); looking up every entry of a long list that way costs the square
// of its length (19,000 module entries: seconds).
//
//   SafePointer<XmlConfigureNode> modules;   // "Module", with entries A, B
//   tool.getNode("Module", modules);
//   XmlNodeIndex index(modules);
//   SafePointer<XmlConfigureNode> entry;
//   index.getNode("B", entry);               // true, as modules->getNode("B", entry)
//   index.getNode("C", entry);               // false, entry unchanged
//
// getNode gives exactly what XmlConfigureNode::getNode of the indexed node
// would give at the time the index was built: the first scanned element of
// that name; false for names met only after an element without a name.
//
// The index refers to the tree's elements and to their name texts: it is
// valid only as long as nothing in the tree below the node changes (no node
// added, removed or renamed, no reload). Keep it for one read-only pass.
#ifndef TECHNIC_XMLNODEINDEX_H
#define TECHNIC_XMLNODEINDEX_H

#include <string>
#include <string_view>
#include <unordered_map>

#include "technic/memory/SafePointer.h"
#include "technic/xml/XmlConfigureNode.h"

class TiXmlElement;

class XmlNodeIndex {
public:
    // node must hold a node (not be empty).
    explicit XmlNodeIndex(const SafePointer<XmlConfigureNode>& node);

    XmlNodeIndex(const XmlNodeIndex&) = delete;
    XmlNodeIndex& operator=(const XmlNodeIndex&) = delete;

    // As XmlConfigureNode::getNode of the indexed node: true and node set to
    // a new handle (tracked allocation) when found; node unchanged on false.
    bool getNode(const std::string& name, SafePointer<XmlConfigureNode>& node) const;

    // True when this index was built for the element that node refers to.
    bool covers(const SafePointer<XmlConfigureNode>& node) const { return node->getElement() == element_; }

private:
    const TiXmlElement* element_;
    int encoding_;
    std::unordered_map<std::string_view, TiXmlElement*> firstByName_;
};

#endif
