/* set_clock: sets the board's system clock before the tool runs, the way a
 * camera's boot sets it from its real-time clock.
 *
 *   set_clock rtc        from /dev/rtc0 (Debian's 32-bit kernels refuse to
 *                        set a clock past January 2038 from the RTC at boot,
 *                        so it is done here, from user space)
 *   set_clock @SECONDS [DIR...]
 *                        to SECONDS after 1970-01-01 00:00 UTC (a board
 *                        without a real-time clock), then every file under
 *                        each DIR stamped with that time (links themselves,
 *                        not followed): the board's busybox has a 32-bit
 *                        time_t, and after a run past 2038 its tar could not
 *                        read the files' times back before 2038
 *
 * Built with 64-bit time whatever the build under test uses: it only
 * prepares the board, and must not fail where the tool is being tested.
 * Exit status 0 on success; otherwise 1 and one line on standard error. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/rtc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#if !defined(__USE_TIME_BITS64) && !defined(__LP64__)
#error "set_clock needs a 64-bit time_t (-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64)"
#endif

static int from_rtc(struct timespec *ts) {
    struct rtc_time rt;
    struct tm tm;
    int fd = open("/dev/rtc0", O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, "set_clock: open /dev/rtc0: %s\n", strerror(errno));
        return 0;
    }
    memset(&rt, 0, sizeof rt);
    if (ioctl(fd, RTC_RD_TIME, &rt) != 0) {
        fprintf(stderr, "set_clock: RTC_RD_TIME: %s\n", strerror(errno));
        close(fd);
        return 0;
    }
    close(fd);
    memset(&tm, 0, sizeof tm);
    tm.tm_sec = rt.tm_sec;
    tm.tm_min = rt.tm_min;
    tm.tm_hour = rt.tm_hour;
    tm.tm_mday = rt.tm_mday;
    tm.tm_mon = rt.tm_mon;
    tm.tm_year = rt.tm_year;
    ts->tv_sec = timegm(&tm);
    ts->tv_nsec = 0;
    return 1;
}

static struct timespec stamp[2];
static int stamp_failed;

static int restamp(const char *path, const struct stat *st, int type, struct FTW *ftw) {
    (void)st;
    (void)type;
    (void)ftw;
    if (utimensat(AT_FDCWD, path, stamp, AT_SYMLINK_NOFOLLOW) != 0) {
        fprintf(stderr, "set_clock: utimensat %s: %s\n", path, strerror(errno));
        stamp_failed = 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    struct timespec ts;
    char *end = NULL;
    int i;
    if (argc < 2 || (argc > 2 && argv[1][0] != '@')) {
        fprintf(stderr, "usage: set_clock rtc | set_clock @SECONDS [DIR...]\n");
        return 1;
    }
    if (strcmp(argv[1], "rtc") == 0) {
        if (!from_rtc(&ts)) {
            return 1;
        }
    } else if (argv[1][0] == '@') {
        errno = 0;
        ts.tv_sec = (time_t)strtoll(argv[1] + 1, &end, 10);
        ts.tv_nsec = 0;
        if (errno != 0 || end == argv[1] + 1 || *end != '\0') {
            fprintf(stderr, "set_clock: not a number of seconds: %s\n", argv[1] + 1);
            return 1;
        }
    } else {
        fprintf(stderr, "set_clock: unknown source %s\n", argv[1]);
        return 1;
    }
    if (clock_settime(CLOCK_REALTIME, &ts) != 0) {
        fprintf(stderr, "set_clock: clock_settime(%lld): %s\n", (long long)ts.tv_sec, strerror(errno));
        return 1;
    }
    stamp[0] = ts;
    stamp[1] = ts;
    for (i = 2; i < argc; ++i) {
        if (nftw(argv[i], restamp, 16, FTW_PHYS) != 0) {
            fprintf(stderr, "set_clock: cannot walk %s: %s\n", argv[i], strerror(errno));
            stamp_failed = 1;
        }
    }
    return stamp_failed;
}
