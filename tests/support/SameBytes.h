// sameBytes: compares everything a peer or a file received with what it
// should have received, byte for byte, and on a difference tells the sizes
// and where the two part, with the bytes around that place in hex. For
// texts of kilobytes or megabytes, where EXPECT_EQ would print both whole.
//
//   EXPECT_TRUE(sameBytes(readFileBytes(path), expected));
//   // "received 1003 bytes, expected 1003; first difference at offset 4:
//   //  received ... 61 62 63 ..., expected ... 61 61 62 ..."
#ifndef TESTS_SUPPORT_SAMEBYTES_H
#define TESTS_SUPPORT_SAMEBYTES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

testing::AssertionResult sameBytes(const std::string& received, const std::string& expected);
testing::AssertionResult sameBytes(const std::vector<std::uint8_t>& received,
                                   const std::vector<std::uint8_t>& expected);

#endif
