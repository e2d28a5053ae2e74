// MemXmlConfigureTool: one configuration held as a document in memory, with
// no file behind it. It builds a new configuration, loads one from text,
// prints it back, and offers the operations on the children of its root.
//
// The tool owns its document and through it every element; nodes handed out
// refer into the document and become invalid whenever its content is
// replaced (load, loadRoot) and when the tool is destroyed. Without a root
// (after construction, after load, after a loadRoot that found no element)
// the top-level operations return false or do nothing. Results are true for
// success. Not copyable.
#ifndef TECHNIC_MEMXMLCONFIGURETOOL_H
#define TECHNIC_MEMXMLCONFIGURETOOL_H

#include <string>
#include <vector>

#include "technic/memory/SafePointer.h"
#include "technic/xml/XmlConfigureNode.h"

class KvXmlDocument;
class TiXmlElement;

class MemXmlConfigureTool {
public:
    MemXmlConfigureTool();
    ~MemXmlConfigureTool();

    MemXmlConfigureTool(const MemXmlConfigureTool&) = delete;
    MemXmlConfigureTool& operator=(const MemXmlConfigureTool&) = delete;

    // Appends a declaration ("1.0", "utf-8", "no") and a root "Configure"
    // named name after whatever the document holds, and binds that root.
    void create(const std::string& name);
    // Replaces the document by the parse of text with the encoding detected
    // from a byte-order mark or the declaration; clears the root binding.
    // On true the tool's encoding becomes encoding.
    bool load(const std::string& text, int encoding);
    // Replaces the document by the parse of text as UTF-8 (encoding 1) or
    // legacy 8-bit (any other value) and binds its first element as root;
    // true when that is a "Configure" with a "name". The binding stays when
    // the check fails.
    bool loadRoot(const std::string& text, int encoding);
    // load and then loadRoot of the same text and encoding, as the tools
    // open a configuration, with the same results; text is normalised in
    // place (see KvXmlDocument::LoadMemInPlace). The second parse is made
    // only where it could come out differently from the first.
    bool loadThenLoadRoot(std::string& text, int encoding);
    // text := the printed document, with the encoding of a leading
    // declaration set to "utf-8" first.
    bool saveToString(std::string& text);
    // The last detecting parse met a declaration that named UTF-8.
    bool isUtf8() const;

    void clear();
    bool getNode(const std::string& name, SafePointer<XmlConfigureNode>& node);
    bool getNodes(std::vector<SafePointer<XmlConfigureNode> >& nodes);
    bool getNodes(const std::string& name, std::vector<SafePointer<XmlConfigureNode> >& nodes);
    void addNode(const SafePointer<XmlConfigureNode>& node);
    bool removeNodes(const std::string& name);
    bool removeNode(const SafePointer<XmlConfigureNode>& node);

private:
    // Binds the document's first element as root; loadRoot's check.
    bool bindRoot();

    KvXmlDocument* document_;
    TiXmlElement* root_ = nullptr;
    int encoding_ = 0;
};

#endif
