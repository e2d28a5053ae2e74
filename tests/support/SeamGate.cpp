/*
 * Counts each pass in an atomic and holds the caller in a polling loop while the closed flag is
 * set.
 */
#include "tests/support/SeamGate.h"

#include <unistd.h>

#include "tests/support/WaitForState.h"

void SeamGate::close() {
    // Zeroed before closing: in the other order, a thread stopping in between would lose its
    // arrival.
    arrivals_.store(0, std::memory_order_release);
    closed_.store(true, std::memory_order_release);
}

void SeamGate::open() { closed_.store(false, std::memory_order_release); }

void SeamGate::pass() {
    arrivals_.fetch_add(1, std::memory_order_acq_rel);
    while (closed_.load(std::memory_order_acquire)) {
        usleep(200);
    }
}

bool SeamGate::waitArrivals(int n, const std::function<bool()>& gaveUp) const {
    bool arrived = false;
    waitForState([&] {
        // Kept apart because the wait also ends when gaveUp() turns true.
        arrived = arrivals() >= n;
        return arrived || gaveUp();
    });
    return arrived;
}
