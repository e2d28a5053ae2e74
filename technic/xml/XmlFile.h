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

#include <cstdint>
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

    // The largest file readFile takes: 4 MiB. Configuration files are about
    // 10 KB; a parsed document needs several times its text in memory, so a
    // larger file is refused rather than allowed to exhaust a camera's RAM.
    static constexpr std::int64_t kMaxFileSize = 4 * 1024 * 1024;

    // text := the whole file at path, NUL bytes included. false for a
    // missing, unreadable or empty file, for anything but a regular file (a
    // FIFO, device or directory is refused at once, without waiting;
    // File::openRegular) and for a file larger than kMaxFileSize. Throws
    // std::bad_alloc (KvBadAlloc) when memory runs out. Both file functions
    // pass path's bytes to the system unchanged (no locale conversion), so
    // every file writeFile makes can be read back, whatever its name's bytes
    // or length.
    static bool readFile(const std::string& path, std::string& text);

    // Replaces the content of the file at path by text with
    // writeFileAtomically (technic/files/AtomicFile.h): the file then holds the
    // old or the new text, never a part; a link stays a link and its target
    // gets the text; an existing file keeps its permission bits (and owner
    // and group where the process may); a new one gets 0666 less the umask.
    // false when any step failed; the old file is then untouched and no new
    // file is left beside it, except after a failed directory sync, when the
    // new text is already in place.
    static bool writeFile(const std::string& path, const std::string& text);

private:
    // The attribute's text, or null when there is no element or no such
    // attribute.
    const char* attributeText(const std::string& name) const;

    TiXmlElement* element_;
    [[maybe_unused]] int encoding_;
};

#endif
