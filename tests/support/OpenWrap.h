// The open seam of a test linked with -Wl,--wrap=open -Wl,--wrap=open64
// (sc_add_test(... WRAP open open64)): every open and open64 of the test
// executable, the code under test's and the test's own, comes to
// wrappedOpen, which that test defines. A 32-bit build with 64-bit offsets
// calls open64 where the source says open, so both are wrapped.
#ifndef TESTS_SUPPORT_OPENWRAP_H
#define TESTS_SUPPORT_OPENWRAP_H

#include <sys/types.h>

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
}

// __real_open or __real_open64.
using RealOpen = int (*)(const char* path, int flags, ...);

// Defined by the test: does the open with realOpen (or not). mode is the
// third argument when the flags create a file (O_CREAT), 0 otherwise; pass
// it on only then. Returns what open returns, errno set on -1.
int wrappedOpen(RealOpen realOpen, const char* path, int flags, mode_t mode);

#endif
