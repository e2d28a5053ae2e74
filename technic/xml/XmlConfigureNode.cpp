/*
 * Walks and edits the Configure and ConfigItem elements below one TinyXML element, and decides who
 * deletes that element. Lookups scan the children and wrap each match in a new node or item that
 * merely refers to it and carries this node's encoding. Additions go through linkChild, which
 * refuses links that would break the tree, and then clear the added object's ownership flag.
 * Attribute access is passed to a temporary XmlFile over the same element.
 */
#include "technic/xml/XmlConfigureNode.h"

#include <memory>

#include <tinyxml.h>

#include "technic/memory/TrackedAlloc.h"
#include "technic/xml/XmlFile.h"

namespace {

TiXmlElement* newConfigureElement(const std::string& name) {
    TiXmlElement* element = new (__FILE__, __LINE__) TiXmlElement(kXmlNodeTag);
    element->SetAttribute(kXmlNameAttribute, name.c_str());
    return element;
}

// Wraps a new object in its first handle; the object is deleted when the
// handle cannot be made.
template <typename T>
SafePointer<T> adopt(T* object) {
    std::unique_ptr<T> guard(object);
    SafePointer<T> handle(object);
    // Released only once the handle exists: if making the handle throws, the guard still deletes
    // the object, and afterwards the handle alone does.
    guard.release();
    return handle;
}

}  // namespace

XmlConfigureNode::XmlConfigureNode(const std::string& name, int encoding)
    : element_(newConfigureElement(name)), encoding_(encoding), ownsElement_(true) {}

XmlConfigureNode::XmlConfigureNode(const XmlConfigureNode& other)
    : XmlConfigureNode(other, other.encoding_) {}

// The copied element has no parent even when the source stands in a tree, so the copy owns it and
// can be added anywhere, including next to its source. The encoding is only stored; the copied
// text is not converted.
XmlConfigureNode::XmlConfigureNode(const XmlConfigureNode& other, int encoding)
    : element_(new (__FILE__, __LINE__) TiXmlElement(*other.element_)), encoding_(encoding), ownsElement_(true) {}

// The lookups build their results with this constructor. Ownership starts false, so dropping such
// a node leaves the element in place.
XmlConfigureNode::XmlConfigureNode(TiXmlElement* element, int encoding)
    : element_(element), encoding_(encoding), ownsElement_(false) {}

XmlConfigureNode::~XmlConfigureNode() {
    // An element that a tree holds is the tree's, whoever made it.
    if (ownsElement_ && element_->Parent() == nullptr) {
        delete element_;
    }
}

// An empty name attribute counts as a name: the result is true with an empty string. On false the
// caller's string is untouched.
bool XmlConfigureNode::getName(std::string& name) const {
    const char* value = element_->Attribute(kXmlNameAttribute);
    if (value == nullptr) {
        return false;
    }
    name = value;
    return true;
}

bool XmlConfigureNode::getNode(const std::string& name, SafePointer<XmlConfigureNode>& node) const {
    // Only the start of the scan is filtered by tag. With children ConfigItem "a", Configure "b",
    // ConfigItem "c", it visits "b" and "c", so asking for "c" yields a node over a ConfigItem
    // element, while "a" is never seen.
    for (TiXmlElement* e = element_->FirstChildElement(kXmlNodeTag); e != nullptr; e = e->NextSiblingElement()) {
        const char* value = e->Attribute(kXmlNameAttribute);
        if (value == nullptr) {
            return false;
        }
        if (name == value) {
            node = adopt(new (__FILE__, __LINE__) XmlConfigureNode(e, encoding_));
            return true;
        }
    }
    return false;
}

bool XmlConfigureNode::getNodes(std::vector<SafePointer<XmlConfigureNode> >& nodes) const {
    bool found = false;
    for (TiXmlElement* e = element_->FirstChildElement(kXmlNodeTag); e != nullptr; e = e->NextSiblingElement()) {
        if (e->Attribute(kXmlNameAttribute) != nullptr) {
            nodes.push_back(adopt(new (__FILE__, __LINE__) XmlConfigureNode(e, encoding_)));
            found = true;
        }
    }
    return found;
}

// Differs from getNode when a nameless element comes first: with children Configure (no name) and
// Configure "A", getNode("A") gives false, but this appends one node and gives true.
bool XmlConfigureNode::getNodes(const std::string& name, std::vector<SafePointer<XmlConfigureNode> >& nodes) const {
    bool found = false;
    for (TiXmlElement* e = element_->FirstChildElement(kXmlNodeTag); e != nullptr; e = e->NextSiblingElement()) {
        const char* value = e->Attribute(kXmlNameAttribute);
        if (value != nullptr && name == value) {
            nodes.push_back(adopt(new (__FILE__, __LINE__) XmlConfigureNode(e, encoding_)));
            found = true;
        }
    }
    return found;
}

bool XmlConfigureNode::getItems(std::vector<SafePointer<XmlConfigureItem> >& items) const {
    TiXmlElement* first = element_->FirstChildElement(kXmlItemTag);
    for (TiXmlElement* e = first; e != nullptr; e = e->NextSiblingElement()) {
        items.push_back(adopt(new (__FILE__, __LINE__) XmlConfigureItem(e, encoding_)));
    }
    // Tells whether the scan had a starting point; since the first ConfigItem is itself appended,
    // true also means that at least one item was added.
    return first != nullptr;
}

bool XmlConfigureNode::forEachNode(
    const std::function<bool(const SafePointer<XmlConfigureNode>&)>& visit) const {
    bool found = false;
    for (TiXmlElement* e = element_->FirstChildElement(kXmlNodeTag); e != nullptr; e = e->NextSiblingElement()) {
        if (e->Attribute(kXmlNameAttribute) != nullptr) {
            // Set before the call, so a visit that ends the walk at the first node still gives
            // true.
            found = true;
            // The next sibling is read from e after visit returns, so visit must not remove the
            // element it is given. Elements it links at the end of this node are reached later in
            // the same walk.
            if (!visit(adopt(new (__FILE__, __LINE__) XmlConfigureNode(e, encoding_)))) {
                break;
            }
        }
    }
    return found;
}

bool XmlConfigureNode::forEachItem(
    const std::function<bool(const SafePointer<XmlConfigureItem>&)>& visit) const {
    TiXmlElement* first = element_->FirstChildElement(kXmlItemTag);
    for (TiXmlElement* e = first; e != nullptr; e = e->NextSiblingElement()) {
        if (!visit(adopt(new (__FILE__, __LINE__) XmlConfigureItem(e, encoding_)))) {
            break;
        }
    }
    return first != nullptr;
}

// Both checks come before the link, so a refusal changes nothing. The upward walk starts at this
// element itself: for root > A > B, adding root to B climbs B, A, root and is refused, as is
// adding B to itself.
bool XmlConfigureNode::linkChild(TiXmlElement* child) {
    if (child->Parent() != nullptr) {
        return false;
    }
    // Linking an element below itself would make the tree a cycle.
    for (const TiXmlNode* up = element_; up != nullptr; up = up->Parent()) {
        if (up == child) {
            return false;
        }
    }
    return element_->LinkEndChild(child) != nullptr;
}

bool XmlConfigureNode::addNode(const SafePointer<XmlConfigureNode>& node) {
    XmlConfigureNode* other = node.operator->();
    if (!linkChild(other->element_)) {
        return false;
    }
    // Cleared only after the link succeeded; a refused node keeps its element and still deletes
    // it. Were the flag left set, the destructor would ask the element for its parent even after
    // the tree had deleted it. The handle stays usable as a reference.
    other->ownsElement_ = false;
    return true;
}

bool XmlConfigureNode::addItem(const SafePointer<XmlConfigureItem>& item) {
    XmlConfigureItem* other = item.operator->();
    if (!linkChild(other->element_)) {
        return false;
    }
    other->ownsElement_ = false;
    return true;
}

bool XmlConfigureNode::removeNode(const SafePointer<XmlConfigureNode>& node) {
    TiXmlElement* child = node.operator->()->element_;
    // Only a direct child qualifies: a grandchild's parent is another element, so it stays.
    // RemoveChild also frees the element, which leaves the passed node's pointer dangling.
    if (child->Parent() == element_) {
        element_->RemoveChild(child);
    }
    return true;
}

bool XmlConfigureNode::removeNodes(const std::string& name) {
    TiXmlElement* e = element_->FirstChildElement(kXmlNodeTag);
    if (e == nullptr) {
        return false;
    }
    while (e != nullptr) {
        // Taken before the removal, because RemoveChild deletes e and its sibling link with it.
        TiXmlElement* next = e->NextSiblingElement();
        const char* value = e->Attribute(kXmlNameAttribute);
        if (value != nullptr && name == value) {
            element_->RemoveChild(e);
        }
        e = next;
    }
    return true;
}

void XmlConfigureNode::clear() {
    // Drops the children only; this element's own attributes, its name included, remain.
    element_->Clear();
}

// Without this overload a string literal would choose the bool version, since pointer to bool is a
// built-in conversion and beats the one to std::string.
bool XmlConfigureNode::setAttribute(const std::string& name, const char* value) {
    return XmlFile(element_, encoding_).setAttribute(name, value);
}
bool XmlConfigureNode::setAttribute(const std::string& name, const std::string& value) {
    return XmlFile(element_, encoding_).setAttribute(name, value);
}
bool XmlConfigureNode::setAttribute(const std::string& name, unsigned long long value) {
    return XmlFile(element_, encoding_).setAttribute(name, value);
}
bool XmlConfigureNode::setAttribute(const std::string& name, bool value) {
    return XmlFile(element_, encoding_).setAttribute(name, value);
}
bool XmlConfigureNode::setAttribute(const std::string& name, double value) {
    return XmlFile(element_, encoding_).setAttribute(name, value);
}
bool XmlConfigureNode::setAttribute(const std::string& name, int value) {
    return XmlFile(element_, encoding_).setAttribute(name, value);
}
bool XmlConfigureNode::getAttribute(const std::string& name, std::string& value) const {
    return XmlFile(element_, encoding_).getAttribute(name, value);
}
bool XmlConfigureNode::getAttribute(const std::string& name, unsigned long long& value) const {
    return XmlFile(element_, encoding_).getAttribute(name, value);
}
bool XmlConfigureNode::getAttribute(const std::string& name, bool& value) const {
    return XmlFile(element_, encoding_).getAttribute(name, value);
}
bool XmlConfigureNode::getAttribute(const std::string& name, double& value) const {
    return XmlFile(element_, encoding_).getAttribute(name, value);
}
bool XmlConfigureNode::getAttribute(const std::string& name, int& value) const {
    return XmlFile(element_, encoding_).getAttribute(name, value);
}
