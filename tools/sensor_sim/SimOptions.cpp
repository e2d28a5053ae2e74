/*
 * Turns the command line into a SimOptions in two stages. The loop over the arguments checks each
 * value and stores it in out or in a local; then the script text is split, parseEntry() builds a
 * Reply from each entry, and the corrupt bytes and pieces are put on top. Since replies are built
 * last, --version, --corrupt and the chunk options act on the script wherever they stand. The
 * helpers only return false on bad text, and parseOptions() words the error.
 */
#include "tools/sensor_sim/SimOptions.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace sensor_sim {

namespace {

bool toInt(const std::string& text, long lo, long hi, int& out) {
    char* end = nullptr;
    // strtol() sets errno on overflow but never clears it, so an old error would look like a bad
    // number.
    errno = 0;
    // Base 10: every number here is decimal ("--version 0106" is 106, not
    // octal 70).
    const long v = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test: strtol() returns 0 for it and leaves end on the terminator,
    // just as after a good number. out is untouched on failure.
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

// "OFF=HEX" -> offset and value.
bool parseByteSet(const std::string& text, int& offset, std::uint8_t& value) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    Bytes v;
    // "4=7f" gives offset 4 and value 0x7f. The offset must lie inside a full reply, and exactly
    // one byte must follow the sign. offset may already be changed when the value turns out bad.
    if (!toInt(text.substr(0, eq), 0, kReplyLength - 1, offset)) return false;
    if (!parseHex(text.substr(eq + 1), v) || v.size() != 1) return false;
    value = v[0];
    return true;
}

// Gives at least one part and keeps empty ones: "10,5" gives "10" and "5", "10," gives "10" and
// "", and "" gives one empty part. The callers' own checks then decide whether an empty part is
// allowed.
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
    // A missing argument and an empty one look the same from here on, so "ok:" means "ok".
    const std::string arg = colon == std::string::npos ? "" : entry.substr(colon + 1);
    int n = 0;
    if (kind == "ok" && arg.empty()) {
        out = Reply::ok(version);
    } else if (kind == "ok" && toInt(arg, 0, 25599, n)) {
        out = Reply::ok(n);
    } else if (kind == "short" && toInt(arg, 0, kReplyLength, n)) {
        out = Reply::shortReply(n, version);
    } else if (kind == "silent" && arg.empty()) {
        out = Reply::silence();
    } else if (kind == "late" && toInt(arg, 0, kMaxDelayMs, n)) {
        out = Reply::ok(version).after(n);
    } else if (kind == "split") {
        const std::vector<std::string> parts = split(arg, ':');
        int ms = 0;
        // The first piece has 1 to 21 bytes, so neither piece of the 22 is empty. "split:8:20"
        // sends 8 bytes and, 20 ms later, the other 14.
        if (parts.size() != 2 || !toInt(parts[0], 1, kReplyLength - 1, n) ||
            !toInt(parts[1], 0, kMaxDelayMs, ms)) {
            return false;
        }
        out = Reply::ok(version).inPieces({{n}, std::chrono::milliseconds(ms)});
    } else if (kind == "bad" && !arg.empty()) {
        out = Reply::ok(version);
        // Byte changes are separated by '/' because the comma already separates script entries.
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

}  // namespace

bool parseOptions(const std::vector<std::string>& args, SimOptions& out, std::string& error) {
    int version = 103;
    std::string script = "ok";
    std::vector<std::pair<int, std::uint8_t>> corrupt;
    Pieces pieces;
    int chunkSize = 0;
    // 64 bits: --chunk-delay-ms takes up to an hour, which in microseconds
    // is past what an int holds (2,147 s).
    std::chrono::microseconds gap{0};
    int leftoverChunkSize = 0;
    int leftoverGapMs = 0;
    const auto bad = [&error](const std::string& text) {
        error = text;
        return false;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& opt = args[i];
        if (opt == "--help") {
            out.help = true;
            // Ends the parse at once: later arguments are not looked at and no replies are built.
            return true;
        }
        if (opt == "--silent") {
            // Shares one variable with --script, so the later of the two options wins.
            script = "silent";
            continue;
        }
        // Every option from here on takes a value. An unknown last argument also ends up here,
        // hence the wording of the message.
        if (i + 1 >= args.size()) return bad("missing value or unknown option " + opt);
        const std::string& value = args[++i];
        if (opt == "--version") {
            if (!toInt(value, 0, 25599, version)) return bad("bad --version " + value);
        } else if (opt == "--script") {
            script = value;
        } else if (opt == "--corrupt") {
            int offset = 0;
            std::uint8_t byte = 0;
            if (!parseByteSet(value, offset, byte)) return bad("bad --corrupt " + value);
            corrupt.emplace_back(offset, byte);
        } else if (opt == "--chunks") {
            for (const std::string& part : split(value, ',')) {
                int size = 0;
                if (!toInt(part, 1, kReplyLength, size)) return bad("bad --chunks " + value);
                // Sizes add up over repeated options: "--chunks 10 --chunks 5" equals "--chunks
                // 10,5".
                pieces.sizes.push_back(size);
            }
        } else if (opt == "--chunk-size") {
            if (!toInt(value, 1, kReplyLength, chunkSize)) return bad("bad --chunk-size " + value);
        } else if (opt == "--chunk-delay-ms") {
            int ms = 0;
            if (!toInt(value, 0, kMaxDelayMs, ms)) return bad("bad --chunk-delay-ms " + value);
            gap = std::chrono::milliseconds(ms);
        } else if (opt == "--chunk-gap-us") {
            int us = 0;
            if (!toInt(value, 0, 3600000, us)) return bad("bad --chunk-gap-us " + value);
            // Sets the same gap as --chunk-delay-ms, so the last one given counts. The limit is
            // 3.6 s here, not an hour.
            gap = std::chrono::microseconds(us);
        } else if (opt == "--leftover-chunk-size") {
            if (!toInt(value, 1, 4096, leftoverChunkSize)) return bad("bad --leftover-chunk-size " + value);
        } else if (opt == "--leftover-gap-ms") {
            if (!toInt(value, 0, kMaxDelayMs, leftoverGapMs)) return bad("bad --leftover-gap-ms " + value);
        } else if (opt == "--leftover") {
            // Empty bytes are refused because an empty leftover stands for "none" in main().
            if (!parseHex(value, out.leftover) || out.leftover.empty()) return bad("bad --leftover " + value);
        } else if (opt == "--leftover-delay-ms") {
            if (!toInt(value, 0, kMaxDelayMs, out.leftoverDelayMs)) return bad("bad --leftover-delay-ms " + value);
        } else if (opt == "--max-queries") {
            if (!toInt(value, 1, 1000000, out.maxQueries)) return bad("bad --max-queries " + value);
        } else if (opt == "--log") {
            out.logPath = value;
        } else if (opt == "--socket" || opt == "--device") {
            // The kind leaves Pty with the first of these options, so giving the same one twice is
            // refused too.
            if (out.line.kind != Line::Kind::Pty) return bad("only one of --socket and --device");
            out.line = opt == "--socket" ? Line::socket(value) : Line::device(value);
        } else {
            return bad("unknown option " + opt);
        }
    }

    if (chunkSize > 0 && !pieces.sizes.empty()) return bad("only one of --chunks and --chunk-size");
    if (chunkSize > 0) pieces = Pieces::ofSize(chunkSize, kReplyLength, {});
    // Set after the pieces are made, so that the gap applies to --chunks and --chunk-size alike.
    pieces.gap = gap;

    out.replies.clear();
    for (const std::string& entry : split(script, ',')) {
        Reply reply;
        if (!parseEntry(entry, version, reply)) return bad("bad --script entry '" + entry + "'");
        for (const auto& c : corrupt) reply.withByte(c.first, c.second);
        // An entry that already has sizes, such as split:N:MS, keeps them and its own gap.
        if (!pieces.sizes.empty() && reply.pieces.sizes.empty()) reply.inPieces(pieces);
        out.replies.push_back(reply);
    }
    // Needs the final number of leftover bytes, so it cannot be done while options are still being
    // read.
    out.leftoverPieces =
        Pieces::ofSize(leftoverChunkSize, out.leftover.size(), std::chrono::milliseconds(leftoverGapMs));
    return true;
}

}  // namespace sensor_sim
