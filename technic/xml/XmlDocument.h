// KvXmlDocument: the TinyXML document that the configuration store uses for
// all its documents. It adds parsing from memory with newline normalisation,
// printing into a string, a record of the encoding that the XML declaration
// named, and file loading and saving that are safe against concurrent use:
// a load by path holds the document's KvMutex, a load from a stream holds a
// shared FileLock on it, a save to a stream an exclusive one.
//
// The library's LoadFile/SaveFile are not virtual. This class hides all of
// them with its own; call them on a KvXmlDocument (never through a
// TiXmlDocument pointer or reference), or the locks are bypassed.
//
// Results are true for success. On failure the library's error state
// (ErrorId, ErrorDesc) says why. The document owns every node in it, as
// TinyXML documents do. Not copyable.
//
// Defined in three sources, one per concern: XmlDocument.cpp (construction
// and the parse from memory), XmlDocumentPrint.cpp (printing) and
// XmlDocumentFile.cpp (the locked file input and output).
#ifndef TECHNIC_XMLDOCUMENT_H
#define TECHNIC_XMLDOCUMENT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <tinyxml.h>

#include "technic/sync/KvMutex.h"
// normaliseNewlines, which every load applies, comes with this header.
#include "technic/xml/NewlineNormalisation.h"

// NUL bytes after every text handed to the library's parse: its longest
// UTF-8 step is 4 bytes, so a lead byte at the text's last place reaches
// 3 bytes past the terminating NUL. A text that a load will own (XmlFile::
// readFile's) is given room for them, so that padding it moves nothing.
constexpr std::size_t kXmlParsePadding = 8;

class KvXmlDocument : public TiXmlDocument {
public:
    // Values of declaredEncoding().
    enum DeclaredEncoding { DeclaredNone = 0, DeclaredUtf8 = 1, DeclaredOther = 2 };

    KvXmlDocument();
    ~KvXmlDocument() override;

    KvXmlDocument(const KvXmlDocument&) = delete;
    KvXmlDocument& operator=(const KvXmlDocument&) = delete;

    // Replaces the document's content by the parse of text, read up to its
    // first NUL, with every CR LF and every lone CR turned into LF. An empty
    // (or null) text leaves the document empty with TIXML_ERROR_DOCUMENT_EMPTY.
    // Takes no lock.
    bool LoadMem(const char* text, TiXmlEncoding encoding);

    // LoadMem on a text that may be changed: text is cut at its first NUL and
    // its line ends are normalised in place, so that no second copy of a
    // large text is made. The parse's padding is appended to text and taken
    // off again; with capacity for kXmlParsePadding bytes beyond the text
    // that moves nothing. The document is the same as LoadMem's.
    bool LoadMemInPlace(std::string& text, TiXmlEncoding encoding);

    // Called after a successful parse of text (normalised) that detected the
    // encoding (TIXML_ENCODING_UNKNOWN): when a parse of the same text with
    // encoding could not differ from it in its tree, error state or
    // declared-encoding record, makes the document what that parse would
    // leave (it records no byte-order mark) and returns true, so that the
    // parse need not be made. Conservative: false, and nothing changed,
    // whenever that is not certain.
    bool adoptAsParsedWith(const std::string& text, TiXmlEncoding encoding);

    // Replaces out by the whole document printed with one tab per level and
    // "\n" line ends, without a byte-order mark. On false out is unchanged.
    bool PrintToString(std::string& out) const;

    // What the first top-level declaration named during the last parse that
    // had to detect the encoding (UNKNOWN, no byte-order mark): DeclaredUtf8
    // for "UTF-8", "UTF8" (any case) or no encoding text, DeclaredOther for
    // anything else. DeclaredNone until such a parse met a declaration.
    std::int32_t declaredEncoding() const { return declaredEncoding_; }

    // Every parse of this document goes through here, so that the declared
    // encoding is recorded whoever calls it. The library's readers take a
    // UTF-8 lead byte's whole sequence before they look for the text's end,
    // so they only ever see a text followed by kXmlParsePadding NUL bytes:
    // the loads above pad the text they own, and this entry, handed a bare
    // pointer, parses a padded copy. A text that would nest more than
    // kXmlMaxNestingDepth elements deep (XmlNestingCheck.h) is refused
    // before the parse starts: error TIXML_ERROR_PARSING_ELEMENT (no
    // location), nothing added, result null. The result points into p.
    const char* Parse(const char* p, TiXmlParsingData* data = 0,
                      TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING) override;

    // Loads the file at path under the document's mutex. path is kept as the
    // document's value for LoadFile(encoding) and SaveFile(). A file that
    // does not open, or is no regular file (refused at once: File::
    // openRegular), sets TIXML_ERROR_OPENING_FILE and prints
    // "TiXmlFOpen(<path>) is NULL" while DebugPrintSwitch is on.
    // Throws std::runtime_error from the mutex or the file lock; neither
    // stays held.
    bool LoadFile(const char* path, TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING);
    bool LoadFile(const std::string& path, TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING) {
        return LoadFile(path.c_str(), encoding);
    }
    // LoadFile(Value(), encoding).
    bool LoadFile(TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING);
    // Loads the whole of stream (from its start, up to its first NUL) under a
    // shared file lock. stream must be open for reading; it stays open and
    // belongs to the caller. The lock is released on every path. A stream on
    // anything but a regular file, or on one larger than XmlFile::
    // kMaxFileSize, sets TIXML_ERROR_OPENING_FILE.
    bool LoadFile(FILE* stream, TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING);

    // Prints the document to stream (after EF BB BF when the last parse
    // found a byte-order mark) under an exclusive file lock, and flushes. false when
    // the stream reports an error; what was written stays. stream must be
    // open for writing and belongs to the caller.
    bool SaveFile(FILE* stream) const;
    // Saves to path, created when missing. A regular file is emptied only
    // once the exclusive lock is held, so a reader holding the shared lock
    // never sees it empty; anything else (/dev/null, a FIFO) is written to
    // as it is.
    bool SaveFile(const char* path) const;
    bool SaveFile(const std::string& path) const { return SaveFile(path.c_str()); }
    // SaveFile(Value()).
    bool SaveFile() const;

private:
    // Clears the content and the error state before a load.
    void resetForLoad();
    // Parses text that is already normalised; true when no error results.
    // The padding is appended to text for the parse (no copy where its
    // capacity has room) and removed after it.
    bool parseNormalised(std::string& text, TiXmlEncoding encoding);
    // Parse of the length bytes at p, which are followed by kXmlParsePadding
    // NUL bytes.
    const char* parsePadded(const char* p, std::size_t length, TiXmlParsingData* data, TiXmlEncoding encoding);
    // adoptAsParsedWith's test.
    bool sameAsParsedWith(const std::string& text, TiXmlEncoding encoding) const;
    bool loadLocked(FILE* stream, TiXmlEncoding encoding);
    bool saveLocked(FILE* stream, bool truncateFirst) const;
    bool saveWithLock(FILE* stream, bool truncateFirst) const;

    KvMutex mutex_;
    std::int32_t declaredEncoding_ = DeclaredNone;
    // The last parse met a UTF-8 byte-order mark while detecting the
    // encoding; SaveFile(stream) writes one then.
    bool byteOrderMark_ = false;
};

// Replaces the encoding text of declaration; its version and standalone
// texts stay, and so does its place in the tree. A null encoding counts as
// the empty text.
void SetEncoding(TiXmlDeclaration& declaration, const char* encoding);

#endif
