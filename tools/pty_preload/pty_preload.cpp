// Preloaded (LD_PRELOAD) into the host build of the tool when it talks to a
// simulated sensor over a pty. UART::write waits until the line-status
// register reports the transmitter empty (TIOCSERGETLSR), and a pty has no
// such register: the request fails there. This library answers that one
// request on a pty slave with TIOCSER_TEMT and passes every other call to the
// C library's ioctl unchanged (also TIOCSERGETLSR on anything but a pty
// slave, so a real serial port keeps its real answer).
#include <dlfcn.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdarg>

#include "tools/pty_shim/PtySlave.h"

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

IoctlFn realIoctl() {
    // Thread-safe one-time lookup of the next definition (the C library's).
    static const IoctlFn next = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    return next;
}

}  // namespace

// Same declaration as the C library's (which is noexcept in C++).
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);

    if (request == TIOCSERGETLSR && pty_shim::isPtySlave(fd)) {
        if (arg == nullptr) {
            errno = EFAULT;
            return -1;
        }
        *static_cast<unsigned int*>(arg) = TIOCSER_TEMT;
        return 0;
    }
    const IoctlFn next = realIoctl();
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd, request, arg);
}
