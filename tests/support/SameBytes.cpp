/*
 * Compares two byte sequences and, when they differ, describes the first difference. The vector
 * form copies into strings and hands over to the string form, which finds the offset and has
 * around() print that place for both sides.
 */
#include "tests/support/SameBytes.h"

#include <algorithm>
#include <cstdio>

namespace {

// Up to 8 bytes either side of offset, in hex; "(end)" past the last byte.
std::string around(const std::string& bytes, std::size_t offset) {
    const std::size_t from = offset > 8 ? offset - 8 : 0;
    const std::size_t to = std::min(bytes.size(), offset + 8);
    std::string text = from > 0 ? "... " : "";
    for (std::size_t i = from; i < to; ++i) {
        char hex[8];
        // The cast through unsigned char keeps bytes from 0x80 up at two digits; a signed char
        // would be sign-extended to eight.
        std::snprintf(hex, sizeof hex, i == offset ? "[%02x] " : "%02x ",
                      static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
        text += hex;
    }
    text += offset >= bytes.size() ? "(end)" : to < bytes.size() ? "..." : "(end)";
    return text;
}

}  // namespace

testing::AssertionResult sameBytes(const std::string& received, const std::string& expected) {
    if (received == expected) {
        return testing::AssertionSuccess();
    }
    const std::size_t common = std::min(received.size(), expected.size());
    // Only the common length is searched, so neither side is read past its end. When one is a
    // prefix of the other, the offset is the shorter size: "ab" against "abc" gives 2, shown as
    // "61 62 (end)" and "61 62 [63] (end)".
    const std::size_t offset =
        static_cast<std::size_t>(std::mismatch(received.begin(), received.begin() + static_cast<long>(common),
                                               expected.begin())
                                     .first -
                                 received.begin());
    return testing::AssertionFailure() << "received " << received.size() << " bytes, expected "
                                       << expected.size() << "; first difference at offset " << offset
                                       << ":\n  received " << around(received, offset) << "\n  expected "
                                       << around(expected, offset);
}

testing::AssertionResult sameBytes(const std::vector<std::uint8_t>& received,
                                   const std::vector<std::uint8_t>& expected) {
    return sameBytes(std::string(received.begin(), received.end()),
                     std::string(expected.begin(), expected.end()));
}
