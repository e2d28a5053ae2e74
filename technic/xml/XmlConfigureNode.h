// XmlConfigureNode: handle to one node of a configuration. A configuration
// is an XML document whose root and nodes are "Configure" elements named by
// their "name" attribute; nodes hold their values as attributes and may hold
// child nodes and items ("ConfigItem" elements) in any order.
//
// Ownership. A node never owns an element that stands in a tree; such a node
// is valid only while its element stays there (removing it or an ancestor,
// reloading or destroying the tool invalidate it). A node made by one of the
// public constructors (by name or by copy) holds a new element of its own:
// addNode hands it to the tree; an element that was never added is deleted
// with the node. Place such an element in a tree only through addNode or a
// tool's addNode, never by linking getElement() by hand.
//
// Nodes and items that the lookups create are made by tracked allocation and
// handed out in SafePointer handles, which delete them with the last handle.
// Vectors are appended to, in document order. Results are true for success.
#ifndef TECHNIC_XMLCONFIGURENODE_H
#define TECHNIC_XMLCONFIGURENODE_H

#include <functional>
#include <string>
#include <vector>

#include "technic/memory/SafePointer.h"
#include "technic/xml/XmlConfigureItem.h"

class TiXmlElement;

// The document conventions of every configuration.
inline constexpr char kXmlNodeTag[] = "Configure";
inline constexpr char kXmlItemTag[] = "ConfigItem";
inline constexpr char kXmlDefaultConfigName[] = "HardwareConfig";
inline constexpr char kXmlNameAttribute[] = "name";

class XmlConfigureNode {
public:
    // A new element "Configure" with name := name (tracked allocation).
    XmlConfigureNode(const std::string& name, int encoding);
    // A new element that deep-copies other's element and subtree.
    XmlConfigureNode(const XmlConfigureNode& other);
    XmlConfigureNode(const XmlConfigureNode& other, int encoding);
    // Refers to element, which belongs to its tree; element must not be null.
    XmlConfigureNode(TiXmlElement* element, int encoding);
    ~XmlConfigureNode();

    XmlConfigureNode& operator=(const XmlConfigureNode&) = delete;

    TiXmlElement* getElement() const { return element_; }
    // The encoding handed on to the nodes and items that lookups create.
    int getEncoding() const { return encoding_; }

    // name := this node's "name"; false when it has none.
    bool getName(std::string& name) const;

    // Child lookups. The children are scanned from the first child element
    // of the wanted kind ("Configure" for nodes, "ConfigItem" for items)
    // through every following sibling element, whatever its name.
    //
    // getNode: first scanned element whose name matches; the scan stops,
    // false, at the first element without a name. node changes only on true.
    bool getNode(const std::string& name, SafePointer<XmlConfigureNode>& node) const;
    // Every scanned element with a name (any / the given one); elements
    // without one are skipped. true when one was appended.
    bool getNodes(std::vector<SafePointer<XmlConfigureNode> >& nodes) const;
    bool getNodes(const std::string& name, std::vector<SafePointer<XmlConfigureNode> >& nodes) const;
    // Every scanned element, as items. true when there is a ConfigItem child.
    bool getItems(std::vector<SafePointer<XmlConfigureItem> >& items) const;

    // The same children as getNodes(nodes) and getItems, in the same order,
    // handed to visit one at a time: each handle lives only for its call, so
    // a walk over any number of children holds one registry record, where
    // a listing of more than about 20,000 would exhaust the registry. visit
    // returns false to end the walk early. The result is that of the listing
    // (true when a node was visited / when there is a ConfigItem child).
    bool forEachNode(const std::function<bool(const SafePointer<XmlConfigureNode>&)>& visit) const;
    bool forEachItem(const std::function<bool(const SafePointer<XmlConfigureItem>&)>& visit) const;

    // Links the other's element as the last child. false, nothing changed,
    // when that element already stands in a tree, or when it is this node's
    // element or one of its ancestors.
    bool addNode(const SafePointer<XmlConfigureNode>& node);
    bool addItem(const SafePointer<XmlConfigureItem>& item);

    // Deletes node's element with its subtree when it is a child of this
    // element; anything else is left alone. Always true. Every handle to the
    // removed node or below it is invalid afterwards.
    bool removeNode(const SafePointer<XmlConfigureNode>& node);
    // Deletes every scanned element named name. false when there is no
    // Configure child at all, else true (also when nothing matched).
    bool removeNodes(const std::string& name);
    // Deletes every child: nodes, items, text, comments.
    void clear();

    // As XmlFile's accessors on this element, results unchanged.
    bool setAttribute(const std::string& name, const char* value);
    bool setAttribute(const std::string& name, const std::string& value);
    bool setAttribute(const std::string& name, unsigned long long value);
    bool setAttribute(const std::string& name, bool value);
    bool setAttribute(const std::string& name, double value);
    bool setAttribute(const std::string& name, int value);
    bool getAttribute(const std::string& name, std::string& value) const;
    bool getAttribute(const std::string& name, unsigned long long& value) const;
    bool getAttribute(const std::string& name, bool& value) const;
    bool getAttribute(const std::string& name, double& value) const;
    bool getAttribute(const std::string& name, int& value) const;

private:
    // Links child (not yet in a tree, not an ancestor of this element).
    bool linkChild(TiXmlElement* child);

    TiXmlElement* element_;
    int encoding_;
    // True while the element is this node's own (made by a constructor and
    // not yet handed to a tree).
    bool ownsElement_;
};

#endif
