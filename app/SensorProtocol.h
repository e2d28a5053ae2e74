// SensorProtocol: the sensor module's version query, as bytes and as a
// judgement of one reply. Nothing here touches the line or prints: the
// caller sends kVersionQuery, reads up to kVersionReplyLength bytes and
// hands them to judgeVersionReply, which says whether the reply counts,
// what version it carries and exactly what the caller prints about it.
//
//   reply bytes (22)                          accepted  version  text
//   the template kVersionReply                yes       103      "version = 103\n"
//   byte 0 = 0x00, rest as the template       yes       103      "1szRecvData[0]=0,expRecv[0]=fe\n"
//                                                                "version = 103\n"
//   bytes 13-15 = 0x00 0x00 0xC8              yes       200      "version = 200\n"
//   byte 19 = 0x00                            no        -        "2szRecvData[19]=0,expRecv[19]=ff\n"
//   only 10 bytes fe 04 02 ...                no        -        "UART recv failed,recv len=10\n"
//                                                                "recv:0xfe 0x4 0x2 ... \n"
#ifndef APP_SENSORPROTOCOL_H
#define APP_SENSORPROTOCOL_H

#include <string>

constexpr int kVersionQueryLength = 11;
constexpr int kVersionReplyLength = 22;

// The command, sent unchanged every time.
extern const unsigned char kVersionQuery[kVersionQueryLength];
// The reply as the sensor sends it; its version bytes give 103.
extern const unsigned char kVersionReply[kVersionReplyLength];

// Offsets into a reply. Bytes not named here (6-12, 16-18, 20) are not
// examined.
constexpr int kReplyHeaderLength = 6;   // bytes 0-5: a difference is reported, not rejected
constexpr int kReplyVersionHundreds = 13;
constexpr int kReplyVersionTens = 14;
constexpr int kReplyVersionUnits = 15;
constexpr int kReplyEndMark1 = 19;      // must equal the template (0xFF)
constexpr int kReplyEndMark2 = 21;      // must equal the template (0xFF)

struct ReplyVerdict {
    bool accepted = false;
    int version = 0;   // 100 * byte 13 + 10 * byte 14 + byte 15, bytes unsigned; 0 unless accepted
    std::string text;  // what the caller prints about this reply, line ends included
};

// Judges what one read returned: `length` is the read's result (a count, or
// a negative failure), `reply` holds at least max(length, 0) bytes. A reply
// is accepted when length is kVersionReplyLength and both end marks hold.
ReplyVerdict judgeVersionReply(const unsigned char* reply, int length);

#endif
