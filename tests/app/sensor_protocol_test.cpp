// The version query's bytes and the judgement of one reply, without a line:
// each row is what a read returned and exactly what the query prints.
#include "app/SensorProtocol.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Pins the fixed query and reply template byte for byte, then runs a table of altered replies
// through judgeVersionReply. Each row starts from a fresh copy of the template, patches some bytes
// and passes the count the read is said to have returned. The verdict, the version of an accepted
// reply and the full printed text are then compared. The rows share no changing state, so their
// order does not matter.
TEST(SensorProtocol, QueryBytes) {
    const unsigned char expected[] = {0xFE, 0x04, 0x01, 0x05, 0x81, 0x09, 0x00, 0x03, 0xFF, 0x96, 0xFF};
    // Must stop the test on a mismatch: memcmp below reads sizeof expected bytes and would run
    // past a shorter kVersionQuery.
    ASSERT_EQ(sizeof expected, static_cast<std::size_t>(kVersionQueryLength));
    EXPECT_EQ(std::memcmp(kVersionQuery, expected, sizeof expected), 0);
}

TEST(SensorProtocol, ReplyTemplate) {
    // The 'Q' at index 5 is 0x51 and still belongs to the compared header, which is why a row
    // below expects "expRecv[5]=51". The table builds on this template, so a changed byte here
    // shifts the expected results there.
    const unsigned char expected[] = {0xFE, 0x04, 0x02, 0x10, 0x90, 'Q',  'T',  'R',  '5',  '3',  '0',
                                      '0',  'K',  0x01, 0x00, 0x03, 0x01, 0x00, 0x01, 0xFF, 0xBB, 0xFF};
    ASSERT_EQ(sizeof expected, static_cast<std::size_t>(kVersionReplyLength));
    EXPECT_EQ(std::memcmp(kVersionReply, expected, sizeof expected), 0);
}

struct Case {
    const char* file;
    int line;
    const char* name;
    // Pairs of index and new value. The index must stay within 0 to 21, as nothing checks it
    // before the write.
    std::vector<std::pair<int, unsigned char>> changes;  // applied to the template
    // Independent of changes: the buffer is always full, and -1 stands for a read that failed.
    int length;                                         // what the read returned
    bool accepted;
    // Bytes 13, 14 and 15 weigh 100, 10 and 1: the template's 1, 0, 3 give 103, and 2, 10, 0 give
    // 200 + 100 + 0 = 300. Refused rows hold an unused 0.
    int version;  // when accepted
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// otherwise a failing row prints as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { printCase(c, os); }

const Case kCases[] = {
    {__FILE__, __LINE__, "template", {}, 22, true, 103, "version = 103\n"},
    {__FILE__, __LINE__, "model name bytes 6 to 12 not examined",
     {{6, 0}, {7, 0x11}, {8, 0x22}, {9, 0x33}, {10, 0x44}, {11, 0x55}, {12, 0x66}}, 22, true, 103,
     "version = 103\n"},
    {__FILE__, __LINE__, "bytes 16 to 18 and 20 not examined", {{16, 0xEE}, {17, 0xDD}, {18, 0xCC}, {20, 0x00}},
     22, true, 103, "version = 103\n"},
    {__FILE__, __LINE__, "version bytes above 0x7F read unsigned", {{13, 0x00}, {14, 0x00}, {15, 0xC8}}, 22, true,
     200, "version = 200\n"},
    {__FILE__, __LINE__, "all version bytes 0xFF", {{13, 0xFF}, {14, 0xFF}, {15, 0xFF}}, 22, true, 28305,
     "version = 28305\n"},
    {__FILE__, __LINE__, "version bytes are numbers not digits", {{13, 0x02}, {14, 0x0A}, {15, 0x00}}, 22, true, 300,
     "version = 300\n"},
    {__FILE__, __LINE__, "106", {{15, 0x06}}, 22, true, 106, "version = 106\n"},
    {__FILE__, __LINE__, "header byte 0 reported, accepted", {{0, 0x00}}, 22, true, 103,
     "1szRecvData[0]=0,expRecv[0]=fe\nversion = 103\n"},
    {__FILE__, __LINE__, "header byte 5 reported, accepted", {{5, 0x52}}, 22, true, 103,
     "1szRecvData[5]=52,expRecv[5]=51\nversion = 103\n"},
    {__FILE__, __LINE__, "every header byte reported in order",
     {{0, 0xA0}, {1, 0xA1}, {2, 0xA2}, {3, 0xA3}, {4, 0xA4}, {5, 0xA5}}, 22, true, 103,
     "1szRecvData[0]=a0,expRecv[0]=fe\n"
     "1szRecvData[1]=a1,expRecv[1]=4\n"
     "1szRecvData[2]=a2,expRecv[2]=2\n"
     "1szRecvData[3]=a3,expRecv[3]=10\n"
     "1szRecvData[4]=a4,expRecv[4]=90\n"
     "1szRecvData[5]=a5,expRecv[5]=51\n"
     "version = 103\n"},
    {__FILE__, __LINE__, "end mark 19 wrong", {{19, 0x00}}, 22, false, 0, "2szRecvData[19]=0,expRecv[19]=ff\n"},
    {__FILE__, __LINE__, "end mark 21 wrong", {{21, 0x7E}}, 22, false, 0, "3szRecvData[21]=7e,expRecv[21]=ff\n"},
    {__FILE__, __LINE__, "both end marks wrong: only 19 reported", {{19, 0xFE}, {21, 0x00}}, 22, false, 0,
     "2szRecvData[19]=fe,expRecv[19]=ff\n"},
    {__FILE__, __LINE__, "header and end mark wrong", {{0, 0x00}, {21, 0x7E}}, 22, false, 0,
     "1szRecvData[0]=0,expRecv[0]=fe\n3szRecvData[21]=7e,expRecv[21]=ff\n"},
    // A short reply prints the bytes received, not the template's: they
    // differ here at the first, a middle and the last byte received, and
    // the byte after the count (never printed) differs too.
    {__FILE__, __LINE__, "ten bytes", {{0, 0x5A}, {4, 0x00}, {9, 0xC3}, {10, 0x77}}, 10, false, 0,
     "UART recv failed,recv len=10\nrecv:0x5a 0x4 0x2 0x10 0x0 0x51 0x54 0x52 0x35 0xc3 \n"},
    {__FILE__, __LINE__, "21 bytes", {{20, 0x00}}, 21, false, 0,
     "UART recv failed,recv len=21\n"
     "recv:0xfe 0x4 0x2 0x10 0x90 0x51 0x54 0x52 0x35 0x33 0x30 0x30 0x4b 0x1 0x0 0x3 0x1 0x0 0x1 0xff 0x0 \n"},
    {__FILE__, __LINE__, "nothing", {}, 0, false, 0, "UART recv failed,recv len=0\nrecv:\n"},
    {__FILE__, __LINE__, "failed read", {}, -1, false, 0, "UART recv failed,recv len=-1\nrecv:\n"},
};

class ReplyJudgement : public ::testing::TestWithParam<Case> {};

TEST_P(ReplyJudgement, VerdictVersionAndText) {
    const Case& c = GetParam();
    // Puts the row's own place in the table into a failure message, since the assertions below are
    // shared by all rows.
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.name);
    unsigned char reply[kVersionReplyLength];
    std::memcpy(reply, kVersionReply, sizeof reply);
    for (const auto& change : c.changes) {
        reply[change.first] = change.second;
    }
    const ReplyVerdict verdict = judgeVersionReply(reply, c.length);
    EXPECT_EQ(verdict.accepted, c.accepted);
    // A refused reply has no version to hold to, so only its verdict and text are compared.
    if (c.accepted) {
        EXPECT_EQ(verdict.version, c.version);
    }
    // The whole text must match, including the space after the last dumped byte and the order of
    // the lines.
    EXPECT_EQ(verdict.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, ReplyJudgement, ::testing::ValuesIn(kCases), caseName<Case>);

}  // namespace
