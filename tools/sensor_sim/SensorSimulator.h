// SensorSimulator: stands in for the camera's serial sensor module on a
// pseudo-terminal. It serves the master side on its own thread and answers
// every version query (the 11 command bytes, found anywhere in what arrives)
// with a scripted 22-byte reply; the client opens the slave by its path.
//
// Ownership: the simulator owns both pty descriptors and its thread; the
// destructor stops the thread and closes both. It keeps the slave open itself
// so that the line never hangs up while a client closes and reopens it, and
// it puts the slave in raw mode (no echo) before any client opens it.
//
// Thread safety: the observers (received, queriesSeen, ...) may be called
// from any thread while the simulator runs; the set-up calls (setScript,
// setLeftover, setLog) only before start().
#ifndef TOOLS_SENSOR_SIM_SENSORSIMULATOR_H
#define TOOLS_SENSOR_SIM_SENSORSIMULATOR_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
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

// One scripted answer to one query.
struct Reply {
    std::array<std::uint8_t, kReplyLength> frame = replyFrame();
    int length = static_cast<int>(kReplyLength);  // first `length` bytes are sent
    bool silent = false;                           // send nothing at all
    int delayMs = 0;                               // wait before the first byte
    std::vector<int> chunks;                       // sizes of the writes; the rest goes last
    int chunkDelayMs = 0;                          // wait between two writes

    static Reply ok(int version = 103);
    // Only the first count bytes of a good reply.
    static Reply shortReply(int count, int version = 103);
    static Reply silence();

    Reply& withByte(int offset, std::uint8_t value);
    Reply& after(int ms);
    Reply& inChunks(std::vector<int> sizes, int delayBetweenMs);

    // The bytes that go on the line (the first `length` of the frame, none
    // when silent).
    Bytes wire() const;
    // Short text for logs: "ok 22", "short 10", "silent".
    std::string describe() const;
};

class SensorSimulator {
public:
    // Opens the pty pair. Throws std::runtime_error when that fails.
    SensorSimulator();
    // stop(), then closes both sides.
    ~SensorSimulator();

    SensorSimulator(const SensorSimulator&) = delete;
    SensorSimulator& operator=(const SensorSimulator&) = delete;

    // The slave's path (/dev/pts/N), for the client to open.
    const std::string& slavePath() const { return slavePath_; }

    // Replies for the 1st, 2nd, ... query; the last one repeats. Default: one
    // good reply of version 103. Not empty.
    void setScript(std::vector<Reply> script);
    // Bytes put on the line once the client has set the line up: after its
    // last input flush (seen through packet mode) and a quiet time of
    // quietMs, before the first query. A flush seen later but still before
    // the first query discards them, so they are written again.
    void setLeftover(Bytes bytes, int quietMs = 300);
    // Every received chunk ("rx <hex>") and every query ("query N: <reply>")
    // is logged as one line to log (flushed at once). The caller keeps the
    // stream open until the simulator is stopped or destroyed.
    void setLog(std::FILE* log);

    // Starts serving on a thread. Call once.
    void start();
    // Stops serving and joins the thread. Idempotent.
    void stop();

    // Writes bytes on the line at once, from the caller's thread.
    void writeNow(const Bytes& bytes);

    // Every byte received from the client so far, in order.
    Bytes received() const;
    // Queries recognised so far / queries that got a non-silent reply.
    int queriesSeen() const;
    int queriesAnswered() const;
    // Times (steady clock) at which each query was recognised and at which
    // the leftover bytes were last written (time_point{} when never).
    std::vector<std::chrono::steady_clock::time_point> queryTimes() const;
    std::chrono::steady_clock::time_point leftoverWrittenAt() const;
    // Waits until n queries were seen and their replies fully written; false
    // on time-out.
    bool waitForQueries(int n, std::chrono::milliseconds timeout) const;
    // Bytes the simulator sent that the client has not read yet.
    int unreadByClient() const;

private:
    void serve();
    void handleData(const std::uint8_t* data, std::size_t len);
    void answer(int queryIndex);
    // Sleeps ms milliseconds; false when stop() was called meanwhile.
    bool pause(int ms);
    void writeAll(const std::uint8_t* data, std::size_t len);
    void logLine(const std::string& line);

    int master_ = -1;
    int slave_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::string slavePath_;

    std::vector<Reply> script_;
    Bytes leftover_;
    int leftoverQuietMs_ = 300;
    std::FILE* log_ = nullptr;

    std::thread thread_;
    Bytes pending_;  // serving thread only

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Bytes received_;
    int seen_ = 0;
    int answered_ = 0;
    int repliesDone_ = 0;
    std::vector<std::chrono::steady_clock::time_point> queryTimes_;
    std::chrono::steady_clock::time_point leftoverAt_{};
};

// Parses "fe 04 01", "fe0401" or "FE,04,01" into bytes; false on bad input.
bool parseHex(const std::string& text, Bytes& out);
// "fe 04 01".
std::string toHex(const std::uint8_t* data, std::size_t len);

}  // namespace sensor_sim

#endif
