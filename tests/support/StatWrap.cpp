#include "tests/support/StatWrap.h"

// Linked into a test only when it wraps stat (nothing else refers to these).
// A build calls one name for stat(): the plain one, or the one with 64-bit
// times and offsets of a 32-bit build, which the header maps stat() to.
extern "C" {

#if defined(__USE_TIME_BITS64)
int __real___stat64_time64(const char* path, struct stat* st);

int __wrap___stat64_time64(const char* path, struct stat* st) {
    return wrappedStat(__real___stat64_time64, path, st);
}
#elif defined(__USE_FILE_OFFSET64)
#error "64-bit offsets without 64-bit time_t: stat() is stat64 here, which this seam does not wrap"
#else
int __real_stat(const char* path, struct stat* st);

int __wrap_stat(const char* path, struct stat* st) { return wrappedStat(__real_stat, path, st); }
#endif

}  // extern "C"
