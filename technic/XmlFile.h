// XmlFile: the configuration store's low layer. As an object it is a
// short-lived accessor that reads or writes one attribute of one element with
// a typed value; as a class it moves whole files to and from text.
//
// Results are true for success; an out argument is defined only when success
// is returned, except where a getter says otherwise. Nothing here prints.
// The accessor does not own its element. Attribute texts are stored and
// returned byte for byte; the encoding is only carried along.
#ifndef TECHNIC_XMLFILE_H
#define TECHNIC_XMLFILE_H

#include <string>

class TiXmlElement;

class XmlFile {
public:
    // element may be null; every attribute operation then returns false and
    // changes nothing.
    XmlFile(TiXmlElement* element, int encoding);

    // Set the attribute (replaced in place when present, else appended
    // after the others). Texts are taken up to their first NUL; a null
    // text gives false. Unsigned values as "%llu", bool as
    // "true"/"false", double as "%f", int as "%d".
    bool setAttribute(const std::string& name, const char* value);
    bool setAttribute(const std::string& name, const std::string& value);
    bool setAttribute(const std::string& name, unsigned long long value);
    bool setAttribute(const std::string& name, bool value);
    bool setAttribute(const std::string& name, double value);
    bool setAttribute(const std::string& name, int value);

    // Read the attribute. false when it is missing, value then unchanged;
    // except the int form, which then sets value to 0. When present the
    // result is true even where the text does not convert: an unsigned or
    // bool value is then left as it was, a double or int becomes what
    // strtod/strtol make of it (int saturates at its limits).
    bool getAttribute(const std::string& name, std::string& value) const;
    bool getAttribute(const std::string& name, unsigned long long& value) const;
    bool getAttribute(const std::string& name, bool& value) const;
    bool getAttribute(const std::string& name, double& value) const;
    bool getAttribute(const std::string& name, int& value) const;

    // text := the whole file at path, NUL bytes included. false for a
    // missing, unreadable or empty file. Both file functions pass path's
    // bytes to the system unchanged (no locale conversion), so every file
    // writeFile makes can be read back, whatever its name's bytes or length.
    static bool readFile(const std::string& path, std::string& text);

    // Replaces the content of the file at path by text, atomically: the text
    // goes to a new file beside the target, is flushed to disk, gets the old
    // file's permission bits (and owner and group where the process may) and
    // is renamed over the target. A symbolic link stays a link; its target
    // gets the new content. A file that did not exist is created with mode
    // 0666 less the umask. On false the old file is untouched and no new
    // file is left behind (the directory sync after the rename is the one
    // step whose failure leaves the new content in place).
    static bool writeFile(const std::string& path, const std::string& text);

    // Test seam: when set, writeFile asks the hook before each of its steps
    // ("open", "write" once per block of at most 4096 bytes, "fsync",
    // "chmod", "rename", "dirsync"); a false answer makes that step fail.
    // Not for production use; pass nullptr to remove it.
    using WriteFaultHook = bool (*)(const char* step);
    static void setWriteFaultHook(WriteFaultHook hook);

private:
    // The attribute's text, or null when there is no element or no such
    // attribute.
    const char* attributeText(const std::string& name) const;

    TiXmlElement* element_;
    int encoding_;
};

#endif
