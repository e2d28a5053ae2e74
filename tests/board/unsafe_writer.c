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
#define OTHER "/hd1/camera.log"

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
    if (write(out, text, (size_t)n) != n) perror("write");
    close(out);
    close(in);
    return 0;
}
