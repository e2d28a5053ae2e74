#include "tests/support/OpenWrap.h"

#include <fcntl.h>

#include <cstdarg>

// Linked into a test only when it wraps open (nothing else refers to these).
extern "C" {

int __wrap_open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
    va_end(args);
    return wrappedOpen(__real_open, path, flags, mode);
}

int __wrap_open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
    va_end(args);
    return wrappedOpen(__real_open64, path, flags, mode);
}

}  // extern "C"
