#include "technic/xml/XmlNestingCheck.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Walks a text the way TiXmlDocument::Parse reads it, keeping only what
// decides the nesting. Derived from the library's base class for its
// readers (SkipWhiteSpace, ReadName, ReadText, StringEqual, IsAlpha); never
// instantiated. Every "return nullptr" below is a place where the library's
// parse stops with an error: nothing after it is parsed, so nothing after it
// can nest deeper.
class DepthWalk : private TiXmlBase {
public:
    static int document(const char* p, TiXmlEncoding encoding, int limit);

private:
    enum Kind { kNone, kDeclaration, kComment, kCdata, kUnknown, kElement };

    // SkipWhiteSpace and ReadName (without keeping the name), with the
    // bytes that are plain in every locale decided here: a large file's
    // walk spent most of its time calling the library for them.
    static const char* skipBlanks(const char* p, TiXmlEncoding encoding);
    static const char* name(const char* p, TiXmlEncoding encoding);
    static Kind identify(const char* p, TiXmlEncoding encoding);
    static const char* declaration(const char* p, TiXmlEncoding encoding, std::string* named);
    static const char* comment(const char* p, TiXmlEncoding encoding);
    static const char* cdata(const char* p, TiXmlEncoding encoding);
    static const char* unknown(const char* p, TiXmlEncoding encoding);
    static const char* text(const char* p, TiXmlEncoding encoding);
    // value may be null: then the value is passed over, not kept.
    static const char* quoted(const char* p, char quote, TiXmlEncoding encoding, std::string* value);
    static const char* attribute(const char* p, TiXmlEncoding encoding, std::string* value);
    static const char* leaf(Kind kind, const char* p, TiXmlEncoding encoding, std::string* named);

    // An element's name, by its place in the text.
    struct Name {
        const char* start;
        std::size_t length;
    };
    // A start tag after its '<': the name, the attributes, then '>' or "/>"
    // (*empty true). The result is the place after the tag.
    static const char* startTag(const char* p, TiXmlEncoding encoding, Name* read, bool* empty);
    // An end tag from its "</": the innermost open name, blanks, '>'. The
    // result is the place after the tag.
    static const char* endTag(const char* p, TiXmlEncoding encoding, const Name& innermost);
    static const char* element(const char* p, TiXmlEncoding encoding, int limit, int& deepest);
};

const char* DepthWalk::skipBlanks(const char* p, TiXmlEncoding encoding) {
    // Printable ASCII is never white space, nor the start of the UTF-8
    // marks that SkipWhiteSpace passes over.
    if (p != nullptr) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c > 0x20 && c < 0x7F) return p;
    }
    return SkipWhiteSpace(p, encoding);
}

bool asciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

const char* DepthWalk::name(const char* p, TiXmlEncoding encoding) {
    // ASCII letters (and for the rest digits and "_-.:") and every byte from
    // 127 on belong to a name in any locale; other bytes are the library's
    // to judge.
    const unsigned char first = static_cast<unsigned char>(*p);
    if (!asciiLetter(first) && first != '_' && first < 127 && (first == '\0' || !IsAlpha(first, encoding))) {
        return nullptr;
    }
    for (++p;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (asciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':' || c >= 127) {
            continue;
        }
        if (c == '\0' || !IsAlphaNum(c, encoding)) return p;
    }
}

DepthWalk::Kind DepthWalk::identify(const char* p, TiXmlEncoding encoding) {
    p = skipBlanks(p, encoding);
    if (p == nullptr || *p != '<') {
        return kNone;
    }
    // Every form but an element's starts "<?" or "<!".
    if (p[1] != '?' && p[1] != '!') {
        return IsAlpha(static_cast<unsigned char>(p[1]), encoding) || p[1] == '_' ? kElement : kUnknown;
    }
    if (StringEqual(p, "<?xml", true, encoding)) return kDeclaration;
    if (StringEqual(p, "<!--", false, encoding)) return kComment;
    if (StringEqual(p, "<![CDATA[", false, encoding)) return kCdata;
    if (StringEqual(p, "<!", false, encoding)) return kUnknown;
    if (IsAlpha(static_cast<unsigned char>(p[1]), encoding) || p[1] == '_') return kElement;
    return kUnknown;
}

const char* DepthWalk::quoted(const char* p, char quote, TiXmlEncoding encoding, std::string* value) {
    const char endTag[2] = {quote, '\0'};
    if (value != nullptr) return ReadText(p, value, false, endTag, false, encoding);
    // The library's reader takes one character at a time, and a byte below
    // 0x80 other than '&' is one character of one byte in every encoding
    // (so is any byte outside UTF-8). Such runs are passed over here; at
    // anything else the reader itself goes on from that character. The
    // walk read every value through the reader, a third of a large file's
    // load time.
    while (*p != quote && *p != '&' && *p != '\0' &&
           (encoding != TIXML_ENCODING_UTF8 || static_cast<unsigned char>(*p) < 0x80)) {
        ++p;
    }
    if (*p == quote) {
        ++p;
        return *p != '\0' ? p : nullptr;
    }
    if (*p == '\0') return nullptr;
    std::string ignored;
    return ReadText(p, &ignored, false, endTag, false, encoding);
}

const char* DepthWalk::attribute(const char* p, TiXmlEncoding encoding, std::string* value) {
    p = skipBlanks(p, encoding);
    if (p == nullptr || *p == '\0') return nullptr;
    p = name(p, encoding);
    if (p == nullptr || *p == '\0') return nullptr;
    p = skipBlanks(p, encoding);
    if (p == nullptr || *p != '=') return nullptr;
    p = skipBlanks(p + 1, encoding);
    if (p == nullptr || *p == '\0') return nullptr;
    if (value != nullptr) value->clear();
    if (*p == '\'' || *p == '"') return quoted(p + 1, *p, encoding, value);
    // Unquoted: up to white space, '/' or '>'; a quote inside is an error.
    while (*p != '\0' && !IsWhiteSpace(*p) && *p != '/' && *p != '>') {
        if (*p == '\'' || *p == '"') return nullptr;
        if (value != nullptr) *value += *p;
        ++p;
    }
    return p;
}

const char* DepthWalk::declaration(const char* p, TiXmlEncoding encoding, std::string* named) {
    p = skipBlanks(p, encoding);
    if (p == nullptr || !StringEqual(p, "<?xml", true, encoding)) return nullptr;
    p += 5;
    std::string value;
    while (p != nullptr && *p != '\0') {
        if (*p == '>') return p + 1;
        p = skipBlanks(p, encoding);
        if (p == nullptr || *p == '\0') return nullptr;
        // Only these three are read as attributes (quotes honoured); any
        // other word is passed over up to white space or '>'.
        if (StringEqual(p, "version", true, encoding) || StringEqual(p, "standalone", true, encoding)) {
            p = attribute(p, encoding, nullptr);
        } else if (StringEqual(p, "encoding", true, encoding)) {
            p = attribute(p, encoding, &value);
            if (named != nullptr) *named = value;
        } else {
            while (*p != '\0' && *p != '>' && !IsWhiteSpace(*p)) ++p;
        }
    }
    return nullptr;
}

const char* DepthWalk::comment(const char* p, TiXmlEncoding encoding) {
    p = skipBlanks(p, encoding);
    if (p == nullptr || !StringEqual(p, "<!--", false, encoding)) return nullptr;
    p += 4;
    while (*p != '\0' && !StringEqual(p, "-->", false, encoding)) ++p;
    return *p != '\0' ? p + 3 : p;
}

const char* DepthWalk::cdata(const char* p, TiXmlEncoding encoding) {
    if (!StringEqual(p, "<![CDATA[", false, encoding)) return nullptr;
    p += 9;
    while (*p != '\0' && !StringEqual(p, "]]>", false, encoding)) ++p;
    std::string ignored;
    return ReadText(p, &ignored, false, "]]>", false, encoding);
}

const char* DepthWalk::unknown(const char* p, TiXmlEncoding encoding) {
    p = skipBlanks(p, encoding);
    if (p == nullptr || *p != '<') return nullptr;
    ++p;
    while (*p != '\0' && *p != '>') ++p;
    return *p == '>' ? p + 1 : p;
}

const char* DepthWalk::text(const char* p, TiXmlEncoding encoding) {
    // Entities and, in UTF-8, multi-byte steps: a lead byte swallows the
    // bytes after it, '<' included, as the library's reader does.
    std::string ignored;
    p = ReadText(p, &ignored, true, "<", false, encoding);
    return p != nullptr && *p != '\0' ? p - 1 : nullptr;
}

const char* DepthWalk::leaf(Kind kind, const char* p, TiXmlEncoding encoding, std::string* named) {
    switch (kind) {
        case kDeclaration: return declaration(p, encoding, named);
        case kComment: return comment(p, encoding);
        case kCdata: return cdata(p, encoding);
        case kUnknown: return unknown(p, encoding);
        default: return nullptr;
    }
}

const char* DepthWalk::startTag(const char* p, TiXmlEncoding encoding, Name* read, bool* empty) {
    p = skipBlanks(p, encoding);
    const char* const nameStart = p;
    p = p != nullptr ? name(p, encoding) : nullptr;
    if (p == nullptr || *p == '\0') return nullptr;
    // The library's name is the run of name bytes it read.
    *read = Name{nameStart, static_cast<std::size_t>(p - nameStart)};
    *empty = false;
    for (;;) {
        p = skipBlanks(p, encoding);
        if (p == nullptr) return nullptr;
        if (*p == '/') {
            if (p[1] != '>') return nullptr;
            *empty = true;
            return p + 2;
        }
        if (*p == '>') return p + 1;
        p = attribute(p, encoding, nullptr);
        if (p == nullptr || *p == '\0') return nullptr;
    }
}

const char* DepthWalk::endTag(const char* p, TiXmlEncoding encoding, const Name& innermost) {
    // The library's test: "</" and the name follow.
    if (std::strncmp(p + 2, innermost.start, innermost.length) != 0) return nullptr;
    p = skipBlanks(p + 2 + innermost.length, encoding);
    if (p == nullptr || *p != '>') return nullptr;
    return p + 1;
}

// One element and everything inside it, without recursion: open holds the
// name of each element whose content is being read.
const char* DepthWalk::element(const char* p, TiXmlEncoding encoding, int limit, int& deepest) {
    std::vector<Name> open;
    bool startTagNext = true;
    for (;;) {
        if (startTagNext) {
            p = skipBlanks(p, encoding);
            if (p == nullptr || *p != '<') return nullptr;
            const int depth = static_cast<int>(open.size()) + 1;
            if (depth > deepest) deepest = depth;
            if (deepest > limit) return nullptr;  // the answer is known
            Name read{nullptr, 0};
            bool empty = false;
            p = startTag(p + 1, encoding, &read, &empty);
            if (p == nullptr) return nullptr;
            if (empty) {
                if (open.empty()) return p;
            } else {
                open.push_back(read);
            }
            startTagNext = false;
        }
        // The content of the innermost open element, from p on.
        const char* withWhiteSpace = p;
        p = skipBlanks(p, encoding);
        while (p != nullptr && *p != '\0') {
            if (*p != '<') {
                p = text(IsWhiteSpaceCondensed() ? p : withWhiteSpace, encoding);
            } else if (p[1] == '/') {
                break;
            } else {
                const Kind kind = identify(p, encoding);
                if (kind == kNone) return nullptr;
                if (kind == kElement) {
                    startTagNext = true;
                    break;
                }
                p = leaf(kind, p, encoding, nullptr);
            }
            withWhiteSpace = p;
            p = skipBlanks(p, encoding);
        }
        if (startTagNext) continue;
        if (p == nullptr || *p == '\0') return nullptr;
        p = endTag(p, encoding, open.back());
        if (p == nullptr) return nullptr;
        open.pop_back();
        if (open.empty()) return p;
    }
}

int DepthWalk::document(const char* p, TiXmlEncoding encoding, int limit) {
    if (p == nullptr || *p == '\0') return 0;
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    if (encoding == TIXML_ENCODING_UNKNOWN && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
        encoding = TIXML_ENCODING_UTF8;
    }
    int deepest = 0;
    p = skipBlanks(p, encoding);
    while (p != nullptr && *p != '\0') {
        const Kind kind = identify(p, encoding);
        if (kind == kNone) break;
        std::string named;
        if (kind == kElement) {
            p = element(p, encoding, limit, deepest);
            if (deepest > limit) return deepest;
        } else {
            p = leaf(kind, p, encoding, &named);
        }
        // The first top-level declaration decides the encoding of the rest.
        if (encoding == TIXML_ENCODING_UNKNOWN && kind == kDeclaration) {
            if (named.empty() || StringEqual(named.c_str(), "UTF-8", true, TIXML_ENCODING_UNKNOWN) ||
                StringEqual(named.c_str(), "UTF8", true, TIXML_ENCODING_UNKNOWN)) {
                encoding = TIXML_ENCODING_UTF8;
            } else {
                encoding = TIXML_ENCODING_LEGACY;
            }
        }
        p = skipBlanks(p, encoding);
    }
    return deepest;
}

}  // namespace

int xmlParseDepth(const char* text, TiXmlEncoding encoding, int limit) {
    return DepthWalk::document(text, encoding, limit);
}
