/* dm_log_writes: sets up and tears down device-mapper devices on the board,
 * where there is no dmsetup. With `create`, every write, flush and FUA sent
 * to the device named NAME goes on to DATA and is also recorded, with its
 * data, on LOG, so that the host can rebuild DATA as it stood after each of
 * them. With `linear`, NAME is the stretch of DATA from sector START on,
 * SECTORS long: one of many small disk images laid end to end on one disk.
 *
 *   dm_log_writes create NAME DATA LOG            -> /dev/dm-N (devtmpfs makes it)
 *   dm_log_writes linear NAME DATA START SECTORS  -> /dev/dm-N
 *   dm_log_writes remove NAME                     -> for a log: its last entries
 *                                                    and its header are on LOG
 *
 * Exit status 0 on success; otherwise 1 and one line on standard error naming
 * the failed step. */
#include <errno.h>
#include <fcntl.h>
#include <linux/dm-ioctl.h>
#include <linux/fs.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

/* One ioctl buffer: the header, then (for a table) one target and its
 * parameter text. */
union request {
    struct dm_ioctl io;
    char bytes[16384];
};

static void start(union request *r, const char *name) {
    memset(r, 0, sizeof *r);
    r->io.version[0] = DM_VERSION_MAJOR;
    r->io.version[1] = 0;
    r->io.version[2] = 0;
    r->io.data_size = sizeof *r;
    r->io.data_start = sizeof(struct dm_ioctl);
    snprintf(r->io.name, sizeof r->io.name, "%s", name);
}

static int call(int control, unsigned long what, union request *r, const char *step) {
    if (ioctl(control, what, r) != 0) {
        fprintf(stderr, "dm_log_writes: %s: %s\n", step, strerror(errno));
        return 0;
    }
    return 1;
}

static int sectors_of(const char *device, uint64_t *sectors) {
    int fd = open(device, O_RDONLY);
    uint64_t bytes = 0;
    if (fd < 0 || ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
        fprintf(stderr, "dm_log_writes: size of %s: %s\n", device, strerror(errno));
        if (fd >= 0) close(fd);
        return 0;
    }
    close(fd);
    *sectors = bytes / 512;
    return 1;
}

int main(int argc, char **argv) {
    static union request r;
    const int linear = argc > 1 && strcmp(argv[1], "linear") == 0;
    if (argc < 3 || (strcmp(argv[1], "create") == 0 && argc != 5) || (linear && argc != 6) ||
        (strcmp(argv[1], "remove") == 0 && argc != 3)) {
        fprintf(stderr, "usage: dm_log_writes create NAME DATA LOG | linear NAME DATA START SECTORS | remove NAME\n");
        return 1;
    }
    int control = open("/dev/mapper/control", O_RDWR);
    if (control < 0) {
        fprintf(stderr, "dm_log_writes: open /dev/mapper/control: %s\n", strerror(errno));
        return 1;
    }
    int ok = 1;
    if (strcmp(argv[1], "remove") == 0) {
        start(&r, argv[2]);
        ok = call(control, DM_DEV_REMOVE, &r, "remove");
    } else {
        uint64_t sectors = 0;
        if (linear) {
            sectors = strtoull(argv[5], NULL, 10);
        } else {
            ok = sectors_of(argv[3], &sectors);
        }
        if (ok) {
            start(&r, argv[2]);
            ok = call(control, DM_DEV_CREATE, &r, "create");
        }
        if (ok) {
            start(&r, argv[2]);
            r.io.target_count = 1;
            struct dm_target_spec *t = (struct dm_target_spec *)(r.bytes + sizeof(struct dm_ioctl));
            t->sector_start = 0;
            t->length = sectors;
            snprintf(t->target_type, sizeof t->target_type, linear ? "linear" : "log-writes");
            char *params = (char *)(t + 1);
            snprintf(params, sizeof r.bytes - sizeof(struct dm_ioctl) - sizeof *t, "%s %s", argv[3], argv[4]);
            t->next = 0;
            ok = call(control, DM_TABLE_LOAD, &r, "load table");
        }
        if (ok) {
            start(&r, argv[2]);
            ok = call(control, DM_DEV_SUSPEND, &r, "resume");
        }
        if (ok) printf("dm-%u\n", (unsigned)(r.io.dev & 0xff) | (unsigned)((r.io.dev >> 12) & 0xfff00));
    }
    close(control);
    return ok ? 0 : 1;
}
