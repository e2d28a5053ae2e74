/*
 * Opens a pseudo-terminal pair and moves bytes through its master end. Sending loops until all is
 * written; receiving polls before each read, so silence ends it instead of blocking.
 */
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

PtyPair::PtyPair() {
    signal(SIGHUP, SIG_IGN);
    char name[128] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        master_ = slave_ = -1;
        return;
    }
    slavePath_ = name;
}

PtyPair::~PtyPair() {
    if (slave_ != -1) close(slave_);
    if (master_ != -1) close(master_);
}

void PtyPair::send(const std::vector<std::uint8_t>& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A fatal assertion leaves only this function, so the caller runs on after a failed write.
        ASSERT_GT(n, 0) << "write to pty master: " << std::strerror(errno);
        done += static_cast<std::size_t>(n);
    }
}

std::vector<std::uint8_t> PtyPair::receive(std::size_t want, std::chrono::milliseconds quiet) const {
    std::vector<std::uint8_t> got;
    while (got.size() < want) {
        struct pollfd p = {master_, POLLIN, 0};
        // The quiet time starts anew with each poll, so a slow but steady sender can keep this
        // going longer than quiet.
        const int r = poll(&p, 1, static_cast<int>(quiet.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        std::uint8_t buf[256];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) break;
        // Can exceed want: with want 1, one read may add 256 bytes.
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

void PtyPair::closeMaster() {
    if (master_ != -1) close(master_);
    // Keeps the destructor from closing the same number again.
    master_ = -1;
}
