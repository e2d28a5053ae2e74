/* unsafe_writer: how the module configuration must NOT be rewritten, kept to
 * show that the power-cut check can see a lost file. Two ways, one program
 * each (RENAME_OVER at compile time):
 *
 * - in place (unsafe_writer): the new text (NEW below) is written over
 *   CONFIG: the file is truncated, written, closed; no new file, no fsync,
 *   no rename. A power cut after the truncation reached the disk and before
 *   the text did leaves the file empty or partial.
 * - rename over (unsafe_rename_writer): a new file beside CONFIG, synced,
 *   renamed over CONFIG, the directory synced: safe where a rename is a
 *   commit point (ext4), not on FAT, where the directory and FAT sectors
 *   reach the card in no fixed order and a cut can leave CONFIG's entry on
 *   freed clusters. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#define DIR "/hd1/moduleConfig"
#define CONFIG DIR "/moduleConfig.xml"
#define TEMPORARY DIR "/.moduleConfig.xml.tmpUNSAFE"
#define NEW "/mnt/mtd/code/new.xml"
#define OTHER "/hd1/camera.log"

#ifdef RENAME_OVER
static int rewrite(const char *text, size_t n) {
    int out = open(TEMPORARY, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (out < 0 || write(out, text, n) != (ssize_t)n || fsync(out) != 0 || close(out) != 0) {
        perror(TEMPORARY);
        return 1;
    }
    if (rename(TEMPORARY, CONFIG) != 0) {
        perror("rename");
        return 1;
    }
    int dir = open(DIR, O_RDONLY | O_DIRECTORY);
    if (dir < 0 || fsync(dir) != 0) {
        perror(DIR);
        return 1;
    }
    close(dir);
    return 0;
}
#else
static int rewrite(const char *text, size_t n) {
    int out = open(CONFIG, O_WRONLY | O_TRUNC);
    if (out < 0) {
        perror(CONFIG);
        return 1;
    }
    /* Meanwhile another program on the camera makes its own file durable;
     * its fsync commits the running journal transaction, which holds the
     * truncation. Waiting for ext4's 5 s commit timer instead was not
     * enough: on a quiet machine the truncation was sometimes committed
     * only together with the new text (auto_da_alloc), and no crash state
     * showed the loss that a busy camera cannot rule out. */
    int other = open(OTHER, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (other < 0 || write(other, "log line\n", 9) != 9 || fsync(other) != 0) {
        perror(OTHER);
        return 1;
    }
    close(other);
    if (write(out, text, n) != (ssize_t)n) perror("write");
    close(out);
    return 0;
}
#endif

int main(void) {
    static char text[1 << 16];
    int in = open(NEW, O_RDONLY);
    ssize_t n = in < 0 ? -1 : read(in, text, sizeof text);
    if (n <= 0) {
        perror(NEW);
        return 1;
    }
    close(in);
    return rewrite(text, (size_t)n);
}
