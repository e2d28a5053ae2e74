#include "tests/support/WaitForState.h"

#include <unistd.h>

#include <chrono>

bool waitForState(const std::function<bool()>& done) {
    // A minute: far beyond any state a test waits for, also under an
    // emulator; reached only when the state never comes.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        usleep(200);
    }
    return true;
}
