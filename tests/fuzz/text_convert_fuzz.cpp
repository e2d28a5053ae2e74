// Text value conversions and character-set conversions on any bytes.
#include "technic/text/ValueConvert.h"
#include "technic/text/string_util.h"
#include "tests/fuzz/FuzzTarget.h"

#include <cstring>
#include <string>

// Feeds one input to each conversion in turn and checks two properties: a parsed bool prints as
// its own word, and text decoded from UTF-8 encodes back to the same bytes. The other results go
// unchecked, so those calls can only fail by crashing or under a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    char c = 'x';
    int i = 0;
    long l = 0;
    unsigned long ul = 0;
    unsigned int ui = 0;
    double d = 0;
    bool b = false;
    stringToValue(text, c);
    stringToValue(text, i);
    stringToValue(text, l);
    stringToValue(text, ul);
    stringToValue(text, ui);
    stringToValue(text, d);
    const bool isBool = stringToValue(text, b);
    std::string out;
    valueToString(i, out);
    valueToString(l, out);
    valueToString(ul, out);
    valueToString(ui, out);
    valueToString(d, out);  // "%f" of any double, however long
    valueToString(c, out);
    // The bool goes last because the check below reads out, which must then hold this text alone.
    valueToString(b, out);
    if (isBool) FUZZ_CHECK(out == (b ? "true" : "false"));

    char bytes[16];
    // Gives 0 to 16: a first byte of 16 stays 16, 17 wraps to 0.
    const int length = size > 0 ? static_cast<int>(data[0] % 17) : 0;
    valueToBytes(bytes, static_cast<long long>(bytesToValue<long long>(text.data(), size < 8 ? static_cast<int>(size) : 8)),
                 length < 16 ? length : 16);
    bytesToValue<int>(text.data(), size < 4 ? static_cast<int>(size) : 4);

    std::wstring wide;
    // Round trip where the 8-bit result fits its buffer (3 bytes a character
    // and 3 more): characters above U+FFFF take 4.
    if (utf8ToWide(text, wide) >= 0 && text.find('\0') == std::string::npos && size <= 3 * wide.size() + 3) {
        // With a 32-bit wchar_t, three 4-byte characters still get here (12 <= 3 * 3 + 3), four do
        // not (16 > 15).
        std::string back;
        FUZZ_CHECK(wideToUtf8(wide, back) >= 0);
        FUZZ_CHECK(back == text);
    }
    charsetToWide("UTF8", text, wide);
    charsetToWide("GBK", text, wide);
    std::string converted;
    convertCharset("GBK", text, "UTF8", converted);
    convertCharset("UTF8", text, "ISO-8859-1", converted);
    // Any 4-byte groups as wide characters.
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    // Trailing bytes short of a whole wchar_t are dropped.
    if (!raw.empty()) std::memcpy(&raw[0], data, raw.size() * sizeof(wchar_t));
    wideToUtf8(raw, converted);
    wideToCharset("GBK", raw, converted);
    return 0;
}
