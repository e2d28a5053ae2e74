/*
 * Gives typed access to the attributes of one element. The item stores no values: each accessor
 * wraps the element in a temporary XmlFile with the item's encoding and returns its result. The
 * constructors differ in who owns the element, and the destructor acts on that.
 */
#include "technic/xml/XmlConfigureItem.h"

#include <tinyxml.h>

#include "technic/memory/TrackedAlloc.h"
#include "technic/xml/XmlConfigureNode.h"
#include "technic/xml/XmlFile.h"

XmlConfigureItem::XmlConfigureItem(int encoding)
    : element_(new (__FILE__, __LINE__) TiXmlElement(kXmlItemTag)), encoding_(encoding), ownsElement_(true) {}

XmlConfigureItem::XmlConfigureItem(TiXmlElement* element, int encoding)
    : element_(element), encoding_(encoding), ownsElement_(false) {}

// The flag is tested first, so an item that merely refers to an element never dereferences it here
// and may be destroyed after its tree.
XmlConfigureItem::~XmlConfigureItem() {
    // An element that a tree holds is the tree's, whoever made it.
    if (ownsElement_ && element_->Parent() == nullptr) {
        delete element_;
    }
}

// Without this overload a string literal would select the bool one, as pointer to bool is
// preferred over building a std::string.
bool XmlConfigureItem::setAttribute(const std::string& name, const char* value) {
    return XmlFile(element_, encoding_).setAttribute(name, value);
}
bool XmlConfigureItem::setAttribute(const std::string& name, const std::string& value) {
    return XmlFile(element_, encoding_).setAttribute(name, value);
}
bool XmlConfigureItem::setAttribute(const std::string& name, unsigned long long value) {
    return XmlFile(element_, encoding_).setAttribute(name, value);
}
bool XmlConfigureItem::setAttribute(const std::string& name, bool value) {
    return XmlFile(element_, encoding_).setAttribute(name, value);
}
bool XmlConfigureItem::setAttribute(const std::string& name, double value) {
    return XmlFile(element_, encoding_).setAttribute(name, value);
}
// A long or unsigned int argument needs a cast, because its conversions to the numeric and bool
// overloads rank equally.
bool XmlConfigureItem::setAttribute(const std::string& name, int value) {
    return XmlFile(element_, encoding_).setAttribute(name, value);
}
bool XmlConfigureItem::getAttribute(const std::string& name, std::string& value) const {
    return XmlFile(element_, encoding_).getAttribute(name, value);
}
bool XmlConfigureItem::getAttribute(const std::string& name, unsigned long long& value) const {
    return XmlFile(element_, encoding_).getAttribute(name, value);
}
bool XmlConfigureItem::getAttribute(const std::string& name, bool& value) const {
    return XmlFile(element_, encoding_).getAttribute(name, value);
}
bool XmlConfigureItem::getAttribute(const std::string& name, double& value) const {
    return XmlFile(element_, encoding_).getAttribute(name, value);
}
// The out reference binds only to its exact type, so the caller's variable selects the overload.
bool XmlConfigureItem::getAttribute(const std::string& name, int& value) const {
    return XmlFile(element_, encoding_).getAttribute(name, value);
}
