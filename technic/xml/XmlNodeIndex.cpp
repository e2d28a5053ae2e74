#include "technic/xml/XmlNodeIndex.h"

#include <memory>

#include <tinyxml.h>

#include "technic/memory/TrackedAlloc.h"

XmlNodeIndex::XmlNodeIndex(const SafePointer<XmlConfigureNode>& node)
    : element_(node->getElement()), encoding_(node->getEncoding()) {
    // The same scan as XmlConfigureNode::getNode: from the first "Configure"
    // child through every following element; nothing after an element
    // without a name can be found.
    for (TiXmlElement* e = node->getElement()->FirstChildElement(kXmlNodeTag); e != nullptr;
         e = e->NextSiblingElement()) {
        const char* value = e->Attribute(kXmlNameAttribute);
        if (value == nullptr) {
            break;
        }
        // The first of equal names wins; later ones are never reached.
        firstByName_.emplace(std::string_view(value), e);
    }
}

bool XmlNodeIndex::getNode(const std::string& name, SafePointer<XmlConfigureNode>& node) const {
    const auto it = firstByName_.find(std::string_view(name));
    if (it == firstByName_.end()) {
        return false;
    }
    std::unique_ptr<XmlConfigureNode> object(new (__FILE__, __LINE__) XmlConfigureNode(it->second, encoding_));
    node = SafePointer<XmlConfigureNode>(object.get());
    object.release();
    return true;
}
