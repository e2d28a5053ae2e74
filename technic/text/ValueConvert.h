// Text value conversions: a value of a basic type to and from a standard
// string, and integers to and from little-endian byte sequences.
//
// Every conversion is one name per direction, overloaded by value type, so a
// caller writes the same call for any supported type. Texts are read up to
// their first NUL, as the C library's strtol/strtod read them.
//
// Rule for the whole file: an out argument is defined only when true is
// returned; on false it is left exactly as it was.
#ifndef TECHNIC_VALUECONVERT_H
#define TECHNIC_VALUECONVERT_H

#include <string>

// Text to value.
//
// char: true only for a text of exactly one character.
// int, long, unsigned int: strtol base 10; always true. Text without a number
//   gives 0, leading white space is skipped, trailing characters are ignored.
//   int and unsigned int saturate at the 32-bit signed limits (as strtol does
//   on a 32-bit long); unsigned int then takes the two's complement bits, so
//   "-1" gives 0xFFFFFFFF. long saturates at its own limits.
// unsigned long: strtod truncated toward zero to an unsigned 32-bit number;
//   always true. Out of range saturates: negatives and NaN give 0, values
//   above 4294967295 give 4294967295.
// double: strtod; always true.
// bool: "true" or "false" in any letter case; false for any other text.
bool stringToValue(const std::string& text, char& value);
bool stringToValue(const std::string& text, int& value);
bool stringToValue(const std::string& text, long& value);
bool stringToValue(const std::string& text, unsigned long& value);
bool stringToValue(const std::string& text, unsigned int& value);
bool stringToValue(const std::string& text, double& value);
bool stringToValue(const std::string& text, bool& value);

// Value to text. text's previous content is replaced.
//
// int "%d", long "%ld", unsigned long "%lu", unsigned int "%d" (the signed
// reading of its bits), double "%f" (six decimals, never an exponent, the
// whole text however long), bool "true"/"false": always true.
// char: "%c" (one character); false for NUL.
bool valueToString(const int& value, std::string& text);
bool valueToString(const long& value, std::string& text);
bool valueToString(const unsigned long& value, std::string& text);
bool valueToString(const unsigned int& value, std::string& text);
bool valueToString(const double& value, std::string& text);
bool valueToString(const char& value, std::string& text);
bool valueToString(const bool& value, std::string& text);

// Bytes to value: the little-endian reading of the first length bytes of
// data (each byte unsigned). Only the first 4 bytes count for int and the
// first 8 for long long; fewer leave the higher bytes 0. A length of 0 or
// less gives 0. data must hold at least min(length, width) bytes.
//
//   int v = bytesToValue<int>(data, 2);
//   long long w = bytesToValue<long long>(data, 8);
//
// Only the two specialisations below exist; other types fail to link.
template <typename T>
T bytesToValue(const char* data, int length);
template <>
int bytesToValue<int>(const char* data, int length);
template <>
long long bytesToValue<long long>(const char* data, int length);

// Value to bytes: byte i of buffer receives bits 8i..8i+7 of value
// (two's complement, little-endian); bytes 8 and above receive the sign fill
// (0x00 for a value >= 0, 0xFF for a negative one). A length of 0 or less
// writes nothing. buffer must hold length bytes. Returns buffer.
char* valueToBytes(char* buffer, long long value, int length);

#endif
