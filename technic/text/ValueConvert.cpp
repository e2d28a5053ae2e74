/*
 * Turns basic values into text and back with the C library, and integers into little-endian bytes
 * and back. Texts for int and unsigned int share a helper that clamps to 32 bits, so their results
 * do not depend on the width of long. Printed numbers share another helper that learns the length
 * before settling on a buffer. No function keeps state, so calls need no order, and a parser that
 * refuses its text does so before touching the out argument.
 */
#include "technic/text/ValueConvert.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// strtol as a 32-bit long would give it: the target's long is 32 bits, so
// its strtol saturates at the 32-bit limits; a 64-bit long is clamped here to
// behave alike.
std::int32_t strtol32(const std::string& text) {
    const long v = std::strtol(text.c_str(), nullptr, 10);
    // Both bounds are tested before the cast, because narrowing would keep only the low bits: with
    // a 64-bit long, "3000000000" would become -1294967296 instead of 2147483647.
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// Formats one value with a printf format into a string of exactly the
// length snprintf reports, so no text is ever cut.
template <typename V>
std::string formatWhole(const char* format, V value) {
    char small[256];
    std::memset(small, 0, sizeof small);
    const int len = std::snprintf(small, sizeof small, format, value);
    if (len < 0) return std::string();
    // The count excludes the closing NUL, hence the strict comparison: 255 characters still fit in
    // small, while 256 take the second pass.
    if (static_cast<std::size_t>(len) < sizeof small) return std::string(small, static_cast<std::size_t>(len));
    std::vector<char> big(static_cast<std::size_t>(len) + 1, '\0');
    std::snprintf(big.data(), big.size(), format, value);
    return std::string(big.data(), static_cast<std::size_t>(len));
}

}  // namespace

bool stringToValue(const std::string& text, char& value) {
    // Measured up to the first NUL, so an empty text is refused and 'a' followed by a NUL and more
    // bytes is accepted.
    if (std::strlen(text.c_str()) != 1) return false;
    value = text[0];
    return true;
}

bool stringToValue(const std::string& text, int& value) {
    value = strtol32(text);
    return true;
}

bool stringToValue(const std::string& text, long& value) {
    value = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

bool stringToValue(const std::string& text, unsigned long& value) {
    // Parsing as a double also accepts fractions and exponents: "3.9" gives 3 and "1e3" gives
    // 1000. Every 32-bit integer is exact in a double.
    const double d = std::strtod(text.c_str(), nullptr);
    // Truncation toward zero, saturating outside 0..2^32-1 (the ARM
    // float-to-unsigned conversion does the same; C++ leaves it undefined).
    std::uint32_t u;
    // The negated test also catches NaN, for which d > 0.0 is false, and so keeps it away from the
    // cast below.
    if (!(d > 0.0)) {
        u = 0;  // negatives, zero, NaN
    } else if (d >= 4294967296.0) {
        u = std::numeric_limits<std::uint32_t>::max();
    } else {
        u = static_cast<std::uint32_t>(d);
    }
    value = u;
    return true;
}

bool stringToValue(const std::string& text, unsigned int& value) {
    // The signed clamp comes first, so "4294967295" gives 2147483647 here, although the unsigned
    // long overload keeps it whole.
    value = static_cast<unsigned int>(static_cast<std::uint32_t>(strtol32(text)));
    return true;
}

bool stringToValue(const std::string& text, double& value) {
    value = std::strtod(text.c_str(), nullptr);
    return true;
}

bool stringToValue(const std::string& text, bool& value) {
    const char* s = text.c_str();
    if (strcasecmp(s, "true") == 0) {
        value = true;
        return true;
    }
    if (strcasecmp(s, "false") == 0) {
        value = false;
        return true;
    }
    return false;
}

bool valueToString(const int& value, std::string& text) {
    text = formatWhole("%d", value);
    return true;
}

bool valueToString(const long& value, std::string& text) {
    text = formatWhole("%ld", value);
    return true;
}

bool valueToString(const unsigned long& value, std::string& text) {
    text = formatWhole("%lu", value);
    return true;
}

bool valueToString(const unsigned int& value, std::string& text) {
    // Printing the signed reading lets the text survive a return trip: 0xFFFFFFFF becomes "-1",
    // which the unsigned int parser turns back into 0xFFFFFFFF.
    text = formatWhole("%d", static_cast<int>(value));
    return true;
}

bool valueToString(const double& value, std::string& text) {
    // "%f" of a large double runs past 300 characters; formatWhole sizes the
    // buffer from snprintf's count.
    text = formatWhole("%f", value);
    return true;
}

bool valueToString(const char& value, std::string& text) {
    if (value == '\0') return false;
    text.assign(1, value);
    return true;
}

bool valueToString(const bool& value, std::string& text) {
    text = value ? "true" : "false";
    return true;
}

// Missing high bytes stay 0 with no sign extension, so the single byte 0xFF reads as 255, not -1.
template <>
int bytesToValue<int>(const char* data, int length) {
    if (length <= 0) return 0;
    const int count = length < 4 ? length : 4;
    std::uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
        // Going through unsigned char stops a byte of 0x80 or more from spreading its sign over
        // the higher bits where char is signed. Bytes 0x34, 0x12 give 0x1234.
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    }
    return static_cast<int>(v);
}

template <>
long long bytesToValue<long long>(const char* data, int length) {
    if (length <= 0) return 0;
    const int count = length < 8 ? length : 8;
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i) {
        // The byte is widened to 64 bits before the shift, which reaches 56 for the last byte.
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    }
    return static_cast<long long>(v);
}

char* valueToBytes(char* buffer, long long value, int length) {
    const std::uint64_t bits = static_cast<std::uint64_t>(value);
    const unsigned char fill = value < 0 ? 0xFF : 0x00;
    for (int i = 0; i < length; ++i) {
        // The test on i also keeps the shift below 64, beyond which it would be undefined. Value
        // -2 with length 10 gives 0xFE and then nine bytes of 0xFF.
        const unsigned char b = i < 8 ? static_cast<unsigned char>(bits >> (8 * i)) : fill;
        buffer[i] = static_cast<char>(b);
    }
    return buffer;
}
