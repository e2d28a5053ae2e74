/*
 * Holds the query and the reply template, and judges a reply in stages: length, header, then the
 * two end marks. A stage that finds a difference adds it to the verdict's text, but only a wrong
 * length or end mark returns early, with accepted still false. A reply that passes gets its
 * version from three of its bytes.
 */
#include "app/SensorProtocol.h"

#include <cstdarg>
#include <cstdio>

const unsigned char kVersionQuery[kVersionQueryLength] = {0xFE, 0x04, 0x01, 0x05, 0x81, 0x09,
                                                          0x00, 0x03, 0xFF, 0x96, 0xFF};

const unsigned char kVersionReply[kVersionReplyLength] = {
    0xFE, 0x04, 0x02, 0x10, 0x90,                    // header
    0x51, 0x54, 0x52, 0x35, 0x33, 0x30, 0x30, 0x4B,  // "QTR5300K"; byte 5 belongs to the header check
    0x01, 0x00, 0x03,                                // version 1, 0, 3
    0x01, 0x00, 0x01, 0xFF, 0xBB, 0xFF};             // 19 and 21: end marks

namespace {

void appendf(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& text, const char* format, ...) {
    // Longer output would be cut to 95 characters, losing its line end.
    char line[96];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);  // every line here is far shorter
    va_end(args);
    text += line;
}

// "<tag>szRecvData[i]=<got>,expRecv[i]=<expected>\n"; tag 1 for the header,
// 2 and 3 for the end marks.
void appendDifference(std::string& text, int tag, const unsigned char* reply, int offset) {
    appendf(text, "%dszRecvData[%d]=%x,expRecv[%d]=%x\n", tag, offset, static_cast<unsigned>(reply[offset]),
            offset, static_cast<unsigned>(kVersionReply[offset]));
}

}  // namespace

ReplyVerdict judgeVersionReply(const unsigned char* reply, int length) {
    ReplyVerdict verdict;
    if (length != kVersionReplyLength) {
        appendf(verdict.text, "UART recv failed,recv len=%d\n", length);
        verdict.text += "recv:";
        // A negative length skips the loop, so reply is not touched and "recv:" stands alone.
        for (int i = 0; i < length; ++i) {
            appendf(verdict.text, "0x%x ", static_cast<unsigned>(reply[i]));
        }
        verdict.text += "\n";
        return verdict;
    }
    // Without a return here, up to six difference lines can precede the version line or an end
    // mark's line.
    for (int i = 0; i < kReplyHeaderLength; ++i) {
        if (reply[i] != kVersionReply[i]) {
            appendDifference(verdict.text, 1, reply, i);
        }
    }
    if (reply[kReplyEndMark1] != kVersionReply[kReplyEndMark1]) {
        appendDifference(verdict.text, 2, reply, kReplyEndMark1);
        return verdict;
    }
    if (reply[kReplyEndMark2] != kVersionReply[kReplyEndMark2]) {
        appendDifference(verdict.text, 3, reply, kReplyEndMark2);
        return verdict;
    }
    verdict.accepted = true;
    // The bytes are weighted numbers, not digits, so values above 9 carry over: 1, 10, 5 gives 100
    // + 100 + 5 = 205.
    verdict.version = 100 * reply[kReplyVersionHundreds] + 10 * reply[kReplyVersionTens] + reply[kReplyVersionUnits];
    appendf(verdict.text, "version = %d\n", verdict.version);
    return verdict;
}
