/*
 * Pins down how stringToValue, valueToString, bytesToValue and valueToBytes carry numbers, bools
 * and chars into text or raw bytes and back. Tables of cases feed the parameterised tests; each
 * row holds its own __FILE__ and __LINE__, which SCOPED_TRACE adds to a failure so that the
 * message leads to the row and not just to the shared test body. Plain tests cover the overloads
 * with few cases, and the round trips that join both directions. Targets often start from a value
 * the case does not expect, so a missing write shows up as well as a wrong one. The tests share no
 * state and need no order.
 */
#include "technic/text/ValueConvert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

// --- text to value ---------------------------------------------------------

struct IntCase {
    const char* file;
    int line;
    std::string text;
    // Held as long and compared with an int result, so the row states the clamped number and not
    // the one in the text.
    long expected;
};

// Names the case by its line in test listings.
void PrintTo(const IntCase& c, std::ostream* os) {
    *os << "line" << c.line;
}

class StringToIntTest : public testing::TestWithParam<IntCase> {};

TEST_P(StringToIntTest, ParsesLikeStrtolClampedTo32Bits) {
    const IntCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    // 4242 appears in no row. A text without digits, such as "abc", must still return true and
    // overwrite it with 0.
    int value = 4242;
    EXPECT_TRUE(stringToValue(c.text, value));
    EXPECT_EQ(value, c.expected);
}

// Parsing is decimal and stops at the first character that does not fit: "0x10" gives 0 because it
// ends at the x, and "007" gives 7, not an octal reading. The three-byte text 5, NUL, 7 gives 5,
// since the NUL ends the number. The minimum is written as -2147483647L - 1 because 2147483648
// does not fit a 32-bit long before the minus sign is applied.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringToIntTest,
    testing::Values(IntCase{__FILE__, __LINE__, "12abc", 12},
                    IntCase{__FILE__, __LINE__, "abc", 0},
                    IntCase{__FILE__, __LINE__, "", 0},
                    IntCase{__FILE__, __LINE__, "  -35", -35},
                    IntCase{__FILE__, __LINE__, "0x10", 0},
                    IntCase{__FILE__, __LINE__, "007", 7},
                    IntCase{__FILE__, __LINE__, "2147483647", 2147483647L},
                    IntCase{__FILE__, __LINE__, "2147483648", 2147483647L},
                    IntCase{__FILE__, __LINE__, "99999999999999", 2147483647L},
                    IntCase{__FILE__, __LINE__, "-2147483649", -2147483647L - 1},
                    IntCase{__FILE__, __LINE__, std::string("5\0" "7", 3), 5}));

// One variable is reused, so each call must replace the previous result: "xyz" turns -7 into 0 and
// is still reported as success.
TEST(StringToValue, LongUsesStrtol) {
    long value = 1;
    EXPECT_TRUE(stringToValue("-7", value));
    EXPECT_EQ(value, -7L);
    EXPECT_TRUE(stringToValue("xyz", value));
    EXPECT_EQ(value, 0L);
    EXPECT_TRUE(stringToValue(" 123 apples", value));
    EXPECT_EQ(value, 123L);
}

// The 24-digit texts lie beyond even a 64-bit long, so the limits come from numeric_limits and the
// test holds for either width of long. Saturation still returns true.
TEST(StringToValue, LongSaturatesAtItsOwnLimits) {
    long value = 0;
    EXPECT_TRUE(stringToValue("999999999999999999999999", value));
    EXPECT_EQ(value, std::numeric_limits<long>::max());
    EXPECT_TRUE(stringToValue("-999999999999999999999999", value));
    EXPECT_EQ(value, std::numeric_limits<long>::min());
}

struct ULongCase {
    const char* file;
    int line;
    std::string text;
    // 32 bits wide although the target is unsigned long: the upper bound stays 4294967295 where
    // long has 64 bits.
    std::uint32_t expected;
};

// Names the case by its line in test listings.
void PrintTo(const ULongCase& c, std::ostream* os) {
    *os << "line" << c.line;
}

class StringToULongTest : public testing::TestWithParam<ULongCase> {};

TEST_P(StringToULongTest, TruncatesTowardZeroIntoUnsigned32Bits) {
    const ULongCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    unsigned long value = 77;
    EXPECT_TRUE(stringToValue(c.text, value));
    EXPECT_EQ(value, static_cast<unsigned long>(c.expected));
}

// The text is read as a floating-point number and then cut to an integer: "1e3" gives 1000, where
// an integer parse would stop at the e and give 1. "4294967295.7" loses its fraction and still
// fits, while 4294967296 is one too many and is held at 4294967295. Negative numbers and nan
// become 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringToULongTest,
    testing::Values(ULongCase{__FILE__, __LINE__, "3.9", 3u},
                    ULongCase{__FILE__, __LINE__, "0.99", 0u},
                    ULongCase{__FILE__, __LINE__, "1e3", 1000u},
                    ULongCase{__FILE__, __LINE__, "abc", 0u},
                    ULongCase{__FILE__, __LINE__, "4294967295", 4294967295u},
                    ULongCase{__FILE__, __LINE__, "4294967295.7", 4294967295u},
                    // Out of range saturates; the conversion is never undefined.
                    ULongCase{__FILE__, __LINE__, "4294967296", 4294967295u},
                    ULongCase{__FILE__, __LINE__, "1e300", 4294967295u},
                    ULongCase{__FILE__, __LINE__, "-1", 0u},
                    ULongCase{__FILE__, __LINE__, "-0.5", 0u},
                    ULongCase{__FILE__, __LINE__, "nan", 0u}));

// Unlike unsigned long, this overload goes through a signed 32-bit value. "-1" keeps its bit
// pattern and becomes 0xFFFFFFFF, yet the text "4294967295" is clamped to 2147483647 before the
// bits are taken.
TEST(StringToValue, UnsignedIntTakesStrtolBitsOf32BitRange) {
    unsigned int value = 5;
    EXPECT_TRUE(stringToValue("42", value));
    EXPECT_EQ(value, 42u);
    EXPECT_TRUE(stringToValue("-1", value));
    EXPECT_EQ(value, 0xFFFFFFFFu);
    // strtol on a 32-bit long stops at its maximum.
    EXPECT_TRUE(stringToValue("4294967295", value));
    EXPECT_EQ(value, 2147483647u);
}

TEST(StringToValue, DoubleUsesStrtod) {
    double value = 0.0;
    EXPECT_TRUE(stringToValue("1.25xyz", value));
    EXPECT_DOUBLE_EQ(value, 1.25);
    EXPECT_TRUE(stringToValue("-3e2", value));
    EXPECT_DOUBLE_EQ(value, -300.0);
    // "none" shares its first letter with nan but is not a number, so the -300 from the call
    // before must be replaced by 0.
    EXPECT_TRUE(stringToValue("none", value));
    EXPECT_DOUBLE_EQ(value, 0.0);
}

struct BoolCase {
    const char* file;
    int line;
    std::string text;
    bool ok;
    bool expected;  // meaningful when ok; otherwise the value must stay as it was
};

// Names the case by its line in test listings.
void PrintTo(const BoolCase& c, std::ostream* os) {
    *os << "line" << c.line;
}

class StringToBoolTest : public testing::TestWithParam<BoolCase> {};

TEST_P(StringToBoolTest, AcceptsOnlyTrueOrFalseInAnyCase) {
    const BoolCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    // Both starting values are needed. With false alone, a rejected "yes" that wrongly wrote false
    // would go unnoticed; starting from true exposes it, and the same holds the other way round.
    for (bool initial : {false, true}) {
        bool value = initial;
        EXPECT_EQ(stringToValue(c.text, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.expected : initial);
    }
}

// The whole text has to match: a leading blank or a trailing letter is refused, and so is "1".
// This is stricter than the number overloads, which skip leading blanks and ignore what follows
// the number.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringToBoolTest,
    testing::Values(BoolCase{__FILE__, __LINE__, "true", true, true},
                    BoolCase{__FILE__, __LINE__, "TRUE", true, true},
                    BoolCase{__FILE__, __LINE__, "tRuE", true, true},
                    BoolCase{__FILE__, __LINE__, "false", true, false},
                    BoolCase{__FILE__, __LINE__, "FALSE", true, false},
                    BoolCase{__FILE__, __LINE__, "yes", false, false},
                    BoolCase{__FILE__, __LINE__, "1", false, false},
                    BoolCase{__FILE__, __LINE__, "", false, false},
                    BoolCase{__FILE__, __LINE__, " true", false, false},
                    BoolCase{__FILE__, __LINE__, "truex", false, false}));

// The two refusals come first so that 'z' can prove that a failed call leaves the target alone.
TEST(StringToValue, CharNeedsExactlyOneCharacter) {
    char value = 'z';
    EXPECT_FALSE(stringToValue("ab", value));
    EXPECT_EQ(value, 'z');
    EXPECT_FALSE(stringToValue("", value));
    EXPECT_EQ(value, 'z');
    EXPECT_TRUE(stringToValue("q", value));
    EXPECT_EQ(value, 'q');
}

// --- value to text ---------------------------------------------------------

TEST(ValueToString, NumericFormats) {
    // Each call must replace the text and not append to it; "old" and the earlier results would
    // otherwise remain in front.
    std::string text = "old";
    EXPECT_TRUE(valueToString(1.5, text));
    EXPECT_EQ(text, "1.500000");
    // Six decimals round this value to zero, but the minus sign survives.
    EXPECT_TRUE(valueToString(-0.0000004, text));
    EXPECT_EQ(text, "-0.000000");
    EXPECT_TRUE(valueToString(-7L, text));
    EXPECT_EQ(text, "-7");
    // Written as a difference so that the expression has type int and selects that overload; the
    // literal 2147483648 would not be an int.
    EXPECT_TRUE(valueToString(-2147483647 - 1, text));
    EXPECT_EQ(text, "-2147483648");
    EXPECT_TRUE(valueToString(4294967295UL, text));
    EXPECT_EQ(text, "4294967295");
    // An unsigned int is printed as if it were signed, while the unsigned long above keeps its
    // large value. This mirrors the parsing side, where "-1" gives 0xFFFFFFFF, so such a value
    // survives a trip through text.
    EXPECT_TRUE(valueToString(0xFFFFFFFFu, text));
    EXPECT_EQ(text, "-1");
    EXPECT_TRUE(valueToString(7u, text));
    EXPECT_EQ(text, "7");
}

TEST(ValueToString, BoolAndChar) {
    std::string text = "old";
    EXPECT_TRUE(valueToString(false, text));
    EXPECT_EQ(text, "false");
    EXPECT_TRUE(valueToString(true, text));
    EXPECT_EQ(text, "true");
    EXPECT_TRUE(valueToString('x', text));
    EXPECT_EQ(text, "x");
}

// A NUL char has no text form here: the call returns false and does not clear the string.
TEST(ValueToString, NulCharLeavesTextUnchanged) {
    std::string text = "keep";
    EXPECT_FALSE(valueToString('\0', text));
    EXPECT_EQ(text, "keep");
}

// A fixed formatting buffer would cut (or overrun with) the "%f" text of a
// large double; the whole text must come back.
TEST(ValueToString, HugeDoubleGivesWholeFixedText) {
    // The values are chosen for their length. 1e255 has about 256 digits before the point, and the
    // point with six decimals adds seven more, so it just passes 256 characters; the largest
    // double needs 316.
    for (double v : {1e300, -1e300, 1e255, std::numeric_limits<double>::max()}) {
        std::vector<char> expected(400, '\0');
        const int len = std::snprintf(expected.data(), expected.size(), "%f", v);
        // snprintf returns the length it needed, not what it stored. Above 256 the case is long
        // enough to matter, and below 400 proves that the reference text itself was not cut.
        ASSERT_GT(len, 256);
        ASSERT_LT(len, 400);
        std::string text;
        EXPECT_TRUE(valueToString(v, text));
        EXPECT_EQ(text, std::string(expected.data(), static_cast<std::size_t>(len)));
        // Doubles of this size are whole numbers, so the fraction must be zeros; a cut text would
        // end in other digits.
        EXPECT_EQ(text.substr(text.size() - 7), ".000000");
    }
}

// The printed form has over 300 digits, so this also shows that parsing copes with a text of that
// length.
TEST(ValueToString, TextRoundTripsBackToDouble) {
    std::string text;
    ASSERT_TRUE(valueToString(1e300, text));
    double back = 0;
    ASSERT_TRUE(stringToValue(text, back));
    EXPECT_DOUBLE_EQ(back, 1e300);
}

// --- bytes ------------------------------------------------------------------

struct BytesCase {
    const char* file;
    int line;
    std::vector<unsigned char> bytes;
    // Signed, because zero and negative lengths are cases too; both must give 0.
    int length;
    int asInt;
    long long asLongLong;
};

// Names the case by its line in test listings.
void PrintTo(const BytesCase& c, std::ostream* os) {
    *os << "line" << c.line;
}

class BytesToValueTest : public testing::TestWithParam<BytesCase> {};

// Each row is read at two widths. Bytes past the width of the result are ignored, so a length of
// 10 is valid for both an int and a long long.
TEST_P(BytesToValueTest, ReadsLittleEndian) {
    const BytesCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    const char* data = reinterpret_cast<const char*>(c.bytes.data());
    EXPECT_EQ(bytesToValue<int>(data, c.length), c.asInt);
    EXPECT_EQ(bytesToValue<long long>(data, c.length), c.asLongLong);
}

// The first byte is the lowest: {0x01, 0x02} is 1 + 2 * 256 = 513. Four 0xFF bytes fill an int and
// give -1, but in a long long they are only the low half, hence 4294967295. In the ten-byte row
// the eighth byte, 0x88, sets the top bit, so the long long is negative.
INSTANTIATE_TEST_SUITE_P(
    Cases, BytesToValueTest,
    testing::Values(
        BytesCase{__FILE__, __LINE__, {0x01, 0x02}, 2, 513, 513},
        BytesCase{__FILE__, __LINE__, {0x01, 0x02}, 0, 0, 0},
        BytesCase{__FILE__, __LINE__, {0x01, 0x02}, -3, 0, 0},
        BytesCase{__FILE__, __LINE__, {0x01, 0x02}, 1, 1, 1},
        // Bytes are unsigned: 0x80 is not sign-extended into higher bytes.
        BytesCase{__FILE__, __LINE__, {0x80, 0x01}, 2, 0x0180, 0x0180},
        BytesCase{__FILE__, __LINE__, {0x01, 0x02, 0x03, 0x04, 0x05}, 5, 0x04030201,
                  0x0504030201LL},
        BytesCase{__FILE__, __LINE__, {0xFF, 0xFF, 0xFF, 0xFF}, 4, -1, 0xFFFFFFFFLL},
        BytesCase{__FILE__, __LINE__,
                  {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88, 0x09, 0x0A}, 10,
                  0x04030201, static_cast<long long>(0x8807060504030201ULL)}));

struct ToBytesCase {
    const char* file;
    int line;
    long long value;
    int length;
    // Has as many bytes as the length asks for; the test sizes its buffer from it.
    std::vector<unsigned char> expected;
};

// Names the case by its line in test listings.
void PrintTo(const ToBytesCase& c, std::ostream* os) {
    *os << "line" << c.line;
}

class ValueToBytesTest : public testing::TestWithParam<ToBytesCase> {};

TEST_P(ValueToBytesTest, WritesLittleEndianWithSignFill) {
    const ToBytesCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    // A guard byte after the length must stay untouched.
    std::vector<char> buffer(c.expected.size() + 1, static_cast<char>(0xA5));
    // The return value is the buffer passed in, so a call can be used directly as an argument.
    EXPECT_EQ(valueToBytes(buffer.data(), c.value, c.length), buffer.data());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned char>(buffer[i]), c.expected[i]) << "byte " << i;
    }
    // The cast matters because plain char may be signed, and 0xA5 would then compare as a negative
    // number.
    EXPECT_EQ(static_cast<unsigned char>(buffer.back()), 0xA5);
}

// A short length keeps the low bytes, so 0x0102 in one byte is 0x02. A length beyond the eight
// bytes of the value repeats its sign: -2 in ten bytes is 0xFE and then nine 0xFF, while a
// positive value is filled with 0x00.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueToBytesTest,
    testing::Values(
        ToBytesCase{__FILE__, __LINE__, -2, 10,
                    {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        ToBytesCase{__FILE__, __LINE__, 0x0102, 1, {0x02}},
        ToBytesCase{__FILE__, __LINE__, 0x0102, 3, {0x02, 0x01, 0x00}},
        ToBytesCase{__FILE__, __LINE__, 0x0807060504030201LL, 10,
                    {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00, 0x00}},
        ToBytesCase{__FILE__, __LINE__, -1, 4, {0xFF, 0xFF, 0xFF, 0xFF}}));

// The value is -1 because it would leave 0xFF bytes behind, which cannot be mistaken for 'x' or
// 'y'.
TEST(ValueToBytes, NonPositiveLengthWritesNothing) {
    char buffer[2] = {'x', 'y'};
    EXPECT_EQ(valueToBytes(buffer, -1, 0), buffer);
    EXPECT_EQ(valueToBytes(buffer, -1, -5), buffer);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(buffer[1], 'y');
}

// Eight bytes are the full width of long long, so nothing is cut or filled and negative values
// return unchanged too.
TEST(ValueToBytes, RoundTripsThroughBytesToValue) {
    for (long long v : {0LL, 1LL, -1LL, 0x7FFFFFFFFFFFFFFFLL, -0x123456789ALL}) {
        char buffer[8];
        valueToBytes(buffer, v, 8);
        EXPECT_EQ(bytesToValue<long long>(buffer, 8), v);
    }
}

}  // namespace
