// The one test both pty shims (link-time pty_shim, preloaded pty_preload)
// make before they answer the line-status request: is the descriptor a
// pseudo-terminal slave?
#ifndef TOOLS_PTY_SHIM_PTYSLAVE_H
#define TOOLS_PTY_SHIM_PTYSLAVE_H

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace pty_shim {

// True when fd is open on a Unix98 pseudo-terminal slave (/dev/pts/N:
// character devices with the majors 136 to 143).
inline bool isPtySlave(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    const unsigned maj = major(st.st_rdev);
    return maj >= 136 && maj <= 143;
}

}  // namespace pty_shim

#endif
