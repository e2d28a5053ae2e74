// KvXmlDocument's construction and its parse from memory: the padded Parse
// that every load ends in, LoadMem and LoadMemInPlace, the record of the
// declared encoding and the one-parse shortcut (adoptAsParsedWith). Printing
// (XmlDocumentPrint.cpp) and the locked file input and output
// (XmlDocumentFile.cpp) are apart: this part takes no lock and opens no file.
#include "technic/xml/XmlDocument.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "technic/memory/TrackedAlloc.h"
#include "technic/xml/NewlineNormalisation.h"
#include "technic/xml/XmlNestingCheck.h"

namespace {

bool startsWithBom(const char* p) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF;
}

}  // namespace

KvXmlDocument::KvXmlDocument() = default;

KvXmlDocument::~KvXmlDocument() = default;

const char* KvXmlDocument::Parse(const char* p, TiXmlParsingData* data, TiXmlEncoding encoding) {
    if (p == nullptr) {
        byteOrderMark_ = false;
        return TiXmlDocument::Parse(p, data, encoding);
    }
    // A bare pointer has no room after its NUL: the library parses a copy
    // followed by the padding.
    const std::size_t length = std::strlen(p);
    std::unique_ptr<char[]> padded(new (__FILE__, __LINE__) char[length + kXmlParsePadding]);
    std::memcpy(padded.get(), p, length);
    std::memset(padded.get() + length, 0, kXmlParsePadding);
    const char* const parsedEnd = parsePadded(padded.get(), length, data, encoding);
    // The same place in the caller's text.
    return parsedEnd == nullptr ? nullptr : p + (parsedEnd - padded.get());
}

const char* KvXmlDocument::parsePadded(const char* p, std::size_t length, TiXmlParsingData* data,
                                       TiXmlEncoding encoding) {
    // The library records a byte-order mark only while it detects the
    // encoding, and never forgets one: a text without the mark, loaded after
    // one with it, was saved with the mark. This record belongs to the
    // current parse alone: its text starts with the mark and is read as
    // UTF-8 (detected or asked for).
    byteOrderMark_ = (encoding == TIXML_ENCODING_UNKNOWN || encoding == TIXML_ENCODING_UTF8) && startsWithBom(p);
    // Its parse recurses once per level: a deep text overflowed the stack.
    if (xmlParseDepth(p, encoding, kXmlMaxNestingDepth) > kXmlMaxNestingDepth) {
        ClearError();
        SetError(TIXML_ERROR_PARSING_ELEMENT, 0, 0, encoding);
        return nullptr;
    }
    TiXmlNode* const before = LastChild();
    const char* parsedEnd = TiXmlDocument::Parse(p, data, encoding);
    // A multi-byte step at the end may have taken the parse into the
    // padding; the text ends at its NUL.
    const char* const end = parsedEnd == nullptr ? nullptr : std::min(parsedEnd, p + length);
    if (encoding != TIXML_ENCODING_UNKNOWN || startsWithBom(p)) {
        return end;
    }
    // The first declaration that this parse added decided the encoding the
    // library went on with; record what it named.
    for (TiXmlNode* node = before != nullptr ? before->NextSibling() : FirstChild(); node != nullptr;
         node = node->NextSibling()) {
        const TiXmlDeclaration* declaration = node->ToDeclaration();
        if (declaration == nullptr) {
            continue;
        }
        const char* named = declaration->Encoding();
        const bool utf8 = *named == '\0' || strcasecmp(named, "UTF-8") == 0 || strcasecmp(named, "UTF8") == 0;
        declaredEncoding_ = utf8 ? DeclaredUtf8 : DeclaredOther;
        break;
    }
    return end;
}

void KvXmlDocument::resetForLoad() {
    byteOrderMark_ = false;
    Clear();
    ClearError();
    location.row = -1;
    location.col = -1;
}

bool KvXmlDocument::parseNormalised(std::string& text, TiXmlEncoding encoding) {
    const std::size_t length = text.size();
    text.append(kXmlParsePadding, '\0');
    try {
        parsePadded(text.c_str(), length, 0, encoding);
    } catch (...) {
        text.resize(length);
        throw;
    }
    text.resize(length);
    return !Error();
}

bool KvXmlDocument::LoadMem(const char* text, TiXmlEncoding encoding) {
    resetForLoad();
    if (text == nullptr || *text == '\0') {
        SetError(TIXML_ERROR_DOCUMENT_EMPTY, 0, 0, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    std::string normalised;
    normalised.reserve(std::strlen(text) + kXmlParsePadding);
    normaliseNewlines(text, normalised);
    return parseNormalised(normalised, encoding);
}

bool KvXmlDocument::LoadMemInPlace(std::string& text, TiXmlEncoding encoding) {
    resetForLoad();
    text.resize(std::strlen(text.c_str()));
    if (text.empty()) {
        SetError(TIXML_ERROR_DOCUMENT_EMPTY, 0, 0, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    normaliseNewlinesInPlace(text);
    return parseNormalised(text, encoding);
}

namespace {

// The encoding that the library's detecting parse goes on with after meeting
// a declaration that names `named`: its own test, a case-blind match of the
// start of the text.
TiXmlEncoding encodingAfterDeclaration(const char* named) {
    if (*named == '\0' || strncasecmp(named, "UTF-8", 5) == 0 || strncasecmp(named, "UTF8", 4) == 0) {
        return TIXML_ENCODING_UTF8;
    }
    return TIXML_ENCODING_LEGACY;
}

bool holds(const char* text, char c) { return std::strchr(text, c) != nullptr; }

}  // namespace

bool KvXmlDocument::adoptAsParsedWith(const std::string& text, TiXmlEncoding encoding) {
    if (!sameAsParsedWith(text, encoding)) {
        return false;
    }
    // What the explicit parse would have recorded: the mark, when the text
    // starts with it and is read as UTF-8.
    byteOrderMark_ = encoding == TIXML_ENCODING_UTF8 && startsWithBom(text.c_str());
    return true;
}

bool KvXmlDocument::sameAsParsedWith(const std::string& text, TiXmlEncoding encoding) const {
    if (Error() || encoding == TIXML_ENCODING_UNKNOWN) {
        return false;
    }
    const char* p = text.c_str();
    if (startsWithBom(p)) {
        // The detecting parse reads the text as UTF-8 from its first byte
        // on, as the explicit one does.
        return encoding == TIXML_ENCODING_UTF8;
    }
    // Otherwise the detecting parse reads the text up to its first
    // declaration in its own, detecting mode. That makes no difference to
    // ASCII without character references, so: only ASCII white space, then
    // a declaration whose bytes up to the first '>' are such ASCII...
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') {
        ++p;
    }
    if (std::strncmp(p, "<?xml", 5) != 0) {
        return false;
    }
    for (; *p != '>'; ++p) {
        if (*p == '\0' || *p == '&' || static_cast<unsigned char>(*p) >= 0x80) {
            return false;
        }
    }
    // ...where the parse of the declaration really ended (a quoted value
    // that ran past the '>' would hold it)...
    const TiXmlNode* first = FirstChild();
    const TiXmlDeclaration* declaration = first != nullptr ? first->ToDeclaration() : nullptr;
    if (declaration == nullptr || holds(declaration->Version(), '>') || holds(declaration->Encoding(), '>') ||
        holds(declaration->Standalone(), '>')) {
        return false;
    }
    // ...and which switched the parse to the encoding asked for.
    return encodingAfterDeclaration(declaration->Encoding()) == encoding;
}
