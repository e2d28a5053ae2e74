// XmlConfigureItem: handle to one item of a configuration, a leaf element
// (as a rule "ConfigItem") whose attributes are its values. Items are handed
// out in SafePointer handles by XmlConfigureNode::getItems and added to a
// node with XmlConfigureNode::addItem.
//
// An item reached through a tree never owns its element and is valid only
// while the element stays in the tree. An item made by XmlConfigureItem(int)
// holds a new element of its own: addItem hands it to the tree; an element
// that was never added is deleted with the item. Place such an element in a
// tree only through addItem, never by linking getElement() by hand.
#ifndef TECHNIC_XMLCONFIGUREITEM_H
#define TECHNIC_XMLCONFIGUREITEM_H

#include <string>

class TiXmlElement;
class XmlConfigureNode;

class XmlConfigureItem {
public:
    // A new element "ConfigItem" without attributes (tracked allocation).
    explicit XmlConfigureItem(int encoding);
    // Refers to element, which belongs to its tree; element must not be null.
    XmlConfigureItem(TiXmlElement* element, int encoding);
    ~XmlConfigureItem();

    XmlConfigureItem(const XmlConfigureItem&) = delete;
    XmlConfigureItem& operator=(const XmlConfigureItem&) = delete;

    TiXmlElement* getElement() const { return element_; }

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
    friend class XmlConfigureNode;

    TiXmlElement* element_;
    int encoding_;
    // True while the element is this item's own (made by the constructor and
    // not yet handed to a tree).
    bool ownsElement_;
};

#endif
