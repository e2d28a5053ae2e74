#include "tools/pty_shim/PtyShim.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cstdarg>

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (request == TIOCSERGETLSR && arg != nullptr && pty_shim::isPtySlave(fd)) {
        *static_cast<int*>(arg) = TIOCSER_TEMT;
        return 0;
    }
    return __real_ioctl(fd, request, arg);
}
