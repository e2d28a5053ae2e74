#include "tools/quick_line/QuickLine.h"

#include "technic/serial/UART.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

// The wrapped calls. UART::read(void*, int, int) is wrapped by its mangled
// name; a member function takes the object as its first argument.
extern "C" {
int __real__ZN4UART4readEPvii(UART* self, void* buf, int len, int timeoutSec);
int __wrap__ZN4UART4readEPvii(UART* self, void* buf, int len, int timeoutSec);
int __real_nanosleep(const struct timespec* want, struct timespec* left);
int __wrap_nanosleep(const struct timespec* want, struct timespec* left);
}

namespace {

// The application's drain: what waits on the line, up to 100 bytes, read
// within 3 s and dropped.
constexpr int kDrainLength = 100;
constexpr int kDrainSeconds = 3;
// UART::read's time-out 0: one pass of half a second.
constexpr int kOneShortPass = 0;

std::atomic<bool> g_cutting{true};
std::mutex g_lock;
std::vector<quick_line::Read> g_reads;
std::vector<std::chrono::steady_clock::time_point> g_pauses;

bool onMainThread() { return syscall(SYS_gettid) == getpid(); }

}  // namespace

std::vector<quick_line::Read> quick_line::reads() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_reads;
}

std::vector<std::chrono::steady_clock::time_point> quick_line::pauses() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_pauses;
}

void quick_line::reset() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_reads.clear();
    g_pauses.clear();
}

bool quick_line::cutting() { return g_cutting.load(); }

void quick_line::setCutting(bool on) { g_cutting.store(on); }

extern "C" int __wrap__ZN4UART4readEPvii(UART* self, void* buf, int len, int timeoutSec) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_reads.push_back({len, timeoutSec});
    }
    if (g_cutting.load() && len == kDrainLength && timeoutSec == kDrainSeconds) {
        return __real__ZN4UART4readEPvii(self, buf, len, kOneShortPass);
    }
    return __real__ZN4UART4readEPvii(self, buf, len, timeoutSec);
}

namespace {

// The wrapper's work; real is the C library's own entry.
int quickNanosleep(int (*real)(const struct timespec*, struct timespec*), const struct timespec* want,
                   struct timespec* left) {
    if (!g_cutting.load() || !onMainThread() || want == nullptr) {
        return real(want, left);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(want->tv_sec) +
                       std::chrono::nanoseconds(want->tv_nsec);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_pauses.push_back(until);
    }
    if (left != nullptr) {
        left->tv_sec = 0;
        left->tv_nsec = 0;
    }
    return 0;
}

}  // namespace

extern "C" int __wrap_nanosleep(const struct timespec* want, struct timespec* left) {
    return quickNanosleep(__real_nanosleep, want, left);
}

#ifdef __USE_TIME_BITS64
// A 32-bit build with 64-bit time_t calls nanosleep() by this name.
extern "C" int __real___nanosleep64(const struct timespec* want, struct timespec* left);
extern "C" int __wrap___nanosleep64(const struct timespec* want, struct timespec* left) {
    return quickNanosleep(__real___nanosleep64, want, left);
}
#endif
