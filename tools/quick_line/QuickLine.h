// QuickLine: the sensor query's waits cut short, for test builds of code
// that asks the sensor for its version over a pseudo-terminal. Linking the
// quick_line target wraps (-Wl,--wrap) two calls in the final program:
//
//   - UART::read from the application: a drain (100 bytes within 3 s) runs
//     as one pass of half a second instead of the full 3 s of a quiet line;
//     every other read (the reply wait) runs unchanged;
//   - nanosleep on the process's main thread: the pause that paces a failed
//     attempt returns at once (std::this_thread::sleep_until on the steady
//     clock sleeps with one nanosleep call; were it to sleep another way,
//     the tests that check the recorded pauses would fail, not pass slowly).
//
// Both are recorded, so a test still sees what the code asked for:
//
//   quick_line::reset();
//   check.getSensorVersion(version);       // 22 bytes arrive at once
//   quick_line::reads();                   // {{100, 3}, {22, 3}}: drain, reply
//   quick_line::pauses();                  // {} (nothing failed)
//
// Only the waits change: the line, the bytes and the order of the steps are
// the real ones. Tests of the waits themselves turn the cut off with
// quick_line::RealWaits (for as long as it lives). Not for the shipped tool.
//
// Thread safety: the controls and records may be used from any thread; the
// cut applies to the main thread only (the simulator's own threads sleep as
// they ask).
#ifndef TOOLS_QUICK_LINE_QUICKLINE_H
#define TOOLS_QUICK_LINE_QUICKLINE_H

#include <chrono>
#include <vector>

namespace quick_line {

// One UART::read made by the application: what it asked for.
struct Read {
    int length;
    int timeoutSec;
    bool operator==(const Read& o) const { return length == o.length && timeoutSec == o.timeoutSec; }
};

// Reads and pauses recorded since the last reset (or since start).
std::vector<Read> reads();
// For each pause on the main thread: when it would have ended (the time of
// the call plus the time asked for, steady clock).
std::vector<std::chrono::steady_clock::time_point> pauses();
void reset();

// Whether the waits are cut (initially true).
bool cutting();
void setCutting(bool on);

// The real waits while it lives (the previous setting again afterwards).
class RealWaits {
public:
    RealWaits() : was_(cutting()) { setCutting(false); }
    ~RealWaits() { setCutting(was_); }
    RealWaits(const RealWaits&) = delete;
    RealWaits& operator=(const RealWaits&) = delete;

private:
    bool was_;
};

}  // namespace quick_line

#endif
