#include "technic/xml/XmlConfigureTool.h"

#include <utility>

#include "technic/memory/TrackedAlloc.h"
#include "technic/xml/MemXmlConfigureTool.h"
#include "technic/xml/XmlDocument.h"
#include "technic/xml/XmlFile.h"

#include <new>

namespace {

// A copy of text for the in-place parse, with room for the padding it
// appends, so that the copy is the only one.
std::string copyForParse(const std::string& text) {
    std::string copy;
    copy.reserve(text.size() + kXmlParsePadding);
    copy.append(text);
    return copy;
}

}  // namespace

XmlConfigureTool::XmlConfigureTool()
    : inMemory_(new (__FILE__, __LINE__) MemXmlConfigureTool()), configName_(kXmlDefaultConfigName) {}

XmlConfigureTool::~XmlConfigureTool() {
    delete inMemory_;
}

void XmlConfigureTool::noteDocumentReplaced() {
    if (isOpen_ && (mode_ == ReadWrite || mode_ == Create)) {
        documentLost_ = true;
    }
}

bool XmlConfigureTool::parse(std::string text, int encoding) {
    const bool ok = inMemory_->loadThenLoadRoot(text, encoding);
    if (!ok) {
        noteDocumentReplaced();
    }
    return ok;
}

bool XmlConfigureTool::open(const std::string& path, int encoding, int mode) {
    try {
        return openText(path, encoding, mode);
    } catch (const std::bad_alloc&) {
        // Out of memory while reading or parsing: refused like an unreadable
        // file. The document may hold part of a parse; empty it (an empty
        // text parses to nothing) and give the memory back.
        noteDocumentReplaced();
        inMemory_->load(std::string(), encoding);
        return false;
    }
}

bool XmlConfigureTool::openText(const std::string& path, int encoding, int mode) {
    // Copied first, so that nothing can throw once the tool's state changes.
    std::string newPath(path);
    std::string text;
    if (mode == Create) {
        inMemory_->create(configName_);
        // Until the parse below succeeds, the document holds more than what
        // was opened.
        noteDocumentReplaced();
        if (!inMemory_->saveToString(text)) {
            return false;
        }
    } else if (!XmlFile::readFile(path, text)) {
        return false;
    }
    if (!parse(std::move(text), encoding)) {
        return false;
    }
    isOpen_ = true;
    documentLost_ = false;
    encoding_ = encoding;
    mode_ = mode;
    path_.swap(newPath);
    return true;
}

bool XmlConfigureTool::close() {
    if (documentLost_) {
        documentLost_ = false;
        isOpen_ = false;
        return false;
    }
    if (isOpen_ && (mode_ == ReadWrite || mode_ == Create)) {
        std::string text;
        if (!inMemory_->saveToString(text) || !withinReadLimit(text) || !readsBackAsPrinted(text)) {
            return false;
        }
        if (!XmlFile::writeFile(path_, text)) {
            return false;
        }
    }
    isOpen_ = false;
    return true;
}

bool XmlConfigureTool::withinReadLimit(const std::string& text) {
    // The printed form can be several times the text read (an apostrophe
    // becomes "&apos;", a newline in an attribute "&#x0A;", indentation is
    // added): a file the store read could come out above the size it reads,
    // and every later open would find no configuration.
    return text.size() <= static_cast<std::size_t>(XmlFile::kMaxFileSize);
}

bool XmlConfigureTool::readsBackAsPrinted(const std::string& text) const {
    // The library accepts some invalid UTF-8 that it then prints in a form
    // of another meaning: an unquoted value ending in a lead byte comes out
    // quoted, and the lead byte swallows the closing quote, so the file no
    // longer parses; an entity after a lead byte is printed escaped twice,
    // so an untouched value gains "amp;" on every rewrite.
    MemXmlConfigureTool check;
    std::string parsed = copyForParse(text);  // normalised in place by the parse
    std::string again;
    return check.loadThenLoadRoot(parsed, encoding_) && check.saveToString(again) && again == text;
}

bool XmlConfigureTool::create(int encoding) {
    inMemory_->create(configName_);
    std::string text;
    if (!inMemory_->saveToString(text) || !parse(std::move(text), encoding)) {
        return false;
    }
    // The document holds a whole configuration again: a pending write-back
    // writes it.
    documentLost_ = false;
    encoding_ = encoding;
    return true;
}

bool XmlConfigureTool::loadFromString(const std::string& text, int encoding) {
    if (!parse(copyForParse(text), encoding)) {
        return false;
    }
    documentLost_ = false;
    encoding_ = encoding;
    return true;
}

bool XmlConfigureTool::saveToString(std::string& text) {
    return inMemory_->saveToString(text);
}

void XmlConfigureTool::setConfigName(const std::string& name) {
    configName_ = name;
}

bool XmlConfigureTool::getNode(const std::string& name, SafePointer<XmlConfigureNode>& node) {
    return inMemory_->getNode(name, node);
}

bool XmlConfigureTool::getNodes(std::vector<SafePointer<XmlConfigureNode> >& nodes) {
    return inMemory_->getNodes(nodes);
}

bool XmlConfigureTool::getNodes(const std::string& name, std::vector<SafePointer<XmlConfigureNode> >& nodes) {
    return inMemory_->getNodes(name, nodes);
}

void XmlConfigureTool::addNode(const SafePointer<XmlConfigureNode>& node) {
    inMemory_->addNode(node);
}

bool XmlConfigureTool::removeNode(const SafePointer<XmlConfigureNode>& node) {
    return inMemory_->removeNode(node);
}

bool XmlConfigureTool::removeNodes(const std::string& name) {
    return inMemory_->removeNodes(name);
}

void XmlConfigureTool::clear() {
    inMemory_->clear();
}
