// The stat seam of a test linked with -Wl,--wrap for the name stat() has in
// this build (SC_STAT_WRAP in tests/CMakeLists.txt: stat, or
// __stat64_time64 in a 32-bit build with 64-bit time_t): every stat of the
// test executable, the code under test's and the test's own, comes to
// wrappedStat, which that test defines.
//
//   int wrappedStat(RealStat realStat, const char* path, struct stat* st) {
//       if (std::strcmp(path, "/dev/null") == 0) { errno = ENOENT; return -1; }
//       return realStat(path, st);
//   }
#ifndef TESTS_SUPPORT_STATWRAP_H
#define TESTS_SUPPORT_STATWRAP_H

#include <sys/stat.h>

// The C library's stat, for the paths the test leaves alone.
using RealStat = int (*)(const char* path, struct stat* st);

// Defined by the test: fills st (or not). Returns what stat returns, errno
// set on -1.
int wrappedStat(RealStat realStat, const char* path, struct stat* st);

#endif
