// PtyShim: ioctl() wrapper for programs linked with -Wl,--wrap=ioctl (the
// pty_shim target adds that option to whatever links it).
//
// TIOCSERGETLSR on a pseudo-terminal slave stores TIOCSER_TEMT (transmitter
// empty) in the caller's status word and returns 0; a pty has no line-status
// register and would fail with ENOTTY (a test may script other answers).
// Every other request, and this request on any other descriptor, goes to the
// real ioctl() unchanged.
#ifndef TOOLS_PTY_SHIM_PTYSHIM_H
#define TOOLS_PTY_SHIM_PTYSHIM_H

extern "C" {
int __wrap_ioctl(int fd, unsigned long request, ...);
int __real_ioctl(int fd, unsigned long request, ...);
}

#include "tools/pty_shim/PtySlave.h"

#include <climits>
#include <vector>

namespace pty_shim {
// For tests of the transmitter wait: the next answers to TIOCSERGETLSR on a
// pty slave, one per request, in order: a status word to store, or
// kFailedRequest for a request that fails with EIO. Once they are used up
// the answer is TIOCSER_TEMT again. Replaces answers left from before.
constexpr int kFailedRequest = INT_MIN;
void scriptLineStatus(const std::vector<int>& answers);
// TIOCSERGETLSR requests on pty slaves answered since the last
// scriptLineStatus (or since start).
int lineStatusRequests();
}  // namespace pty_shim

#endif
