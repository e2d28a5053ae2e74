#include "technic/xml/XmlDocument.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "technic/base/DebugPrintSwitch.h"
#include "technic/files/File.h"
#include "technic/files/FileLock.h"
#include "technic/memory/TrackedAlloc.h"
#include "technic/xml/XmlFile.h"
#include "technic/xml/XmlNestingCheck.h"

namespace {

bool startsWithBom(const char* p) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF;
}

struct StreamCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using StreamOwner = std::unique_ptr<FILE, StreamCloser>;

// Runs work while lock is held; the lock is released on every path. When
// work throws, a failing unlock is swallowed: the first failure is the one
// worth reporting.
template <typename Work>
bool runUnderFileLock(FileLock& lock, const char* file, int line, Work work) {
    lock.lock(file, line);
    bool result = false;
    try {
        result = work();
    } catch (...) {
        try {
            lock.unlock(file, line);
        } catch (...) {
        }
        throw;
    }
    lock.unlock(file, line);
    return result;
}

}  // namespace

void normaliseNewlines(const char* text, std::string& out) {
    out.clear();
    if (text == nullptr) {
        return;
    }
    // Runs without a CR are appended whole.
    const char* p = text;
    for (;;) {
        const std::size_t run = std::strcspn(p, "\r");
        out.append(p, run);
        p += run;
        if (*p == '\0') {
            return;
        }
        out += '\n';
        ++p;
        if (*p == '\n') {
            ++p;
        }
    }
}

void normaliseNewlinesInPlace(std::string& text) {
    char* const begin = &text[0];
    const char* const end = begin + text.size();
    // Most files have no CR at all: then nothing moves.
    const char* in = static_cast<const char*>(std::memchr(begin, '\r', text.size()));
    if (in == nullptr) {
        return;
    }
    char* out = begin + (in - begin);
    while (in < end) {
        if (*in == '\r') {
            *out++ = '\n';
            ++in;
            if (in < end && *in == '\n') {
                ++in;
            }
            continue;
        }
        const char* next = static_cast<const char*>(std::memchr(in, '\r', end - in));
        if (next == nullptr) {
            next = end;
        }
        std::memmove(out, in, next - in);
        out += next - in;
        in = next;
    }
    text.resize(out - begin);
}

void SetEncoding(TiXmlDeclaration& declaration, const char* encoding) {
    // TinyXML has no setter; assignment copies the three texts (and the
    // location) but keeps the node's links to parent and siblings.
    const TiXmlDeclaration replacement(declaration.Version(), encoding != nullptr ? encoding : "",
                                       declaration.Standalone());
    declaration = replacement;
}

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

bool KvXmlDocument::PrintToString(std::string& out) const {
    TiXmlPrinter printer;
    printer.SetIndent("\t");
    printer.SetLineBreak("\n");
    if (!Accept(&printer)) {
        return false;
    }
    out = printer.Str();
    return true;
}

bool KvXmlDocument::LoadFile(const char* path, TiXmlEncoding encoding) {
    KvMutexGuard guard(mutex_, __FILE__, __LINE__);
    if (path == nullptr) {
        resetForLoad();
        SetError(TIXML_ERROR_OPENING_FILE, 0, 0, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    SetValue(path);
    // Only a regular file: a FIFO would block the open for ever, and a
    // directory "opens" with a nonsense size.
    StreamOwner stream(File::openRegularStream(Value()));
    if (!stream) {
        ClearError();
        SetError(TIXML_ERROR_OPENING_FILE, 0, 0, TIXML_ENCODING_UNKNOWN);
        if (DebugPrintSwitch::instance().isOn()) {
            std::printf("TiXmlFOpen(%s) is NULL\n", Value());
        }
        return false;
    }
    return LoadFile(stream.get(), encoding);
}

bool KvXmlDocument::LoadFile(TiXmlEncoding encoding) {
    // Copied first: LoadFile(path) stores path into the value it points at.
    const std::string path = ValueStr();
    return LoadFile(path.c_str(), encoding);
}

bool KvXmlDocument::LoadFile(FILE* stream, TiXmlEncoding encoding) {
    if (stream == nullptr) {
        ClearError();
        SetError(TIXML_ERROR_OPENING_FILE, 0, 0, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    FileLock lock(fileno(stream), FileLock::ReadLock);
    return runUnderFileLock(lock, __FILE__, __LINE__, [&] { return loadLocked(stream, encoding); });
}

bool KvXmlDocument::loadLocked(FILE* stream, TiXmlEncoding encoding) {
    resetForLoad();
    struct stat st;
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > XmlFile::kMaxFileSize) {
        SetError(TIXML_ERROR_OPENING_FILE, 0, 0, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    long length = 0;
    if (std::fseek(stream, 0, SEEK_END) == 0) {
        length = std::ftell(stream);
    }
    std::fseek(stream, 0, SEEK_SET);
    if (length < 1) {
        SetError(TIXML_ERROR_DOCUMENT_EMPTY, 0, 0, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    std::string normalised;
    normalised.reserve(static_cast<std::size_t>(length) + kXmlParsePadding);
    std::unique_ptr<char[]> buffer(new (__FILE__, __LINE__) char[static_cast<std::size_t>(length) + 1]);
    buffer[0] = '\0';
    if (std::fread(buffer.get(), static_cast<std::size_t>(length), 1, stream) != 1) {
        SetError(TIXML_ERROR_OPENING_FILE, 0, 0, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    buffer[length] = '\0';
    normaliseNewlines(buffer.get(), normalised);
    buffer.reset();
    return parseNormalised(normalised, encoding);
}

bool KvXmlDocument::saveLocked(FILE* stream, bool truncateFirst) const {
    if (truncateFirst) {
        // Only a regular file can be cut: /dev/null, a FIFO or a terminal
        // refuse ftruncate, and they hold nothing to cut.
        struct stat st;
        if (std::fflush(stream) != 0 || fstat(fileno(stream), &st) != 0) {
            return false;
        }
        if (S_ISREG(st.st_mode)) {
            if (ftruncate(fileno(stream), 0) != 0) {
                return false;
            }
            std::rewind(stream);
        }
    }
    if (byteOrderMark_) {
        std::fputs("\xEF\xBB\xBF", stream);
    }
    Print(stream, 0);
    std::fflush(stream);
    return std::ferror(stream) == 0;
}

bool KvXmlDocument::saveWithLock(FILE* stream, bool truncateFirst) const {
    FileLock lock(fileno(stream), FileLock::WriteLock);
    return runUnderFileLock(lock, __FILE__, __LINE__, [&] { return saveLocked(stream, truncateFirst); });
}

bool KvXmlDocument::SaveFile(FILE* stream) const {
    if (stream == nullptr) {
        return false;
    }
    return saveWithLock(stream, false);
}

bool KvXmlDocument::SaveFile(const char* path) const {
    if (path == nullptr) {
        return false;
    }
    // Not opened with "w": that would empty the file before the exclusive
    // lock is held, under the eyes of a reader that holds the shared one.
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    StreamOwner stream(fdopen(fd, "w"));
    if (!stream) {
        close(fd);
        return false;
    }
    bool result = saveWithLock(stream.get(), true);
    if (std::fclose(stream.release()) != 0) {
        result = false;
    }
    return result;
}

bool KvXmlDocument::SaveFile() const {
    return SaveFile(Value());
}
