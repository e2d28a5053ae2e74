/* unsafe_writer: how the module configuration must NOT be rewritten, kept to
 * show that the power-cut check can see a lost file. It writes the new text
 * (NEW below) over CONFIG in place: the file is truncated, written, closed;
 * no new file, no fsync, no rename. A power cut after the truncation reached
 * the disk and before the text did leaves the file empty or partial. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#define CONFIG "/hd1/moduleConfig/moduleConfig.xml"
#define NEW "/mnt/mtd/code/new.xml"

int main(void) {
    static char text[1 << 16];
    int in = open(NEW, O_RDONLY);
    ssize_t n = in < 0 ? -1 : read(in, text, sizeof text);
    if (n <= 0) {
        perror(NEW);
        return 1;
    }
    int out = open(CONFIG, O_WRONLY | O_TRUNC);
    if (out < 0) {
        perror(CONFIG);
        return 1;
    }
    /* A writer that composes its text after opening the file: the emptied
     * file is committed to the journal (every 5 s) before the text comes.
     * Without the pause, ext4 (auto_da_alloc) commits the truncation together
     * with the new text of a file this small, and every crash state holds the
     * old or the new file: in-place writes are lost only when a commit falls
     * between the two, which a busy camera cannot rule out. */
    sleep(6);
    if (write(out, text, (size_t)n) != n) perror("write");
    close(out);
    close(in);
    return 0;
}
