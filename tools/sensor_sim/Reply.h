// Reply: what the simulated sensor says back to one version query, and the
// frames it is built from. A script is a list of Replies, one per query (see
// SensorSimulator::setScript); each says which bytes of the 22-byte reply go
// on the line (all, the first few, or none), after how long a wait and in
// which pieces. Also the hex helpers the simulator's log and options use.
//
//   sensor_sim::Reply late = sensor_sim::Reply::ok(105).withByte(21, 0x00).after(50);
//   late.wire();      // the 22 bytes of version 105, the last one spoiled
//   late.describe();  // "reply 22 after 50 ms"
//
// Ownership: plain values; a Reply and its Pieces own their bytes and copy
// freely. Nothing here opens or holds a resource.
//
// Thread safety: no shared state; a Reply may be read from several threads
// at once but not changed while another thread reads it.
#ifndef TOOLS_SENSOR_SIM_REPLY_H
#define TOOLS_SENSOR_SIM_REPLY_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sensor_sim {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kQueryLength = 11;
constexpr std::size_t kReplyLength = 22;

// The command the sensor answers.
extern const std::array<std::uint8_t, kQueryLength> kVersionQuery;

// A well-formed reply for the given version: the reply template with bytes
// 13, 14, 15 = hundreds, tens, units (version 103 gives the template itself).
// The hundreds byte holds version / 100, so versions up to 25599 fit.
std::array<std::uint8_t, kReplyLength> replyFrame(int version = 103);

// How bytes go on the line: writes of these sizes (the rest goes last in one
// write), with a pause before each but the first. A UART hands a reply over
// as its FIFO fills; a 16550 under Linux's 8250 driver gives 8 + 8 + 6 bytes
// about 0.7 ms apart at 115200 baud, so the pause is in microseconds.
struct Pieces {
    std::vector<int> sizes;
    std::chrono::microseconds gap{0};

    // Pieces of `size` bytes each until `total` bytes are covered.
    static Pieces ofSize(int size, std::size_t total, std::chrono::microseconds gap);
};

// One scripted answer to one query.
struct Reply {
    std::array<std::uint8_t, kReplyLength> frame = replyFrame();
    int length = static_cast<int>(kReplyLength);  // first `length` bytes are sent
    bool silent = false;                           // send nothing at all
    int delayMs = 0;                               // wait before the first byte
    Pieces pieces;                                 // how the bytes are written

    static Reply ok(int version = 103);
    // Only the first count bytes of a good reply.
    static Reply shortReply(int count, int version = 103);
    static Reply silence();

    Reply& withByte(int offset, std::uint8_t value);
    Reply& after(int ms);
    Reply& inPieces(Pieces how);

    // The bytes that go on the line (the first `length` of the frame, none
    // when silent).
    Bytes wire() const;
    // Short text for logs: "reply 22", "short 10", "silent", with
    // " after N ms" when delayed.
    std::string describe() const;
};

// Parses "fe 04 01", "fe0401" or "FE,04,01" into bytes; false on bad input.
bool parseHex(const std::string& text, Bytes& out);
// "fe 04 01".
std::string toHex(const std::uint8_t* data, std::size_t len);

}  // namespace sensor_sim

#endif
