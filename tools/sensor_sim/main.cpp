// sensor_sim: the sensor module on a pseudo-terminal (demos and end-to-end
// runs), on a unix socket (the emulated board) or on a real serial device (a
// real camera). Prints "PTY <slave path>", "SOCKET <path>" or "DEVICE <path>"
// as its first line once the line is ready, then serves until SIGTERM or
// SIGINT (or --max-queries). See usage() for the options.
#include "tools/sensor_sim/SensorSimulator.h"
#include "tools/sensor_sim/SimOptions.h"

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

namespace {

// The text repeats values that the code holds elsewhere, such as version 103, the 300 ms and the
// offsets 0-21, so a change there has to be made here too.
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

// Returns the exit status for a bad command line, 2, so that main() can return it directly.
// Failures while running give 1.
int fail(const std::string& message) {
    std::fprintf(stderr, "sensor_sim: %s (see --help)\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    sensor_sim::SimOptions options;
    std::string error;
    if (!sensor_sim::parseOptions(args, options, error)) return fail(error);
    if (options.help) {
        usage(stdout);
        return 0;
    }

    std::FILE* log = nullptr;
    if (!options.logPath.empty()) {
        // Opened before the simulator exists, so a bad log path ends the program before any line
        // is created or announced.
        log = std::fopen(options.logPath.c_str(), "w");
        if (log == nullptr) {
            std::perror(options.logPath.c_str());
            return 1;
        }
    }

    // The signals are taken with sigtimedwait below, never by a handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGUSR1);
    // Blocked before the simulator starts its thread, which inherits this mask. Otherwise a signal
    // could be delivered to that thread and end the process by its default action, without the
    // clean-up below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    int status = 0;
    try {
        // Lives inside the try block, so on every way out its destructor has joined the thread
        // before the log is closed at the end.
        sensor_sim::SensorSimulator sim(options.line);
        sim.setScript(options.replies);
        if (!options.leftover.empty()) {
            sim.setLeftover(options.leftover, options.leftoverDelayMs, options.leftoverPieces);
        }
        // The script, the leftover bytes and the log are all set before start(), because the
        // serving thread reads them without a lock.
        sim.setLog(log);
        sim.start();
        // Indexed by the value of Line::Kind, so the names must stay in the order Pty, Socket,
        // Device.
        static const char* const kLineNames[] = {"PTY", "SOCKET", "DEVICE"};
        std::printf("%s %s\n", kLineNames[static_cast<int>(sim.kind())], sim.slavePath().c_str());
        // Standard output is fully buffered when it is a pipe, so a parent process waiting for
        // this line would not see it without the flush.
        std::fflush(stdout);

        const struct timespec tick = {0, 100 * 1000 * 1000};
        for (;;) {
            // Waits at most 100 ms. On a timeout it returns -1, which matches no signal, and the
            // loop goes on to the --max-queries check.
            const int sig = sigtimedwait(&stopSignals, nullptr, &tick);
            if (sig == SIGTERM || sig == SIGINT) break;
            // This runs as ordinary code on the main thread, not in a handler, so
            // triggerLeftover() may be called here.
            if (sig == SIGUSR1) sim.triggerLeftover();
            // A query counts as seen before its reply is written, so the second test asks whether
            // the replies are done too. With a zero timeout it does not block: during a reply that
            // is 5 s late the loop keeps ticking and still takes signals.
            if (options.maxQueries > 0 && sim.queriesSeen() >= options.maxQueries &&
                sim.waitForQueries(options.maxQueries, std::chrono::milliseconds(0))) {
                // Let the reply reach the client before the line goes away.
                for (int i = 0; i < 100; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    // Checked after each sleep, for at most 100 times 100 ms, or ten seconds. Only
                    // 0 ends the wait early; -1 means the number is unknown.
                    if (sim.unreadByClient() == 0) break;
                }
                break;
            }
        }
        // Joins the thread first, so that the totals below are final and no other line is being
        // written to the log.
        sim.stop();
        if (log != nullptr) {
            // Silent replies are not counted as answered: --silent with --max-queries 3 exits
            // after three queries and logs "answered 0 queries".
            std::fprintf(log, "received %zu bytes, answered %d queries\n", sim.received().size(),
                         sim.queriesAnswered());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sensor_sim: %s\n", e.what());
        // A line that cannot be opened ends up here, as the constructor throws. The log is still
        // closed below.
        status = 1;
    }
    if (log != nullptr) std::fclose(log);
    return status;
}
