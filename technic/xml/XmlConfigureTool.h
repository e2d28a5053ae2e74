// XmlConfigureTool: what a program holds to work on one configuration file.
// open reads the whole file (or starts a new configuration), checks it and
// keeps it as a document in memory; the program walks and edits it through
// nodes; close writes it back when the file was opened for writing. The file
// is touched only by open (read whole) and close (replaced whole, atomically:
// readers see the old or the new file, never a part).
//
// The tool owns its MemXmlConfigureTool, and through it the document and
// every element. Nodes handed out become invalid whenever the document is
// parsed anew (open once the text was read, create, loadFromString, also
// when that parse fails) and when the tool is destroyed. The destructor never
// writes. Results are true for success; nothing prints or throws of its own.
// Not copyable.
//
//   XmlConfigureTool tool;
//   tool.open("/hd1/moduleConfig/moduleConfig.xml", XmlEncodingUtf8, ReadWrite);  // true
//   SafePointer<XmlConfigureNode> modules;
//   tool.getNode("Module", modules);        // true: the root's first child named "Module"
//   ... edit through modules ...
//   tool.close();                           // true: the file now holds the printed document
#ifndef TECHNIC_XMLCONFIGURETOOL_H
#define TECHNIC_XMLCONFIGURETOOL_H

#include <string>
#include <vector>

#include "technic/memory/SafePointer.h"
#include "technic/xml/XmlConfigureNode.h"

class MemXmlConfigureTool;

// Open modes; any value but ReadWrite and Create behaves as ReadOnly.
enum XmlOpenMode { ReadOnly = 1, ReadWrite = 2, Create = 3 };

// Encodings: the XML library's TiXmlEncoding values. The programs of this
// system pass XmlEncodingUtf8; any value but it parses as legacy 8-bit.
constexpr int XmlEncodingDetect = 0;
constexpr int XmlEncodingUtf8 = 1;
constexpr int XmlEncodingLegacy = 2;

class XmlConfigureTool {
public:
    XmlConfigureTool();
    ~XmlConfigureTool();

    XmlConfigureTool(const XmlConfigureTool&) = delete;
    XmlConfigureTool& operator=(const XmlConfigureTool&) = delete;

    // Reads path (mode Create: starts a new configuration named by
    // setConfigName after whatever the document holds, and reads nothing),
    // parses it with the encoding detected and then with encoding (1 UTF-8,
    // else legacy 8-bit), and checks that the root is a "Configure" with a
    // "name". false for a missing, empty or unreadable file or a text that
    // fails a parse or the check; the tool's state is then kept, but when
    // the failure came after the document was replaced, what was opened
    // before is gone: a following close writes nothing and returns false.
    // Anything but a regular file, a file above XmlFile::kMaxFileSize, a
    // text nested deeper than kXmlMaxNestingDepth and running out of memory
    // while reading or parsing are failures like these (false, no throw).
    bool open(const std::string& path, int encoding, int mode);
    // Open with ReadWrite or Create: prints the document (its declaration's
    // encoding set to "utf-8") and replaces the file with it. false when the
    // write fails (the tool stays open, so close may be tried again), when
    // the printed text would not read back as the same document or is
    // larger than open reads (XmlFile::kMaxFileSize) (nothing is written;
    // the old file stays), or when the document no longer holds
    // what was opened (the tool is then closed without writing). Not open,
    // or ReadOnly: writes nothing, true.
    bool close();
    // Replaces the document by a new configuration named by setConfigName.
    // The tool's open state, mode and path stay; a pending close writes the
    // new configuration (also after an earlier failed parse).
    bool create(int encoding);
    // Replaces the document by the parse of text. Open state, mode and path
    // stay; a failed parse makes a pending close write nothing (as open), a
    // successful one makes it write the new document.
    bool loadFromString(const std::string& text, int encoding);
    bool saveToString(std::string& text);
    void setConfigName(const std::string& name);
    int getEncoding() const { return encoding_; }

    // The operations of the root's children, as MemXmlConfigureTool's.
    bool getNode(const std::string& name, SafePointer<XmlConfigureNode>& node);
    bool getNodes(std::vector<SafePointer<XmlConfigureNode> >& nodes);
    bool getNodes(const std::string& name, std::vector<SafePointer<XmlConfigureNode> >& nodes);
    void addNode(const SafePointer<XmlConfigureNode>& node);
    bool removeNode(const SafePointer<XmlConfigureNode>& node);
    bool removeNodes(const std::string& name);
    void clear();

private:
    // open without the out-of-memory guard.
    bool openText(const std::string& path, int encoding, int mode);
    // load then loadRoot of text; the document is replaced either way.
    // text is taken by value: the parse normalises it in place.
    bool parse(std::string text, int encoding);
    // True when text, the printed document, is no larger than open reads.
    static bool withinReadLimit(const std::string& text);
    // True when text, the printed document, parses again (with this tool's
    // encoding, root checked) into a document that prints as text.
    bool readsBackAsPrinted(const std::string& text) const;
    // Marks a pending write-back as void: the document no longer holds what
    // the open read.
    void noteDocumentReplaced();

    MemXmlConfigureTool* inMemory_;
    bool isOpen_ = false;
    int encoding_ = 0;
    int mode_ = 0;
    std::string path_;
    std::string configName_;
    // Set when the document that an open for writing read was replaced by a
    // failed parse: close must not write it over the file.
    bool documentLost_ = false;
};

#endif
