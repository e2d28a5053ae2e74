/*
 * Answers line-status requests on pty slaves from a script and forwards other calls. Each wrapped
 * name pulls one pointer out of the variadic list and passes it to shimIoctl with its own real
 * entry. Script, position and count share one mutex, and scriptLineStatus resets all three
 * together, so call it before the requests to be counted.
 */
#include "tools/pty_shim/PtyShim.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <mutex>

namespace {
std::mutex g_scriptLock;
std::vector<int> g_script;
std::size_t g_scriptNext = 0;
int g_requests = 0;

// The next scripted answer, or TIOCSER_TEMT; counts the request.
int nextLineStatus() {
    std::lock_guard<std::mutex> hold(g_scriptLock);
    ++g_requests;
    // The position stops at the script's size: with two answers scripted, the third request and
    // later ones get TIOCSER_TEMT but still count.
    return g_scriptNext < g_script.size() ? g_script[g_scriptNext++] : TIOCSER_TEMT;
}
}  // namespace

void pty_shim::scriptLineStatus(const std::vector<int>& answers) {
    std::lock_guard<std::mutex> hold(g_scriptLock);
    g_script = answers;
    g_scriptNext = 0;
    g_requests = 0;
}

int pty_shim::lineStatusRequests() {
    std::lock_guard<std::mutex> hold(g_scriptLock);
    return g_requests;
}

namespace {

// The wrapper's work; real is the C library's own entry.
int shimIoctl(int (*real)(int, unsigned long, ...), int fd, unsigned long request, void* arg) {
    // The request is compared first, so other calls skip the fstat in isPtySlave. A null arg goes
    // to the real call and uses up no answer.
    if (request == TIOCSERGETLSR && arg != nullptr && pty_shim::isPtySlave(fd)) {
        const int status = nextLineStatus();
        if (status == pty_shim::kFailedRequest) {
            errno = EIO;
            return -1;
        }
        *static_cast<int*>(arg) = status;
        return 0;
    }
    return real(fd, request, arg);
}

}  // namespace

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    return shimIoctl(__real_ioctl, fd, request, arg);
}

#ifdef __USE_TIME_BITS64
// A 32-bit build with 64-bit time_t calls ioctl() by this name.
extern "C" int __real___ioctl_time64(int fd, unsigned long request, ...);
extern "C" int __wrap___ioctl_time64(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    return shimIoctl(__real___ioctl_time64, fd, request, arg);
}
#endif
