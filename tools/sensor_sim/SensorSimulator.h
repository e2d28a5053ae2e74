// SensorSimulator: stands in for the camera's serial sensor module. It serves
// one line on its own thread and answers every version query (the 11 command
// bytes, found anywhere in what arrives) with a scripted 22-byte reply (the
// script is a list of Reply, see Reply.h). The line is one of:
//   - a pseudo-terminal (the default): the client opens the slave by its path;
//   - a unix socket the simulator listens on, for an emulated board whose
//     serial port is connected to it (one client at a time; a new connection
//     replaces the old one);
//   - an existing serial device, opened raw at 115200 8N1, to play the sensor
//     against a real camera through a serial adapter.
//
//   sensor_sim::SensorSimulator sim(sensor_sim::Line::socket("/tmp/s.sock"));
//   sim.setScript({sensor_sim::Reply::ok(105)});
//   sim.start();   // a query on the socket now gets the reply of version 105
//
// Ownership: the simulator owns its descriptors (pty pair, listening socket
// and connection, or device), the socket's path (removed on destruction) and
// its thread; the destructor stops the thread and closes them. On a pty it
// keeps the slave open itself so that the line never hangs up while a client
// closes and reopens it, and it puts the slave in raw mode (no echo) before
// any client opens it.
//
// Thread safety: the observers (received, queriesSeen, ...) may be called
// from any thread while the simulator runs; the set-up calls (setScript,
// setLeftover, setLog) only before start().
#ifndef TOOLS_SENSOR_SIM_SENSORSIMULATOR_H
#define TOOLS_SENSOR_SIM_SENSORSIMULATOR_H

#include "tools/sensor_sim/Reply.h"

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

// Where the simulator meets the client.
struct Line {
    enum class Kind { Pty, Socket, Device };
    Kind kind = Kind::Pty;
    std::string path;  // Socket: path to listen on; Device: device to open

    static Line pty() { return Line{}; }
    static Line socket(std::string path) { return Line{Kind::Socket, std::move(path)}; }
    static Line device(std::string path) { return Line{Kind::Device, std::move(path)}; }
};

class SensorSimulator {
public:
    // Opens the pty pair, listens on the socket (an existing socket file at
    // that path is replaced; any other file is refused) or opens the device
    // (which must be a terminal). Throws std::runtime_error, naming the step
    // and the reason, when that fails.
    SensorSimulator();
    explicit SensorSimulator(const Line& line);
    // stop(), then closes both sides.
    ~SensorSimulator();

    SensorSimulator(const SensorSimulator&) = delete;
    SensorSimulator& operator=(const SensorSimulator&) = delete;

    // The pty slave's path (/dev/pts/N), for the client to open; for a
    // socket or a device, the path given.
    const std::string& slavePath() const { return slavePath_; }
    Line::Kind kind() const { return kind_; }

    // Replies for the 1st, 2nd, ... query; the last one repeats. Default: one
    // good reply of version 103. Not empty.
    void setScript(std::vector<Reply> script);
    // Bytes put on the line (written as `how` says) once the client has set
    // the line up: after its
    // last input flush and a quiet time of quietMs, before the first query.
    // Only a pty shows the client's flushes (through packet mode); a flush
    // seen later but still before the first query discards them, so they are
    // written again. On a socket or a device nothing shows the client's
    // set-up: there the bytes go out quietMs after triggerLeftover().
    void setLeftover(Bytes bytes, int quietMs = 300, Pieces how = {});
    // Writes the leftover bytes quietMs after this call unless a query came
    // first (any line kind; thread-safe, async-signal-unsafe).
    void triggerLeftover();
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
    // Bytes the simulator sent that the client has not read yet (on a socket
    // or a device: not yet taken by the other side); -1 when unknown.
    int unreadByClient() const;

private:
    void serve();
    void handleData(const std::uint8_t* data, std::size_t len);
    void answer(int queryIndex);
    // Sleeps that long; false when stop() was called meanwhile.
    bool pause(std::chrono::microseconds time);
    bool pause(int ms) { return pause(std::chrono::milliseconds(ms)); }
    // Writes data as `how` says; false when stop() came in a pause.
    bool writePieces(const Bytes& data, const Pieces& how);
    void writeAll(const std::uint8_t* data, std::size_t len);
    void logLine(const std::string& line);
    void openPty();
    void listenOn(const std::string& path);
    void openDevice(const std::string& path);
    void acceptClient();
    void dropClient();
    void closeAll();

    Line::Kind kind_ = Line::Kind::Pty;
    // The descriptor the sensor reads and writes: the pty master, the
    // accepted connection (-1 while none) or the device. Changed by the
    // serving thread only, under lineMutex_, which writers also hold.
    int line_ = -1;
    mutable std::mutex lineMutex_;
    int slave_ = -1;   // pty only
    int listen_ = -1;  // socket only
    int stopPipe_[2] = {-1, -1};
    int wakePipe_[2] = {-1, -1};  // triggerLeftover() -> serving thread
    std::string slavePath_;

    std::vector<Reply> script_;
    Bytes leftover_;
    int leftoverQuietMs_ = 300;
    Pieces leftoverPieces_;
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

}  // namespace sensor_sim

#endif
