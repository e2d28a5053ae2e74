#include "technic/xml/XmlDocument.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "technic/base/DebugPrintSwitch.h"
#include "technic/files/FileLock.h"
#include "technic/xml/XmlFile.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ConfigText.h"
#include "tests/support/LockWatch.h"
#include "tests/support/ProcLocks.h"
#include "tests/support/SeamGate.h"

// Seams inside the locked sections of the document's file work (linked
// with -Wl,--wrap): the open of a load by path (inside the document mutex),
// the library's parse of a load (inside the shared file lock) and the
// flush of a save (inside the exclusive one). Each stops at its gate; the
// parse only for g_parseTarget, the flush only for a stream on the file
// g_flushTarget names (by inode).
namespace {
SeamGate g_openGate;
SeamGate g_parseGate;
SeamGate g_flushGate;
std::atomic<const TiXmlDocument*> g_parseTarget{nullptr};
std::atomic<ino_t> g_flushTarget{0};
}  // namespace

extern "C" FILE* __real__ZN4File17openRegularStreamEPKc(const char* path);
extern "C" FILE* __wrap__ZN4File17openRegularStreamEPKc(const char* path) {
    g_openGate.pass();
    return __real__ZN4File17openRegularStreamEPKc(path);
}

extern "C" const char* __real__ZN13TiXmlDocument5ParseEPKcP16TiXmlParsingData13TiXmlEncoding(
    TiXmlDocument* doc, const char* p, TiXmlParsingData* data, TiXmlEncoding encoding);
extern "C" const char* __wrap__ZN13TiXmlDocument5ParseEPKcP16TiXmlParsingData13TiXmlEncoding(
    TiXmlDocument* doc, const char* p, TiXmlParsingData* data, TiXmlEncoding encoding) {
    if (doc == g_parseTarget.load()) {
        g_parseGate.pass();
    }
    return __real__ZN13TiXmlDocument5ParseEPKcP16TiXmlParsingData13TiXmlEncoding(doc, p, data, encoding);
}

extern "C" int __real_fflush(FILE* stream);
extern "C" int __wrap_fflush(FILE* stream) {
    const ino_t target = g_flushTarget.load();
    struct stat st;
    if (target != 0 && stream != nullptr && fstat(fileno(stream), &st) == 0 && st.st_ino == target) {
        g_flushGate.pass();
    }
    return __real_fflush(stream);
}

namespace {

using configtext::kDeclaration;

std::string printed(const KvXmlDocument& doc) {
    std::string out = "unset";
    EXPECT_TRUE(doc.PrintToString(out));
    return out;
}

// ---------------------------------------------------------------------------
// LoadMem and the printed form.

struct PrintCase {
    const char* file;
    int line;
    const char* name;
    std::string input;
    TiXmlEncoding encoding;
    std::string expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class LoadMemPrint : public ::testing::TestWithParam<PrintCase> {};

TEST_P(LoadMemPrint, PrintsExactBytes) {
    const PrintCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.name);
    KvXmlDocument doc;
    ASSERT_TRUE(doc.LoadMem(c.input.c_str(), c.encoding)) << doc.ErrorDesc();
    EXPECT_EQ(printed(doc), c.expected);
}

const std::string kNested = std::string(kDeclaration) +
                            "<Configure name=\"root\">\n"
                            "\t<Configure name=\"a\">\n"
                            "\t\t<ConfigItem id=\"1\" />\n"
                            "\t</Configure>\n"
                            "</Configure>\n";

const PrintCase kPrintCases[] = {
    {__FILE__, __LINE__, "LineFeeds",
     "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\" ?>\n<Configure name=\"root\">\n"
     "<Configure name=\"a\"><ConfigItem id=\"1\"/></Configure>\n</Configure>\n",
     TIXML_ENCODING_UNKNOWN, kNested},
    {__FILE__, __LINE__, "CarriageReturnLineFeeds",
     "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\" ?>\r\n<Configure name=\"root\">\r\n"
     "<Configure name=\"a\">\r\n<ConfigItem id=\"1\"/></Configure>\r\n</Configure>\r\n",
     TIXML_ENCODING_UNKNOWN, kNested},
    {__FILE__, __LINE__, "LoneCarriageReturns",
     "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\" ?>\r<Configure name=\"root\">\r"
     "<Configure name=\"a\">\r<ConfigItem id=\"1\"/></Configure>\r</Configure>\r",
     TIXML_ENCODING_UTF8, kNested},
    {__FILE__, __LINE__, "ByteOrderMarkNotPrinted",
     "\xEF\xBB\xBF<Configure name=\"x\"/>", TIXML_ENCODING_UNKNOWN, "<Configure name=\"x\" />\n"},
    {__FILE__, __LINE__, "Latin1DeclarationPrintedAsRead",
     "<?xml version=\"1.0\" encoding=\"latin1\"?><Configure name=\"x\"/>", TIXML_ENCODING_UNKNOWN,
     "<?xml version=\"1.0\" encoding=\"latin1\" ?>\n<Configure name=\"x\" />\n"},
    {__FILE__, __LINE__, "AttributesEscaped",
     "<Configure name=\"a&amp;b&lt;c&gt;d\" other='it&apos;s'/>", TIXML_ENCODING_UTF8,
     "<Configure name=\"a&amp;b&lt;c&gt;d\" other=\"it&apos;s\" />\n"},
    {__FILE__, __LINE__, "TextChildOnOneLineCommentOnItsOwn",
     "<a>\r\n<b>text</b><!--note--></a>", TIXML_ENCODING_UTF8,
     "<a>\n\t<b>text</b>\n\t<!--note-->\n</a>\n"},
    {__FILE__, __LINE__, "StopsAtNul", std::string("<a/>\0<b/>", 9), TIXML_ENCODING_UTF8, "<a />\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, LoadMemPrint, ::testing::ValuesIn(kPrintCases),
                         [](const ::testing::TestParamInfo<PrintCase>& info) { return std::string(info.param.name); });

TEST(KvXmlDocument, PrintsBuiltConfigurationExactly) {
    KvXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", "no"));
    TiXmlElement* root = new TiXmlElement("Configure");
    root->SetAttribute("name", "HardwareConfig");
    doc.LinkEndChild(root);
    EXPECT_EQ(printed(doc), std::string(kDeclaration) + "<Configure name=\"HardwareConfig\" />\n");
}

TEST(KvXmlDocument, PrintToStringReplacesOutput) {
    KvXmlDocument doc;
    ASSERT_TRUE(doc.LoadMem("<a/>", TIXML_ENCODING_UTF8));
    std::string out = "old content";
    ASSERT_TRUE(doc.PrintToString(out));
    EXPECT_EQ(out, "<a />\n");
}

TEST(KvXmlDocument, EmptyTextEmptiesDocumentWithEmptyError) {
    KvXmlDocument doc;
    ASSERT_TRUE(doc.LoadMem("<a><b/></a>", TIXML_ENCODING_UTF8));
    // An earlier error must not mask the new one.
    ASSERT_FALSE(doc.LoadMem("<a>", TIXML_ENCODING_UTF8));
    ASSERT_TRUE(doc.Error());
    EXPECT_FALSE(doc.LoadMem("", TIXML_ENCODING_UTF8));
    EXPECT_EQ(doc.FirstChild(), nullptr);
    EXPECT_EQ(doc.ErrorId(), TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY);
    EXPECT_EQ(printed(doc), "");
}

TEST(KvXmlDocument, ParseErrorReportedAndLaterLoadClearsIt) {
    KvXmlDocument doc;
    EXPECT_FALSE(doc.LoadMem("<a><b></a>", TIXML_ENCODING_UTF8));
    EXPECT_TRUE(doc.Error());
    EXPECT_TRUE(doc.LoadMem("<c/>", TIXML_ENCODING_UTF8));
    EXPECT_FALSE(doc.Error());
    EXPECT_EQ(printed(doc), "<c />\n");
}

TEST(KvXmlDocument, LoadMemReplacesEarlierContent) {
    KvXmlDocument doc;
    ASSERT_TRUE(doc.LoadMem("<a/>", TIXML_ENCODING_UTF8));
    ASSERT_TRUE(doc.LoadMem("<b/>", TIXML_ENCODING_UTF8));
    EXPECT_EQ(printed(doc), "<b />\n");
}

// The library's readers take a UTF-8 lead byte's whole sequence before they
// look for the text's end, and the library is not built with the
// sanitizers: a text cut inside a character is placed just before a page
// that may not be read, so that any read past its NUL ends the test.
class GuardedText {
public:
    explicit GuardedText(const std::string& text) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* map = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(map, MAP_FAILED);
        base_ = static_cast<char*>(map);
        EXPECT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
        text_ = base_ + page_ - (text.size() + 1);
        std::memcpy(text_, text.c_str(), text.size() + 1);
    }
    ~GuardedText() { munmap(base_, 2 * page_); }
    GuardedText(const GuardedText&) = delete;
    GuardedText& operator=(const GuardedText&) = delete;
    const char* get() const { return text_; }

private:
    std::size_t page_ = 0;
    char* base_ = nullptr;
    char* text_ = nullptr;
};

const std::string kCutTexts[] = {
    "<Configure name=\"HardwareConfig\" v=\"\xF0",
    "<Configure name=\"HardwareConfig\">\xE2",
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><Configure name='\xC3",
};

TEST(KvXmlDocument, TextCutInsideACharacterIsNeverReadPast) {
    for (const std::string& cut : kCutTexts) {
        for (TiXmlEncoding encoding : {TIXML_ENCODING_UNKNOWN, TIXML_ENCODING_UTF8}) {
            SCOPED_TRACE(cut);
            GuardedText text(cut);
            KvXmlDocument loaded;
            EXPECT_FALSE(loaded.LoadMem(text.get(), encoding));
            KvXmlDocument parsed;
            const char* end = parsed.Parse(text.get(), 0, encoding);
            EXPECT_TRUE(parsed.Error());
            EXPECT_TRUE(end == nullptr || (end >= text.get() && end <= text.get() + cut.size()));
        }
    }
}

// The in-place load pads the text itself: a text without room for the
// padding gets it, and comes back as it was.
TEST(KvXmlDocument, InPlaceLoadPadsATextWithoutRoom) {
    for (const std::string& cut : kCutTexts) {
        std::string owned = cut;
        owned.shrink_to_fit();
        KvXmlDocument doc;
        EXPECT_FALSE(doc.LoadMemInPlace(owned, TIXML_ENCODING_UTF8));
        EXPECT_EQ(owned, cut);
        EXPECT_GE(owned.capacity(), cut.size() + kXmlParsePadding);
    }
}

// A large file is held once: the text that readFile gives has room for the
// parse's padding, so the in-place load neither moves nor copies it.
TEST(KvXmlDocument, InPlaceLoadOfAReadFileMovesNothing) {
    ScratchDir dir;
    // Line feeds only: a file with CRs shrinks in the newline pass, which
    // leaves room anyway.
    std::string text = std::string(kDeclaration) + "<Configure name=\"HardwareConfig\">\n";
    while (text.size() < 100000) {
        text += "\t<ConfigItem moduleName=\"m\" detail=\"d\" />\n";
    }
    text += "</Configure>\n";
    const std::string path = dir.file("big.xml");
    ASSERT_TRUE(writeFileBytes(path, text));
    std::string read;
    ASSERT_TRUE(XmlFile::readFile(path, read));
    const char* const where = read.data();
    KvXmlDocument doc;
    ASSERT_TRUE(doc.LoadMemInPlace(read, TIXML_ENCODING_UTF8)) << doc.ErrorDesc();
    EXPECT_EQ(read.data(), where);
    EXPECT_EQ(read, text);
}

TEST(NormaliseNewlines, TurnsEveryCarriageReturnIntoOneLineFeed) {
    std::string out = "stale";
    normaliseNewlines("a\r\nb\rc\n\r\r\nd\r", out);
    EXPECT_EQ(out, "a\nb\nc\n\n\nd\n");
    normaliseNewlines("", out);
    EXPECT_EQ(out, "");
}

// ---------------------------------------------------------------------------
// Declared-encoding record.

struct RecordCase {
    const char* file;
    int line;
    const char* name;
    const char* before;  // loaded first with detection, to give the record a value; may be null
    std::string text;
    TiXmlEncoding encoding;
    int expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class DeclaredEncoding : public ::testing::TestWithParam<RecordCase> {};

TEST_P(DeclaredEncoding, RecordsWhatTheDetectingParseMet) {
    const RecordCase& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.name);
    KvXmlDocument doc;
    if (c.before != nullptr) {
        ASSERT_TRUE(doc.LoadMem(c.before, TIXML_ENCODING_UNKNOWN));
    }
    EXPECT_TRUE(doc.LoadMem(c.text.c_str(), c.encoding)) << doc.ErrorDesc();
    EXPECT_EQ(doc.declaredEncoding(), c.expected);
}

const char kLatin1[] = "<?xml version=\"1.0\" encoding=\"latin1\"?><Configure name=\"x\"/>";
const char kUtf8NoDash[] = "<?xml version=\"1.0\" encoding=\"utf8\"?><Configure name=\"x\"/>";
const char kUtf8Upper[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Configure name=\"x\"/>";
// Encoding names that start with or end with a UTF-8 name without being one:
// the library reads the first as UTF-8, yet neither declares UTF-8.
const char kUtf8Longer[] = "<?xml version=\"1.0\" encoding=\"UTF-8-sig\"?><Configure name=\"x\"/>";
const char kUtf8Inside[] = "<?xml version=\"1.0\" encoding=\"x-utf8\"?><Configure name=\"x\"/>";
const char kNoEncoding[] = "<?xml version=\"1.0\"?><Configure name=\"x\"/>";
const char kNoDeclaration[] = "<Configure name=\"x\"/>";

const RecordCase kRecordCases[] = {
    {__FILE__, __LINE__, "FreshDocument", nullptr, kNoDeclaration, TIXML_ENCODING_UNKNOWN, 0},
    {__FILE__, __LINE__, "Latin1GivesOther", nullptr, kLatin1, TIXML_ENCODING_UNKNOWN, 2},
    {__FILE__, __LINE__, "Utf8WithoutDashGivesUtf8", kLatin1, kUtf8NoDash, TIXML_ENCODING_UNKNOWN, 1},
    {__FILE__, __LINE__, "Utf8UpperGivesUtf8", kLatin1, kUtf8Upper, TIXML_ENCODING_UNKNOWN, 1},
    {__FILE__, __LINE__, "NoEncodingTextGivesUtf8", kLatin1, kNoEncoding, TIXML_ENCODING_UNKNOWN, 1},
    {__FILE__, __LINE__, "LongerNameGivesOther", kUtf8Upper, kUtf8Longer, TIXML_ENCODING_UNKNOWN, 2},
    {__FILE__, __LINE__, "NameEndingInUtf8GivesOther", kUtf8Upper, kUtf8Inside, TIXML_ENCODING_UNKNOWN, 2},
    {__FILE__, __LINE__, "ByteOrderMarkLeavesRecord", kUtf8Upper, std::string("\xEF\xBB\xBF") + kLatin1,
     TIXML_ENCODING_UNKNOWN, 1},
    {__FILE__, __LINE__, "ByteOrderMarkLeavesFreshRecord", nullptr, std::string("\xEF\xBB\xBF") + kLatin1,
     TIXML_ENCODING_UNKNOWN, 0},
    {__FILE__, __LINE__, "ExplicitUtf8LeavesRecord", kUtf8Upper, kLatin1, TIXML_ENCODING_UTF8, 1},
    {__FILE__, __LINE__, "ExplicitUtf8LeavesOther", kLatin1, kUtf8NoDash, TIXML_ENCODING_UTF8, 2},
    {__FILE__, __LINE__, "ExplicitLegacyLeavesRecord", kLatin1, kUtf8Upper, TIXML_ENCODING_LEGACY, 2},
    {__FILE__, __LINE__, "NoDeclarationLeavesRecord", kLatin1, kNoDeclaration, TIXML_ENCODING_UNKNOWN, 2},
    {__FILE__, __LINE__, "DeclarationAfterCommentCounts", nullptr,
     "<!--c--><?xml version=\"1.0\" encoding=\"latin1\"?><a/>", TIXML_ENCODING_UNKNOWN, 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, DeclaredEncoding, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// SetEncoding.

TEST(SetEncoding, ReplacesEncodingOnlyAndKeepsPlace) {
    KvXmlDocument doc;
    ASSERT_TRUE(doc.LoadMem("<!--c-->\n<?xml version=\"1.1\" encoding=\"latin1\" standalone=\"yes\"?>\n<a/>",
                            TIXML_ENCODING_UNKNOWN));
    TiXmlDeclaration* decl = doc.FirstChild()->NextSibling()->ToDeclaration();
    ASSERT_NE(decl, nullptr);
    SetEncoding(*decl, "utf-8");
    EXPECT_STREQ(decl->Version(), "1.1");
    EXPECT_STREQ(decl->Encoding(), "utf-8");
    EXPECT_STREQ(decl->Standalone(), "yes");
    EXPECT_EQ(printed(doc), "<!--c-->\n<?xml version=\"1.1\" encoding=\"utf-8\" standalone=\"yes\" ?>\n<a />\n");
    SetEncoding(*decl, nullptr);
    EXPECT_STREQ(decl->Encoding(), "");
}

// ---------------------------------------------------------------------------
// Files.

class KvXmlDocumentFile : public ::testing::Test {
protected:
    ScratchDir dir_;
};

TEST_F(KvXmlDocumentFile, MissingPathFailsWithOpeningErrorAndMessage) {
    KvXmlDocument doc;
    const std::string path = dir_.file("missing.xml");
    ::testing::internal::CaptureStdout();
    const bool ok = doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "TiXmlFOpen(" + path + ") is NULL\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(doc.ErrorId(), TiXmlBase::TIXML_ERROR_OPENING_FILE);
    EXPECT_EQ(std::string(doc.Value()), path);
}

TEST_F(KvXmlDocumentFile, MissingPathMessageGatedBySwitch) {
    KvXmlDocument doc;
    DebugPrintSwitch::instance().set(false);
    ::testing::internal::CaptureStdout();
    const bool ok = doc.LoadFile(dir_.file("missing.xml").c_str(), TIXML_ENCODING_UTF8);
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    DebugPrintSwitch::instance().set(true);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "");
    EXPECT_EQ(doc.ErrorId(), TiXmlBase::TIXML_ERROR_OPENING_FILE);
}

TEST_F(KvXmlDocumentFile, LoadFileStopsAtFirstNulAndNormalises) {
    const std::string path = dir_.file("nul.xml");
    ASSERT_TRUE(writeFileBytes(path, std::string("<a>\r\n<b/>\r</a>\0<c/>", 19)));
    KvXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(path.c_str(), TIXML_ENCODING_UNKNOWN)) << doc.ErrorDesc();
    EXPECT_EQ(printed(doc), "<a>\n\t<b />\n</a>\n");
}

TEST_F(KvXmlDocumentFile, EmptyFileFailsWithEmptyError) {
    const std::string path = dir_.file("empty.xml");
    ASSERT_TRUE(writeFileBytes(path, ""));
    KvXmlDocument doc;
    ASSERT_TRUE(doc.LoadMem("<a/>", TIXML_ENCODING_UTF8));
    EXPECT_FALSE(doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8));
    EXPECT_EQ(doc.ErrorId(), TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY);
    EXPECT_EQ(doc.FirstChild(), nullptr);
}

TEST_F(KvXmlDocumentFile, NullStreamFailsWithOpeningError) {
    KvXmlDocument doc;
    EXPECT_FALSE(doc.LoadFile(static_cast<FILE*>(nullptr), TIXML_ENCODING_UTF8));
    EXPECT_EQ(doc.ErrorId(), TiXmlBase::TIXML_ERROR_OPENING_FILE);
    EXPECT_FALSE(doc.SaveFile(static_cast<FILE*>(nullptr)));
    EXPECT_FALSE(doc.SaveFile(static_cast<const char*>(nullptr)));
}

TEST_F(KvXmlDocumentFile, RepeatedLoadsReleaseTheDocumentMutex) {
    // A mutex left held by any path would hang the next call.
    const std::string path = dir_.file("a.xml");
    ASSERT_TRUE(writeFileBytes(path, "<a/>"));
    KvXmlDocument doc;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(doc.LoadFile(dir_.file("missing.xml").c_str(), TIXML_ENCODING_UTF8));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8));
    ASSERT_TRUE(writeFileBytes(path, "<b/>"));
    EXPECT_TRUE(doc.LoadFile(TIXML_ENCODING_UTF8));
    EXPECT_EQ(printed(doc), "<b />\n");
}

TEST_F(KvXmlDocumentFile, SaveFileByPathEmptiesLongerFileAndKeepsBom) {
    const std::string path = dir_.file("out.xml");
    ASSERT_TRUE(writeFileBytes(path, std::string(500, 'x')));
    KvXmlDocument doc;
    ASSERT_TRUE(doc.LoadMem("\xEF\xBB\xBF<a><b/></a>", TIXML_ENCODING_UNKNOWN));
    ASSERT_TRUE(doc.SaveFile(path.c_str()));
    EXPECT_EQ(readFileBytes(path), "\xEF\xBB\xBF<a>\n    <b />\n</a>\n");
}

// The mark belongs to the parse that met it: a later load without one (or a
// failed, empty load) saves without it.
TEST_F(KvXmlDocumentFile, SaveFileWritesTheMarkOnlyWhenTheLastParseMetOne) {
    const std::string path = dir_.file("out.xml");
    const std::string withMark = "\xEF\xBB\xBF<a/>";
    KvXmlDocument doc;
    ASSERT_TRUE(doc.LoadMem(withMark.c_str(), TIXML_ENCODING_UNKNOWN));
    ASSERT_TRUE(doc.LoadMem("<b/>", TIXML_ENCODING_UNKNOWN));
    ASSERT_TRUE(doc.SaveFile(path.c_str()));
    EXPECT_EQ(readFileBytes(path), "<b />\n");

    ASSERT_TRUE(doc.LoadMem(withMark.c_str(), TIXML_ENCODING_UNKNOWN));
    ASSERT_TRUE(doc.LoadMem("<c/>", TIXML_ENCODING_UTF8));
    ASSERT_TRUE(doc.SaveFile(path.c_str()));
    EXPECT_EQ(readFileBytes(path), "<c />\n");

    ASSERT_TRUE(doc.LoadMem(withMark.c_str(), TIXML_ENCODING_UNKNOWN));
    EXPECT_FALSE(doc.LoadMem("", TIXML_ENCODING_UNKNOWN));
    ASSERT_TRUE(doc.SaveFile(path.c_str()));
    EXPECT_EQ(readFileBytes(path), "");

    const std::string marked = dir_.file("marked.xml");
    ASSERT_TRUE(writeFileBytes(marked, withMark));
    ASSERT_TRUE(doc.LoadFile(marked.c_str(), TIXML_ENCODING_UNKNOWN));
    ASSERT_TRUE(writeFileBytes(marked, "<d/>"));
    ASSERT_TRUE(doc.LoadFile(TIXML_ENCODING_UNKNOWN));
    ASSERT_TRUE(doc.SaveFile());
    EXPECT_EQ(readFileBytes(marked), "<d />\n");
}

// Only a regular file is emptied before the save: the others cannot be cut
// and must still take the document.
TEST_F(KvXmlDocumentFile, SaveFileByPathWritesToTargetsThatCannotBeCut) {
    KvXmlDocument doc;
    ASSERT_TRUE(doc.LoadMem("<a><b/></a>", TIXML_ENCODING_UTF8));
    EXPECT_TRUE(doc.SaveFile("/dev/null"));

    const std::string fifo = dir_.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    const bool saved = doc.SaveFile(fifo.c_str());
    reader.join();
    EXPECT_TRUE(saved);
    EXPECT_EQ(received, "<a>\n    <b />\n</a>\n");
}

TEST_F(KvXmlDocumentFile, SaveFileUsesLoadedPathAndCreatesMissingFile) {
    const std::string path = dir_.file("in.xml");
    ASSERT_TRUE(writeFileBytes(path, "<a/>"));
    KvXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8));
    doc.RootElement()->SetAttribute("k", "v");
    ASSERT_TRUE(doc.SaveFile());
    EXPECT_EQ(readFileBytes(path), "<a k=\"v\" />\n");
    const std::string created = dir_.file("new.xml");
    ASSERT_TRUE(doc.SaveFile(created.c_str()));
    EXPECT_EQ(readFileBytes(created), "<a k=\"v\" />\n");
}

TEST_F(KvXmlDocumentFile, SaveFileToUnopenablePathFails) {
    KvXmlDocument doc;
    ASSERT_TRUE(doc.LoadMem("<a/>", TIXML_ENCODING_UTF8));
    EXPECT_FALSE(doc.SaveFile(dir_.file("no/such/dir.xml").c_str()));
}

TEST_F(KvXmlDocumentFile, LoadsByPathFromTwoThreadsAreSerialised) {
    const std::string a = dir_.file("a.xml");
    const std::string b = dir_.file("b.xml");
    ASSERT_TRUE(writeFileBytes(a, "<a><x/><y/></a>"));
    ASSERT_TRUE(writeFileBytes(b, "<b k=\"v\"/>"));
    KvXmlDocument doc;
    bool okA = true;
    bool okB = true;
    std::thread first([&]() {
        for (int i = 0; i < 50; ++i) {
            okA = doc.LoadFile(a.c_str(), TIXML_ENCODING_UTF8) && okA;
        }
    });
    std::thread second([&]() {
        for (int i = 0; i < 50; ++i) {
            okB = doc.LoadFile(b.c_str(), TIXML_ENCODING_UTF8) && okB;
        }
    });
    first.join();
    second.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
    const std::string out = printed(doc);
    EXPECT_TRUE(out == "<a>\n\t<x />\n\t<y />\n</a>\n" || out == "<b k=\"v\" />\n") << out;
}

// The first load is kept inside the document mutex (at its open); a second
// load of the same document must be found waiting in the lock of a mutex
// the first holds, never at the open. Without the mutex the second reaches
// the open, whatever the timing. Once let go, both succeed, one after the
// other: the document ends as the second's file.
TEST_F(KvXmlDocumentFile, LoadByPathWaitsWhileAnotherLoadOfTheDocumentIsInside) {
    const std::string a = dir_.file("a.xml");
    const std::string b = dir_.file("b.xml");
    ASSERT_TRUE(writeFileBytes(a, "<a><x/><y/></a>"));
    ASSERT_TRUE(writeFileBytes(b, "<b k=\"v\"/>"));
    KvXmlDocument doc;
    LockWatch watch;
    g_openGate.close();
    std::atomic<bool> firstDone{false};
    std::atomic<bool> secondDone{false};
    bool okA = false;
    bool okB = false;
    std::thread first([&] {
        okA = doc.LoadFile(a.c_str(), TIXML_ENCODING_UTF8);
        firstDone = true;
    });
    EXPECT_TRUE(g_openGate.waitArrivals(1, [&] { return firstDone.load(); }));
    std::thread second([&] {
        okB = doc.LoadFile(b.c_str(), TIXML_ENCODING_UTF8);
        secondDone = true;
    });
    EXPECT_TRUE(watch.waitUntilBlocked(second.native_handle(), first.native_handle(),
                                       [&] { return g_openGate.arrivals() > 1 || secondDone.load(); }));
    EXPECT_EQ(g_openGate.arrivals(), 1);
    EXPECT_FALSE(secondDone.load());
    g_openGate.open();
    first.join();
    second.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
    EXPECT_EQ(printed(doc), "<b k=\"v\" />\n");
    EXPECT_EQ(std::string(doc.Value()), b);
}

// ---------------------------------------------------------------------------
// File locks between processes.

ino_t inodeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// True once /proc/locks shows a process blocked on a lock of the inode.
// Waits for that observable state, not for a time.
bool waitForBlockedLocker(ino_t inode) {
    const std::string tag = ":" + std::to_string(inode) + " ";
    for (int round = 0; round < 20000; ++round) {
        std::ifstream locks("/proc/locks");
        std::string line;
        while (std::getline(locks, line)) {
            if (line.find("->") != std::string::npos && line.find(tag) != std::string::npos) {
                return true;
            }
        }
        usleep(1000);
    }
    return false;
}

// Exit status of a child; -1 when it did not exit normally.
int waitChild(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// True when another process can take the exclusive lock at once, i.e. this
// process holds no lock on the file.
bool otherProcessCanWriteLock(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(path.c_str(), O_RDWR);
        struct flock fl;
        std::memset(&fl, 0, sizeof fl);
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 1;
        _exit(fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
    }
    return pid > 0 && waitChild(pid) == 0;
}

TEST_F(KvXmlDocumentFile, SaveByPathNeverShowsHeldReaderAnEmptyFile) {
    const std::string path = dir_.file("shared.xml");
    const std::string old = "<old>\n\t<keep />\n</old>\n";
    ASSERT_TRUE(writeFileBytes(path, old));
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FileLock reader(fd, FileLock::ReadLock);
    reader.lock(__FILE__, __LINE__);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        KvXmlDocument doc;
        const bool ok = doc.LoadMem("<new/>", TIXML_ENCODING_UTF8) && doc.SaveFile(path.c_str());
        _exit(ok ? 0 : 1);
    }
    // The saver has the file open and waits for the exclusive lock: what
    // the reader sees must still be the whole old document.
    const bool blocked = waitForBlockedLocker(inodeOf(path));
    EXPECT_TRUE(blocked);
    EXPECT_EQ(readFileBytes(path), old);
    reader.unlock(__FILE__, __LINE__);
    close(fd);
    EXPECT_EQ(waitChild(pid), 0);
    EXPECT_EQ(readFileBytes(path), "<new />\n");
}

TEST_F(KvXmlDocumentFile, LoadWaitsForWriterAndSeesItsWholeText) {
    const std::string path = dir_.file("w.xml");
    ASSERT_TRUE(writeFileBytes(path, "<before/>"));
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    FileLock writer(fd, FileLock::WriteLock);
    writer.lock(__FILE__, __LINE__);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        KvXmlDocument doc;
        std::string out;
        const bool ok = doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8) && doc.PrintToString(out) &&
                        out == "<after>\n\t<x />\n</after>\n";
        _exit(ok ? 0 : 1);
    }
    EXPECT_TRUE(waitForBlockedLocker(inodeOf(path)));
    // Rewrite in place under the exclusive lock; the loader must see all of it.
    const std::string text = "<after><x/></after>";
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    writer.unlock(__FILE__, __LINE__);
    close(fd);
    EXPECT_EQ(waitChild(pid), 0);
}

TEST_F(KvXmlDocumentFile, StreamLoadAndSaveReleaseTheirLocks) {
    const std::string path = dir_.file("s.xml");
    ASSERT_TRUE(writeFileBytes(path, "<a/>"));
    KvXmlDocument doc;
    FILE* stream = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(stream, nullptr);
    // The caller keeps the stream open, so only an unlock frees the file.
    EXPECT_TRUE(doc.LoadFile(stream, TIXML_ENCODING_UTF8));
    EXPECT_TRUE(otherProcessCanWriteLock(path));
    EXPECT_TRUE(doc.SaveFile(stream));
    EXPECT_TRUE(otherProcessCanWriteLock(path));
    ASSERT_EQ(ftruncate(fileno(stream), 0), 0);
    EXPECT_FALSE(doc.LoadFile(stream, TIXML_ENCODING_UTF8));
    EXPECT_EQ(doc.ErrorId(), TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY);
    EXPECT_TRUE(otherProcessCanWriteLock(path));
    std::fclose(stream);
}

// The file locks, made certain: the document's load or save is kept inside
// its locked section (at the parse or at the flush), and another process
// then asks for a lock on the file. A writer must wait for a load, a reader
// for a save (both seen in /proc/locks, not guessed from time); a reader
// may join a load at once. Without the lock, or with one released too
// early, the outsider gets in.

enum class DocOp { LoadStream, LoadPath, SaveStream, SavePath };

struct HeldLockCase {
    const char* name;
    DocOp op;
    short outsider;  // F_RDLCK or F_WRLCK
    bool outsiderWaits;
};

void PrintTo(const HeldLockCase& c, std::ostream* os) { *os << c.name; }

const HeldLockCase kHeldLockCases[] = {
    {"LoadByStreamKeepsWritersOut", DocOp::LoadStream, F_WRLCK, true},
    {"LoadByPathKeepsWritersOut", DocOp::LoadPath, F_WRLCK, true},
    {"LoadByStreamLetsReadersIn", DocOp::LoadStream, F_RDLCK, false},
    {"SaveByStreamKeepsReadersOut", DocOp::SaveStream, F_RDLCK, true},
    {"SaveByPathKeepsReadersOut", DocOp::SavePath, F_RDLCK, true},
};

// Whether a byte is ready on fd (without reading it).
bool byteReady(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// A byte from fd, waiting for it; -1 at end or error.
int takeByte(int fd) {
    char c = 0;
    return read(fd, &c, 1) == 1 ? static_cast<unsigned char>(c) : -1;
}

class DocumentLockHeld : public KvXmlDocumentFile, public ::testing::WithParamInterface<HeldLockCase> {
protected:
    void TearDown() override {
        g_parseTarget = nullptr;
        g_flushTarget = 0;
        g_parseGate.open();
        g_flushGate.open();
    }
};

TEST_P(DocumentLockHeld, OutsiderWaitsOnlyWhereTheLockSaysSo) {
    const HeldLockCase& c = GetParam();
    const bool load = c.op == DocOp::LoadStream || c.op == DocOp::LoadPath;
    const std::string path = dir_.file("held.xml");
    const std::string before = "<before><x/></before>";
    ASSERT_TRUE(writeFileBytes(path, before));

    // The outsider: on 'go' it asks for its lock ('r' just before), says
    // 'g' once granted, then sends what it reads of the file and ends.
    int down[2];
    int up[2];
    ASSERT_EQ(pipe(down), 0);
    ASSERT_EQ(pipe(up), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(down[1]);
        close(up[0]);
        const int fd = open(path.c_str(), O_RDWR);
        struct flock fl;
        std::memset(&fl, 0, sizeof fl);
        fl.l_type = c.outsider;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 1;
        char go = 0;
        if (fd < 0 || read(down[0], &go, 1) != 1 || write(up[1], "r", 1) != 1) {
            _exit(2);
        }
        if (fcntl(fd, F_SETLKW, &fl) != 0 || write(up[1], "g", 1) != 1) {
            _exit(3);
        }
        char text[256];
        const ssize_t n = pread(fd, text, sizeof text, 0);
        if (n < 0 || write(up[1], text, static_cast<std::size_t>(n)) != n) {
            _exit(4);
        }
        _exit(0);
    }
    close(down[0]);
    close(up[1]);

    KvXmlDocument doc;
    ASSERT_TRUE(doc.LoadMem("<after><y/></after>", TIXML_ENCODING_UTF8));
    SeamGate& gate = load ? g_parseGate : g_flushGate;
    gate.close();
    if (load) {
        g_parseTarget = &doc;
    } else {
        g_flushTarget = inodeOf(path);
    }
    std::atomic<bool> workDone{false};
    bool ok = false;
    std::string thrown;
    std::thread work([&] {
        FILE* stream = nullptr;
        try {
            switch (c.op) {
                case DocOp::LoadStream:
                    stream = std::fopen(path.c_str(), "rb");
                    ok = stream != nullptr && doc.LoadFile(stream, TIXML_ENCODING_UTF8);
                    break;
                case DocOp::LoadPath:
                    ok = doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8);
                    break;
                case DocOp::SaveStream:
                    stream = std::fopen(path.c_str(), "r+b");
                    ok = stream != nullptr && doc.SaveFile(stream);
                    break;
                case DocOp::SavePath:
                    ok = doc.SaveFile(path.c_str());
                    break;
            }
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        if (stream != nullptr) {
            std::fclose(stream);
        }
        workDone = true;
    });
    const bool inside = gate.waitArrivals(1, [&] { return workDone.load(); });
    EXPECT_TRUE(inside) << "the document never reached its seam";
    // Only now does the outsider ask.
    EXPECT_EQ(write(down[1], "x", 1), 1);
    EXPECT_EQ(takeByte(up[0]), 'r');
    bool blocked = false;
    bool granted = false;
    EXPECT_TRUE(waitForState([&] {
        blocked = processBlockedOnFile(pid, path);
        granted = byteReady(up[0]);
        return blocked || granted;
    }));
    if (c.outsiderWaits) {
        EXPECT_TRUE(blocked) << "the outsider was let in while the document was inside its lock";
        EXPECT_FALSE(granted);
    } else {
        EXPECT_TRUE(granted) << "a reader was kept out of a load";
        EXPECT_FALSE(workDone.load());
    }
    gate.open();
    work.join();
    EXPECT_EQ(thrown, "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(takeByte(up[0]), 'g');
    std::string seen;
    for (int b = takeByte(up[0]); b >= 0; b = takeByte(up[0])) {
        seen += static_cast<char>(b);
    }
    close(up[0]);
    close(down[1]);
    EXPECT_EQ(waitChild(pid), 0);
    if (load) {
        EXPECT_EQ(printed(doc), "<before>\n\t<x />\n</before>\n");
    } else {
        // The reader that waited sees the whole new document.
        EXPECT_EQ(seen, "<after>\n    <y />\n</after>\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DocumentLockHeld, ::testing::ValuesIn(kHeldLockCases),
                         [](const ::testing::TestParamInfo<HeldLockCase>& info) { return std::string(info.param.name); });

TEST_F(KvXmlDocumentFile, SaveToReadOnlyStreamReportsFalse) {
    const std::string path = dir_.file("ro.xml");
    ASSERT_TRUE(writeFileBytes(path, "<a/>"));
    KvXmlDocument doc;
    ASSERT_TRUE(doc.LoadMem("<b/>", TIXML_ENCODING_UTF8));
    FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    // An exclusive lock needs write access: the lock reports by exception.
    EXPECT_THROW(doc.SaveFile(stream), std::runtime_error);
    std::fclose(stream);
    EXPECT_EQ(readFileBytes(path), "<a/>");
}

// The configuration's size limit on a load from a file, by path and by
// stream: exactly 4 MiB = 4,194,304 bytes loads, one byte more is refused
// before anything is read. Written out, not taken from the constant, so
// that a moved constant or a limit in MB fails here.
TEST_F(KvXmlDocumentFile, LoadFileTakesUpTo4MiBAndRefusesMore) {
    const struct {
        std::size_t size;
        bool loads;
    } cases[] = {{4194304, true}, {4194305, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::string text = "<a x=\"1\" />";
        text.append(c.size - text.size(), '\n');
        const std::string path = dir_.file("big.xml");
        ASSERT_TRUE(writeFileBytes(path, text));

        KvXmlDocument byPath;
        EXPECT_EQ(byPath.LoadFile(path.c_str(), TIXML_ENCODING_UTF8), c.loads);
        EXPECT_EQ(byPath.ErrorId(), c.loads ? 0 : TiXmlBase::TIXML_ERROR_OPENING_FILE);
        EXPECT_EQ(byPath.RootElement() != nullptr, c.loads);

        FILE* stream = std::fopen(path.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        KvXmlDocument byStream;
        EXPECT_EQ(byStream.LoadFile(stream, TIXML_ENCODING_UTF8), c.loads);
        EXPECT_EQ(byStream.ErrorId(), c.loads ? 0 : TiXmlBase::TIXML_ERROR_OPENING_FILE);
        std::fclose(stream);
    }
}

}  // namespace
