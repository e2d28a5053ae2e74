// sensor_sim: the sensor module on a pseudo-terminal (demos and end-to-end
// runs), on a unix socket (the emulated board) or on a real serial device (a
// real camera). Prints "PTY <slave path>", "SOCKET <path>" or "DEVICE <path>"
// as its first line once the line is ready, then serves until SIGTERM or
// SIGINT (or --max-queries). See usage() for the options.
#include "tools/sensor_sim/SensorSimulator.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using sensor_sim::Bytes;
using sensor_sim::Reply;

namespace {

void usage(std::FILE* out) {
    std::fputs(
        "usage: sensor_sim [--socket PATH | --device PATH] [options]\n"
        "Plays the sensor module: answers every version query (fe 04 01 05 81 09\n"
        "00 03 ff 96 ff) with a 22-byte reply, until SIGTERM/SIGINT. The line is\n"
        "  (default)            a new pseudo-terminal; first line of standard\n"
        "                       output: \"PTY <slave path>\"\n"
        "  --socket PATH        a unix socket listened on at PATH (e.g. for qemu's\n"
        "                       -chardev socket,path=PATH); \"SOCKET <path>\"\n"
        "  --device PATH        an existing serial device (e.g. /dev/ttyUSB0 wired\n"
        "                       to the camera's sensor port), set to 115200 8N1\n"
        "                       raw; \"DEVICE <path>\"\n"
        "\n"
        "  --version N          version in the replies (bytes 13,14,15 = N/100,\n"
        "                       N/10%10, N%10); default 103\n"
        "  --script LIST        reply per query, comma-separated; the last entry\n"
        "                       repeats. Entries:\n"
        "                         ok            full reply\n"
        "                         ok:V          full reply with version V\n"
        "                         short:N       only the first N bytes\n"
        "                         silent        no answer\n"
        "                         late:MS       full reply after MS milliseconds\n"
        "                         split:N:MS    full reply: the first N bytes, the\n"
        "                                       rest MS milliseconds later\n"
        "                         bad:OFF=HEX[/OFF=HEX...]  full reply, bytes changed\n"
        "                       default: ok\n"
        "  --silent             same as --script silent\n"
        "  --corrupt OFF=HEX    set reply byte OFF (0-21) to HEX in every reply;\n"
        "                       repeatable\n"
        "  --chunks LIST        write each reply in pieces of these sizes\n"
        "                       (e.g. 10,5; the rest goes last)\n"
        "  --chunk-size N       write each reply in pieces of N bytes\n"
        "  --chunk-delay-ms MS  pause between pieces; default 0\n"
        "  --chunk-gap-us US    the same in microseconds (a 16550's FIFO at\n"
        "                       115200 baud: 8-byte pieces about 700 us apart)\n"
        "  --leftover HEX       bytes put on the line once the client has set the\n"
        "                       line up, before the first query; e.g. \"aa 55 01\".\n"
        "                       On a pty: 300 ms after the client's last input\n"
        "                       flush. On a socket or device, which show no\n"
        "                       flush: 300 ms after SIGUSR1 (kill -USR1 PID)\n"
        "  --leftover-delay-ms MS  those 300 ms\n"
        "  --leftover-chunk-size N  write the leftover bytes in pieces of N bytes\n"
        "  --leftover-gap-ms MS  pause between those pieces; default 0\n"
        "  --max-queries N      exit after answering N queries (once the client\n"
        "                       has read the reply)\n"
        "  --log FILE           log every received chunk as \"rx <hex bytes>\",\n"
        "                       each query as \"query N: <reply>\", leftover bytes\n"
        "                       as \"leftover <hex>\", and at exit\n"
        "                       \"received B bytes, answered Q queries\"\n"
        "  --help               this text\n",
        out);
}

bool toInt(const std::string& text, long lo, long hi, int& out) {
    char* end = nullptr;
    errno = 0;
    // Base 10: every number here is decimal ("--version 0106" is 106, not
    // octal 70).
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

// "OFF=HEX" -> offset and value.
bool parseByteSet(const std::string& text, int& offset, std::uint8_t& value) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    Bytes v;
    if (!toInt(text.substr(0, eq), 0, sensor_sim::kReplyLength - 1, offset)) return false;
    if (!sensor_sim::parseHex(text.substr(eq + 1), v) || v.size() != 1) return false;
    value = v[0];
    return true;
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

bool parseEntry(const std::string& entry, int version, Reply& out) {
    const std::size_t colon = entry.find(':');
    const std::string kind = entry.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : entry.substr(colon + 1);
    int n = 0;
    if (kind == "ok" && arg.empty()) {
        out = Reply::ok(version);
    } else if (kind == "ok" && toInt(arg, 0, 25599, n)) {
        out = Reply::ok(n);
    } else if (kind == "short" && toInt(arg, 0, sensor_sim::kReplyLength, n)) {
        out = Reply::shortReply(n, version);
    } else if (kind == "silent" && arg.empty()) {
        out = Reply::silence();
    } else if (kind == "late" && toInt(arg, 0, 3600000, n)) {
        out = Reply::ok(version).after(n);
    } else if (kind == "split") {
        const std::vector<std::string> parts = split(arg, ':');
        int ms = 0;
        if (parts.size() != 2 || !toInt(parts[0], 1, sensor_sim::kReplyLength - 1, n) ||
            !toInt(parts[1], 0, 3600000, ms)) {
            return false;
        }
        out = Reply::ok(version).inPieces({{n}, std::chrono::milliseconds(ms)});
    } else if (kind == "bad" && !arg.empty()) {
        out = Reply::ok(version);
        for (const std::string& set : split(arg, '/')) {
            int offset = 0;
            std::uint8_t value = 0;
            if (!parseByteSet(set, offset, value)) return false;
            out.withByte(offset, value);
        }
    } else {
        return false;
    }
    return true;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "sensor_sim: %s (see --help)\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int version = 103;
    std::string script = "ok";
    std::vector<std::pair<int, std::uint8_t>> corrupt;
    sensor_sim::Pieces pieces;
    int chunkSize = 0;
    int gapUs = 0;
    Bytes leftover;
    int leftoverDelayMs = 300;
    int leftoverChunkSize = 0;
    int leftoverGapMs = 0;
    int maxQueries = 0;
    std::string logPath;
    sensor_sim::Line line = sensor_sim::Line::pty();

    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--help") {
            usage(stdout);
            return 0;
        }
        if (opt == "--silent") {
            script = "silent";
            continue;
        }
        if (i + 1 >= argc) return fail("missing value or unknown option " + opt);
        const std::string value = argv[++i];
        if (opt == "--version") {
            if (!toInt(value, 0, 25599, version)) return fail("bad --version " + value);
        } else if (opt == "--script") {
            script = value;
        } else if (opt == "--corrupt") {
            int offset = 0;
            std::uint8_t byte = 0;
            if (!parseByteSet(value, offset, byte)) return fail("bad --corrupt " + value);
            corrupt.emplace_back(offset, byte);
        } else if (opt == "--chunks") {
            for (const std::string& part : split(value, ',')) {
                int size = 0;
                if (!toInt(part, 1, sensor_sim::kReplyLength, size)) return fail("bad --chunks " + value);
                pieces.sizes.push_back(size);
            }
        } else if (opt == "--chunk-size") {
            if (!toInt(value, 1, sensor_sim::kReplyLength, chunkSize)) return fail("bad --chunk-size " + value);
        } else if (opt == "--chunk-delay-ms") {
            int ms = 0;
            if (!toInt(value, 0, 3600000, ms)) return fail("bad --chunk-delay-ms " + value);
            gapUs = ms * 1000;
        } else if (opt == "--chunk-gap-us") {
            if (!toInt(value, 0, 3600000, gapUs)) return fail("bad --chunk-gap-us " + value);
        } else if (opt == "--leftover-chunk-size") {
            if (!toInt(value, 1, 4096, leftoverChunkSize)) return fail("bad --leftover-chunk-size " + value);
        } else if (opt == "--leftover-gap-ms") {
            if (!toInt(value, 0, 3600000, leftoverGapMs)) return fail("bad --leftover-gap-ms " + value);
        } else if (opt == "--leftover") {
            if (!sensor_sim::parseHex(value, leftover) || leftover.empty()) return fail("bad --leftover " + value);
        } else if (opt == "--leftover-delay-ms") {
            if (!toInt(value, 0, 3600000, leftoverDelayMs)) return fail("bad --leftover-delay-ms " + value);
        } else if (opt == "--max-queries") {
            if (!toInt(value, 1, 1000000, maxQueries)) return fail("bad --max-queries " + value);
        } else if (opt == "--log") {
            logPath = value;
        } else if (opt == "--socket" || opt == "--device") {
            if (line.kind != sensor_sim::Line::Kind::Pty) return fail("only one of --socket and --device");
            line = opt == "--socket" ? sensor_sim::Line::socket(value) : sensor_sim::Line::device(value);
        } else {
            return fail("unknown option " + opt);
        }
    }

    if (chunkSize > 0 && !pieces.sizes.empty()) return fail("only one of --chunks and --chunk-size");
    if (chunkSize > 0) pieces = sensor_sim::Pieces::ofSize(chunkSize, sensor_sim::kReplyLength, {});
    pieces.gap = std::chrono::microseconds(gapUs);

    std::vector<Reply> replies;
    for (const std::string& entry : split(script, ',')) {
        Reply reply;
        if (!parseEntry(entry, version, reply)) return fail("bad --script entry '" + entry + "'");
        for (const auto& c : corrupt) reply.withByte(c.first, c.second);
        if (!pieces.sizes.empty() && reply.pieces.sizes.empty()) reply.inPieces(pieces);
        replies.push_back(reply);
    }

    std::FILE* log = nullptr;
    if (!logPath.empty()) {
        log = std::fopen(logPath.c_str(), "w");
        if (log == nullptr) {
            std::perror(logPath.c_str());
            return 1;
        }
    }

    // The signals are taken with sigtimedwait below, never by a handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    int status = 0;
    try {
        sensor_sim::SensorSimulator sim(line);
        sim.setScript(replies);
        if (!leftover.empty()) {
            sim.setLeftover(leftover, leftoverDelayMs,
                            sensor_sim::Pieces::ofSize(leftoverChunkSize, leftover.size(),
                                                       std::chrono::milliseconds(leftoverGapMs)));
        }
        sim.setLog(log);
        sim.start();
        static const char* const kLineNames[] = {"PTY", "SOCKET", "DEVICE"};
        std::printf("%s %s\n", kLineNames[static_cast<int>(sim.kind())], sim.slavePath().c_str());
        std::fflush(stdout);

        const struct timespec tick = {0, 100 * 1000 * 1000};
        for (;;) {
            const int sig = sigtimedwait(&stopSignals, nullptr, &tick);
            if (sig == SIGTERM || sig == SIGINT) break;
            if (sig == SIGUSR1) sim.triggerLeftover();
            if (maxQueries > 0 && sim.queriesSeen() >= maxQueries && sim.waitForQueries(maxQueries, std::chrono::milliseconds(0))) {
                // Let the reply reach the client before the line goes away.
                for (int i = 0; i < 100; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    if (sim.unreadByClient() == 0) break;
                }
                break;
            }
        }
        sim.stop();
        if (log != nullptr) {
            std::fprintf(log, "received %zu bytes, answered %d queries\n", sim.received().size(),
                         sim.queriesAnswered());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sensor_sim: %s\n", e.what());
        status = 1;
    }
    if (log != nullptr) std::fclose(log);
    return status;
}
