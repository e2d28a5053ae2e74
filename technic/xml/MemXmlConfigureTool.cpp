/*
 * Keeps one document, a pointer to its root element and an encoding, and serves operations on the
 * root's children by wrapping the root in a short-lived XmlConfigureNode. Loading drops the root
 * pointer before parsing, and bindRoot sets it again from the new tree. After load alone there is
 * no root, so the child operations need loadRoot or create first. loadRoot leaves the stored
 * encoding as it was.
 */
#include "technic/xml/MemXmlConfigureTool.h"

#include <tinyxml.h>

#include "technic/memory/TrackedAlloc.h"
#include "technic/xml/XmlDocument.h"

MemXmlConfigureTool::MemXmlConfigureTool() : document_(new (__FILE__, __LINE__) KvXmlDocument()) {}

MemXmlConfigureTool::~MemXmlConfigureTool() {
    delete document_;
}

// The document takes ownership of both linked nodes. root_ becomes the new element even if an
// earlier one exists, whereas bindRoot takes the first.
void MemXmlConfigureTool::create(const std::string& name) {
    document_->LinkEndChild(new (__FILE__, __LINE__) TiXmlDeclaration("1.0", "utf-8", "no"));
    TiXmlElement* root = new (__FILE__, __LINE__) TiXmlElement(kXmlNodeTag);
    document_->LinkEndChild(root);
    root->SetAttribute(kXmlNameAttribute, name.c_str());
    root_ = root;
}

bool MemXmlConfigureTool::load(const std::string& text, int encoding) {
    // Cleared before the parse, so that a failure cannot leave root_ pointing at an element of the
    // replaced content.
    root_ = nullptr;
    if (!document_->LoadMem(text.c_str(), TIXML_ENCODING_UNKNOWN)) {
        return false;
    }
    // Stored only after a successful parse; a failed load keeps the previous encoding.
    encoding_ = encoding;
    return true;
}

bool MemXmlConfigureTool::loadRoot(const std::string& text, int encoding) {
    root_ = nullptr;
    const TiXmlEncoding chosen = encoding == TIXML_ENCODING_UTF8 ? TIXML_ENCODING_UTF8 : TIXML_ENCODING_LEGACY;
    if (!document_->LoadMem(text.c_str(), chosen)) {
        return false;
    }
    return bindRoot();
}

// False does not imply an unbound root: for a document whose first element has another tag, root_
// is set and the child operations act on it.
bool MemXmlConfigureTool::bindRoot() {
    root_ = document_->RootElement();
    if (root_ == nullptr) {
        return false;
    }
    return root_->ValueStr() == kXmlNodeTag && root_->Attribute(kXmlNameAttribute) != nullptr;
}

bool MemXmlConfigureTool::loadThenLoadRoot(std::string& text, int encoding) {
    // load: the checking parse, with the encoding detected.
    root_ = nullptr;
    if (!document_->LoadMemInPlace(text, TIXML_ENCODING_UNKNOWN)) {
        return false;
    }
    encoding_ = encoding;
    // loadRoot: the parse with the chosen encoding, where it can differ.
    // Parsing a large file twice was half the time of a run.
    const TiXmlEncoding chosen = encoding == TIXML_ENCODING_UTF8 ? TIXML_ENCODING_UTF8 : TIXML_ENCODING_LEGACY;
    // The second parse runs only if adoption is refused, and false needs both to fail. By then
    // encoding_ has already changed, while root_ is still null.
    if (!document_->adoptAsParsedWith(text, chosen) && !document_->LoadMemInPlace(text, chosen)) {
        return false;
    }
    return bindRoot();
}

bool MemXmlConfigureTool::saveToString(std::string& text) {
    TiXmlNode* first = document_->FirstChild();
    // Only the very first node is examined; a document that starts with anything else is printed
    // without touching a declaration.
    if (first != nullptr && first->ToDeclaration() != nullptr) {
        SetEncoding(*first->ToDeclaration(), "utf-8");
    }
    return document_->PrintToString(text);
}

bool MemXmlConfigureTool::isUtf8() const {
    return document_->declaredEncoding() == KvXmlDocument::DeclaredUtf8;
}

void MemXmlConfigureTool::clear() {
    // Deletes the root's children but keeps the root bound with its attributes, so nodes can be
    // added again at once. Handles to the deleted children become invalid.
    if (root_ != nullptr) {
        root_->Clear();
    }
}

bool MemXmlConfigureTool::getNode(const std::string& name, SafePointer<XmlConfigureNode>& node) {
    // The null test must come first, since the temporary node is built around root_. It carries
    // encoding_ as it stands at this call.
    return root_ != nullptr && XmlConfigureNode(root_, encoding_).getNode(name, node);
}

bool MemXmlConfigureTool::getNodes(std::vector<SafePointer<XmlConfigureNode> >& nodes) {
    return root_ != nullptr && XmlConfigureNode(root_, encoding_).getNodes(nodes);
}

bool MemXmlConfigureTool::getNodes(const std::string& name, std::vector<SafePointer<XmlConfigureNode> >& nodes) {
    return root_ != nullptr && XmlConfigureNode(root_, encoding_).getNodes(name, nodes);
}

void MemXmlConfigureTool::addNode(const SafePointer<XmlConfigureNode>& node) {
    if (root_ != nullptr) {
        XmlConfigureNode(root_, encoding_).addNode(node);
    }
}

bool MemXmlConfigureTool::removeNodes(const std::string& name) {
    return root_ != nullptr && XmlConfigureNode(root_, encoding_).removeNodes(name);
}

// False may mean that no root is bound or that the node's own removal returned false; the result
// does not tell which.
bool MemXmlConfigureTool::removeNode(const SafePointer<XmlConfigureNode>& node) {
    return root_ != nullptr && XmlConfigureNode(root_, encoding_).removeNode(node);
}
