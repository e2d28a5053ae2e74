// SeamGate: a place inside a wrapped call (a link-time seam) where threads
// stop while the gate is closed, so that a test can keep one caller inside
// a locked section for as long as it needs. Every pass is counted, so a
// second caller that reaches the seam (one the lock should have kept out)
// shows as a second arrival.
//
//   SeamGate g_gate;                                   // open
//   extern "C" int __wrap_work(int x) { g_gate.pass(); return __real_work(x); }
//   ...
//   g_gate.close();
//   std::thread first([] { work(1); });
//   ASSERT_TRUE(g_gate.waitArrivals(1, [] { return false; }));   // first is in
//   ...                                                // second must not arrive
//   g_gate.open();
//
// Safe from any number of threads; takes no pthread mutex (so it works
// beside LockWatch). A gate left closed blocks its seam for ever: open it
// on every path before joining.
#ifndef TESTS_SUPPORT_SEAMGATE_H
#define TESTS_SUPPORT_SEAMGATE_H

#include <atomic>
#include <functional>

class SeamGate {
public:
    SeamGate() = default;
    SeamGate(const SeamGate&) = delete;
    SeamGate& operator=(const SeamGate&) = delete;

    // Closes the gate and sets the count of arrivals to 0.
    void close();
    // Lets every stopped thread go on; later passes do not stop.
    void open();

    // Called from the seam: counts the arrival, then waits while closed.
    void pass();

    // Passes since the last close().
    int arrivals() const { return arrivals_.load(std::memory_order_acquire); }
    // True once at least n passes came; false when gaveUp() turns true
    // first (or after a minute).
    bool waitArrivals(int n, const std::function<bool()>& gaveUp) const;

private:
    std::atomic<bool> closed_{false};
    std::atomic<int> arrivals_{0};
};

#endif
