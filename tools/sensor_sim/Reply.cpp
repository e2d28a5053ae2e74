/*
 * Builds the simulated sensor's replies and converts bytes to and from hex text. The factories
 * start from a full frame, and the chained setters change that same object and return it. The
 * frame stays whole throughout: length and silent take effect only in wire(), which describe()
 * also uses for its byte count.
 */
#include "tools/sensor_sim/Reply.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

namespace sensor_sim {

const std::array<std::uint8_t, kQueryLength> kVersionQuery = {
    0xFE, 0x04, 0x01, 0x05, 0x81, 0x09, 0x00, 0x03, 0xFF, 0x96, 0xFF};

std::array<std::uint8_t, kReplyLength> replyFrame(int version) {
    std::array<std::uint8_t, kReplyLength> frame = {
        0xFE, 0x04, 0x02, 0x10, 0x90, 'Q',  'T',  'R',  '5',  '3',  '0',
        '0',  'K',  0x01, 0x00, 0x03, 0x01, 0x00, 0x01, 0xFF, 0xBB, 0xFF};
    if (version < 0) version = 0;
    // Version 105 gives 1, 0, 5. The cast keeps the low eight bits, so from 25600 on the hundreds
    // byte wraps to 0.
    frame[13] = static_cast<std::uint8_t>(version / 100);
    frame[14] = static_cast<std::uint8_t>((version / 10) % 10);
    frame[15] = static_cast<std::uint8_t>(version % 10);
    return frame;
}

Reply Reply::ok(int version) {
    Reply r;
    r.frame = replyFrame(version);
    return r;
}

Reply Reply::shortReply(int count, int version) {
    Reply r = ok(version);
    r.length = std::clamp(count, 0, static_cast<int>(kReplyLength));
    return r;
}

Reply Reply::silence() {
    Reply r;
    r.silent = true;
    return r;
}

Reply& Reply::withByte(int offset, std::uint8_t value) {
    // An offset outside the frame is ignored and the chain goes on.
    if (offset >= 0 && offset < static_cast<int>(kReplyLength)) frame[static_cast<std::size_t>(offset)] = value;
    return *this;
}

Reply& Reply::after(int ms) {
    delayMs = ms;
    return *this;
}

Reply& Reply::inPieces(Pieces how) {
    pieces = std::move(how);
    return *this;
}

Pieces Pieces::ofSize(int size, std::size_t total, std::chrono::microseconds gap) {
    Pieces p;
    p.gap = gap;
    if (size <= 0) return p;
    // The last piece is not trimmed: size 8 with total 22 gives 8, 8, 8, which adds up to 24.
    for (std::size_t at = 0; at < total; at += static_cast<std::size_t>(size)) p.sizes.push_back(size);
    return p;
}

Bytes Reply::wire() const {
    if (silent) return {};
    // Clamped again because length is a public field that can be set without going through
    // shortReply; an end past the frame would be undefined behaviour.
    const int n = std::clamp(length, 0, static_cast<int>(kReplyLength));
    return Bytes(frame.begin(), frame.begin() + n);
}

std::string Reply::describe() const {
    if (silent) return "silent";
    std::string text = length == static_cast<int>(kReplyLength) ? "reply " : "short ";
    text += std::to_string(wire().size());
    if (delayMs > 0) text += " after " + std::to_string(delayMs) + " ms";
    return text;
}

bool parseHex(const std::string& text, Bytes& out) {
    out.clear();
    std::string digits;
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        } else if (c == ' ' || c == ',' || c == ':') {
            // A separator may stand only between whole bytes, so "f e" is refused while "fe04"
            // needs none. Bytes are stored only after the entire text has passed, which leaves out
            // empty on failure; empty text succeeds with no bytes.
            if (digits.size() % 2 != 0) return false;
        } else {
            return false;
        }
    }
    if (digits.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return true;
}

std::string toHex(const std::uint8_t* data, std::size_t len) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < len; ++i) {
        if (i != 0) text += ' ';
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

}  // namespace sensor_sim
