/*
 * Builds the lock and unlock requests once in the constructor and passes a copy of one to fcntl on
 * each call. Both calls use the waiting form, and a failure goes through one helper that formats
 * the text, prints it if the switch is on, and throws.
 */
#include "technic/files/FileLock.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "technic/base/DebugPrintSwitch.h"

namespace {

// Formats into 256 bytes; a long file name cuts the message at 255
// characters.
[[noreturn]] void fail(const char* format, int descriptor, int error, int line, const char* file) {
    char text[256] = {};
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(descriptor), error, line,
                  file != nullptr ? file : "(null)");
    if (DebugPrintSwitch::instance().isOn()) {
        std::puts(text);
    }
    throw std::runtime_error(text);
}

// The range is counted from the start of the file, so the descriptor's current offset does not
// matter. A length of 0 would mean up to the end of the file, not an empty range.
struct flock makeRequest(short type) {
    struct flock request;
    std::memset(&request, 0, sizeof request);
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 1;
    return request;
}

}  // namespace

FileLock::FileLock(int descriptor, int type)
    : descriptor_(descriptor),
      type_(type),
      lockRequest_(makeRequest(type == ReadLock ? F_RDLCK : F_WRLCK)),
      unlockRequest_(makeRequest(F_UNLCK)) {}

FileLock::~FileLock() = default;

void FileLock::lock(const char* file, int line) {
    for (;;) {
        struct flock request = lockRequest_;
        if (fcntl(descriptor_, F_SETLKW, &request) >= 0) {
            return;
        }
        // errno is saved at once because the printing below may change it.
        const int error = errno;
        if (error != EINTR) {
            fail("FileLock(0x%x) lock error,errno=%d,lock at line %d of %s ", descriptor_, error, line, file);
        }
        if (DebugPrintSwitch::instance().isOn()) {
            std::puts("lock wait");
        }
        sleep(1);
    }
}

void FileLock::unlock(const char* file, int line) {
    struct flock request = unlockRequest_;
    if (fcntl(descriptor_, F_SETLKW, &request) >= 0) {
        return;
    }
    fail("FileLock(0x%x) unlock error,errno=%d,lock at line %d of %s ", descriptor_, errno, line, file);
}
