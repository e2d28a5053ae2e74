#include "technic/text/string_util.h"

#include "technic/memory/TrackedAlloc.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Byte-exact view of an 8-bit text, for readable failures.
std::vector<unsigned char> bytesOf(const std::string& s) {
    return std::vector<unsigned char>(s.begin(), s.end());
}

// --- UTF-8 to wide ------------------------------------------------------------

struct ToWideCase {
    const char* file;
    int line;
    std::string in;
    int result;
    std::wstring utf8ToWideOut;     // output of utf8ToWide
    std::wstring charsetToWideOut;  // output of charsetToWide("UTF8", ...)
};

// Names the case by its line in test listings.
void PrintTo(const ToWideCase& c, std::ostream* os) {
    *os << "line" << c.line;
}

class Utf8ToWideTest : public testing::TestWithParam<ToWideCase> {};

TEST_P(Utf8ToWideTest, ResultAndOutput) {
    const ToWideCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    std::wstring out = L"previous";
    EXPECT_EQ(utf8ToWide(c.in, out), c.result);
    EXPECT_EQ(out, c.utf8ToWideOut);
    std::wstring out2 = L"previous";
    EXPECT_EQ(charsetToWide("UTF8", c.in, out2), c.result);
    EXPECT_EQ(out2, c.charsetToWideOut);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToWideTest,
    testing::Values(
        ToWideCase{__FILE__, __LINE__, "\xC3\xA9" "A", 0, L"\u00E9A", L"\u00E9A"},
        ToWideCase{__FILE__, __LINE__, "", 0, L"", L""},
        ToWideCase{__FILE__, __LINE__, "\xF0\x9F\x98\x80", 0, L"\U0001F600", L"\U0001F600"},
        // Every byte of the input is converted, but the output ends at the 0.
        ToWideCase{__FILE__, __LINE__, std::string("a\0b", 3), 0, L"a", L"a"},
        // Invalid sequence: utf8ToWide empties, charsetToWide keeps the prefix.
        ToWideCase{__FILE__, __LINE__, "A\xFF" "B", -1, L"", L"A"},
        ToWideCase{__FILE__, __LINE__, "\xFF", -1, L"", L""},
        // Cut short in the middle of a three-byte sequence.
        ToWideCase{__FILE__, __LINE__, "AB\xE4\xB8", -1, L"", L"AB"}));

TEST(CharsetToWide, OtherSourceCharset) {
    // UTF-16LE "a", U+00E9 (no 0 among the produced wide characters).
    const std::string in("a\0\xE9\0", 4);
    std::wstring out;
    EXPECT_EQ(charsetToWide("UTF-16LE", in, out), 0);
    EXPECT_EQ(out, L"a\u00E9");
}

TEST(CharsetToWide, UnknownCharsetGivesEmptyOutput) {
    std::wstring out = L"previous";
    EXPECT_EQ(charsetToWide("NO-SUCH-CHARSET-42", "abc", out), -1);
    EXPECT_EQ(out, L"");
}

// --- wide to 8-bit --------------------------------------------------------------

struct ToNarrowCase {
    const char* file;
    int line;
    std::wstring in;
    int result;
    std::string out;
};

// Names the case by its line in test listings.
void PrintTo(const ToNarrowCase& c, std::ostream* os) {
    *os << "line" << c.line;
}

class WideToUtf8Test : public testing::TestWithParam<ToNarrowCase> {};

TEST_P(WideToUtf8Test, ResultAndOutput) {
    const ToNarrowCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    std::string out = "previous";
    EXPECT_EQ(wideToUtf8(c.in, out), c.result);
    EXPECT_EQ(bytesOf(out), bytesOf(c.out));
    std::string out2 = "previous";
    EXPECT_EQ(wideToCharset("UTF8", c.in, out2), c.result);
    EXPECT_EQ(bytesOf(out2), bytesOf(c.out));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WideToUtf8Test,
    testing::Values(
        ToNarrowCase{__FILE__, __LINE__, L"\u4E2D", 0, "\xE4\xB8\xAD"},
        ToNarrowCase{__FILE__, __LINE__, L"", 0, ""},
        ToNarrowCase{__FILE__, __LINE__, std::wstring(L"a\0b", 3), 0, "a"},
        // Three 4-byte characters need 12 bytes: exactly the capacity of
        // 3 * 3 + 3, with no room for a terminating 0 in the buffer.
        ToNarrowCase{__FILE__, __LINE__, L"\U0001F600\U0001F601\U0001F602", 0,
                     "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82"},
        // Four need 16 bytes of 15: a failure, and nothing is kept.
        ToNarrowCase{__FILE__, __LINE__, L"\U0001F600\U0001F601\U0001F602\U0001F603", -1, ""},
        // A surrogate is not a character: invalid in the wide source.
        ToNarrowCase{__FILE__, __LINE__, std::wstring(1, static_cast<wchar_t>(0xD800)), -1, ""}));

TEST(WideToCharset, UnknownCharsetGivesEmptyOutput) {
    std::string out = "previous";
    EXPECT_EQ(wideToCharset("NO-SUCH-CHARSET-42", L"abc", out), -1);
    EXPECT_EQ(out, "");
}

TEST(WideToCharset, UnrepresentableCharacterGivesEmptyOutput) {
    std::string out = "previous";
    EXPECT_EQ(wideToCharset("ASCII", L"ab\u00E9", out), -1);
    EXPECT_EQ(out, "");
}

TEST(WideToCharset, OtherTargetCharset) {
    std::string out;
    EXPECT_EQ(wideToCharset("UTF-16BE", L"\u4E2D\u6587", out), 0);
    EXPECT_EQ(bytesOf(out), bytesOf("\x4E\x2D\x65\x87"));
}

// --- 8-bit to 8-bit -------------------------------------------------------------

struct ConvertCase {
    const char* file;
    int line;
    std::string from;
    std::string in;
    std::string to;
    int result;
    std::string out;
};

// Names the case by its line in test listings.
void PrintTo(const ConvertCase& c, std::ostream* os) {
    *os << "line" << c.line;
}

class ConvertCharsetTest : public testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertCharsetTest, ResultAndOutput) {
    const ConvertCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    std::string out = "previous";
    EXPECT_EQ(convertCharset(c.from, c.in, c.to, out), c.result);
    EXPECT_EQ(bytesOf(out), bytesOf(c.out));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertCharsetTest,
    testing::Values(
        ConvertCase{__FILE__, __LINE__, "UTF-16LE", std::string("a\0\xE9\0", 4), "UTF8", 0,
                    "a\xC3\xA9"},
        ConvertCase{__FILE__, __LINE__, "UTF8", "a\xC3\xA9", "UTF-16BE", 0, ""},  // first byte is 0
        ConvertCase{__FILE__, __LINE__, "UTF8", "\xE4\xB8\xAD", "UTF-16BE", 0, "\x4E\x2D"},
        ConvertCase{__FILE__, __LINE__, "UTF8", "abc", "ASCII", 0, "abc"},
        ConvertCase{__FILE__, __LINE__, "UTF8", "a\xC3\xA9", "ASCII", -1, ""},
        ConvertCase{__FILE__, __LINE__, "UTF8", "A\xFF" "B", "UTF-16BE", -1, ""},
        ConvertCase{__FILE__, __LINE__, "NO-SUCH-CHARSET-42", "abc", "UTF8", -1, ""},
        ConvertCase{__FILE__, __LINE__, "UTF8", "abc", "NO-SUCH-CHARSET-42", -1, ""},
        // One UTF-8 byte can become four UTF-32 bytes: "abcd" needs 16 of 15.
        ConvertCase{__FILE__, __LINE__, "UTF8", "abcd", "UTF-32BE", -1, ""}));

// --- buffers ----------------------------------------------------------------------

// The output buffer comes from tracked allocation with its fixed capacity:
// the newest history record names this unit and the size.
TEST(StringUtilBuffers, AllocatedThroughTrackedAllocationWithFixedCapacity) {
    struct Step {
        const char* what;
        std::size_t expectedSize;
        void (*run)();
    };
    const Step steps[] = {
        {"utf8ToWide of 3", 4 * sizeof(wchar_t),
         [] { std::wstring o; utf8ToWide("abc", o); }},
        {"charsetToWide of 5", 6 * sizeof(wchar_t),
         [] { std::wstring o; charsetToWide("UTF8", "abcde", o); }},
        {"wideToUtf8 of 2", 9, [] { std::string o; wideToUtf8(L"ab", o); }},
        {"wideToCharset of 4", 15, [] { std::string o; wideToCharset("UTF8", L"abcd", o); }},
        {"convertCharset of 0", 3, [] { std::string o; convertCharset("UTF8", "", "UTF8", o); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const int slot = memhistory::nextIndex();
        s.run();
        const MemHistoryRecord r = memhistory::record(slot);
        ASSERT_NE(r.file, nullptr);
        EXPECT_NE(std::strstr(r.file, "string_util"), nullptr) << r.file;
        EXPECT_EQ(r.size, static_cast<std::int32_t>(s.expectedSize));
    }
}

// --- ids ----------------------------------------------------------------------------

TEST(StringUtilIds, ProcessAndThreadIds) {
    EXPECT_EQ(getProcessId(), static_cast<int>(getpid()));
    // On the main thread the kernel thread id is the process id.
    EXPECT_EQ(getThreadId(), static_cast<int>(syscall(SYS_gettid)));
    int otherTid = 0;
    int otherPid = 0;
    std::thread t([&] {
        otherTid = getThreadId();
        otherPid = getProcessId();
    });
    t.join();
    EXPECT_EQ(otherPid, getProcessId());
    EXPECT_NE(otherTid, getThreadId());
    EXPECT_GT(otherTid, 0);
}

TEST(StringUtilIds, ThreadIdIsTheOneTrackedAllocationRecords) {
    const int slot = memhistory::nextIndex();
    char* p = new (__FILE__, __LINE__) char[8];
    const MemHistoryRecord r = memhistory::record(slot);
    delete[] p;
    EXPECT_EQ(r.threadId, getThreadId());
}

// Conversions share no state: concurrent calls give the same results.
TEST(StringUtilThreads, ConcurrentConversionsAgree) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                std::wstring w;
                std::string back;
                if (utf8ToWide("\xE4\xB8\xAD" "x", w) != 0 || w != L"\u4E2Dx") ++failures[t];
                if (wideToUtf8(w, back) != 0 || back != "\xE4\xB8\xAD" "x") ++failures[t];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
