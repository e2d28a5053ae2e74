/*
 * Keeps one armed fault in file-level variables that the linker-wrapped hook reads; a null step
 * means that nothing is armed.
 */
#include "tests/support/AtomicFileFault.h"

#include <cstring>

namespace {
const char* g_step = nullptr;
int g_nth = 0;
int g_error = 0;
int g_seen = 0;
}  // namespace

AtomicFileFault::AtomicFileFault(const char* step, int nth, int error) {
    g_step = step;
    g_nth = nth;
    g_error = error;
    g_seen = 0;
}

AtomicFileFault::~AtomicFileFault() { g_step = nullptr; }

int AtomicFileFault::seen() const { return g_seen; }

extern "C" int __wrap_sc_atomic_file_fault(const char* step) {
    if (g_step == nullptr || std::strcmp(step, g_step) != 0) {
        return 0;
    }
    // Counts before comparing: with nth 2, matching calls return 0, then the error, then 0 again.
    return ++g_seen == g_nth ? g_error : 0;
}
