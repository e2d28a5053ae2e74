#include "app/StandardDescriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Linux's null device, wherever its node is.
constexpr unsigned kNullMajor = 1;
constexpr unsigned kNullMinor = 3;

// True when st is Linux's null device.
bool isNullDevice(const struct stat& st) {
    return S_ISCHR(st.st_mode) && major(st.st_rdev) == kNullMajor && minor(st.st_rdev) == kNullMinor;
}

// /dev/null for reading and writing, or -1 when there is none or the name
// is something else: a plain file there (what `>/dev/null` leaves on a /dev
// without the node) would collect the tool's output on the camera's disk.
// Opening runs the driver of whatever the name leads to (a serial terminal
// raises its modem lines and waits for carrier), so the node is looked at
// first and only the null device is opened; O_NONBLOCK keeps the open from
// waiting should the name be swapped for a terminal in between, and the
// opened descriptor is checked again for that case.
int openNullDevice() {
    struct stat st;
    if (stat("/dev/null", &st) != 0 || !isNullDevice(st)) {
        return -1;
    }
    const int fd = open("/dev/null", O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd == -1) {
        return -1;
    }
    if (fstat(fd, &st) != 0 || !isNullDevice(st)) {
        close(fd);
        return -1;
    }
    // Blocking again, as a standard descriptor is expected to be (a child
    // started with it, or a later dup of it, gets the same flags). The null
    // device reads and writes alike either way, so should clearing the flag
    // fail the descriptor is still the one to use.
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) {
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

// The stand-in when /dev/null cannot be had: the root directory, read-only.
// Every process has a root, so this opens in an initramfs before /dev or
// /proc is mounted and in a chroot alike, and opening a directory starts no
// driver (a device node might be a terminal or the line itself). A
// directory cannot be opened for writing, so a write to it fails with
// EBADF: a progress line is dropped, never delivered anywhere, and there is
// nothing that fills up and blocks. It raises no SIGPIPE either, unlike a
// pipe, whose write end kills the writer once the read end is gone. A read
// fails at once (EISDIR) instead of waiting.
int openPlaceholder() { return open("/", O_RDONLY | O_DIRECTORY | O_NOCTTY); }

}  // namespace

bool fillClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lower ones are open by now, so open() returns fd itself.
        int opened = openNullDevice();
        if (opened == -1) {
            opened = openPlaceholder();
        }
        if (opened == -1) {
            return false;
        }
        if (opened != fd) {
            const bool moved = dup2(opened, fd) == fd;
            close(opened);
            if (!moved) {
                return false;
            }
        }
    }
    return true;
}
