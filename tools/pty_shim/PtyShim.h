// PtyShim: ioctl() wrapper for programs linked with -Wl,--wrap=ioctl (the
// pty_shim target adds that option to whatever links it).
//
// TIOCSERGETLSR on a pseudo-terminal slave stores TIOCSER_TEMT (transmitter
// empty) in the caller's status word and returns 0; a pty has no line-status
// register and would fail with ENOTTY. Every other request, and this request
// on any other descriptor, goes to the real ioctl() unchanged.
#ifndef TOOLS_PTY_SHIM_PTYSHIM_H
#define TOOLS_PTY_SHIM_PTYSHIM_H

extern "C" {
int __wrap_ioctl(int fd, unsigned long request, ...);
int __real_ioctl(int fd, unsigned long request, ...);
}

#include "tools/pty_shim/PtySlave.h"

#endif
