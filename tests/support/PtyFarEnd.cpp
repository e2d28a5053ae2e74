/*
 * Collects what reaches a pty's master on a background thread until a marker shows that the writer
 * is done. readLoop appends to received_ under the mutex and signals arrived_, on which
 * receivedBeforeMarker waits. A pipe carries the stop request, so the destructor can wake a thread
 * that sits in poll without a time limit.
 */
#include "tests/support/PtyFarEnd.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

const std::vector<std::uint8_t> PtyFarEnd::kMarker = {0x00, 0xEE, 0x11, 0xDD, 0x5A, 0xA5, 0x22, 0xCC};

PtyFarEnd::PtyFarEnd(int master) : master_(master) {
    if (pipe(stopPipe_) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        stopPipe_[0] = stopPipe_[1] = -1;
        // No thread will run to set this, and without it a later wait would last its full ten
        // seconds.
        ended_ = true;
        return;
    }
    thread_ = std::thread([this] { readLoop(); });
}

PtyFarEnd::~PtyFarEnd() {
    if (thread_.joinable()) {
        const char stop = 's';
        while (::write(stopPipe_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    if (stopPipe_[0] != -1) {
        close(stopPipe_[0]);
        close(stopPipe_[1]);
    }
}

void PtyFarEnd::readLoop() {
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The stop is tested first; past this line it was the master that woke poll, so the read
        // does not wait for a stop it cannot see.
        if (fds[1].revents != 0) break;
        std::uint8_t buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        received_.insert(received_.end(), buffer, buffer + n);
        arrived_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    arrived_.notify_all();
}

std::vector<std::uint8_t> PtyFarEnd::receivedBeforeMarker(int slave) {
    std::size_t done = 0;
    // A write may take part of the marker: after 3 of the 8 bytes, the next call sends the
    // remaining 5.
    while (done < kMarker.size()) {
        const ssize_t n = ::write(slave, kMarker.data() + done, kMarker.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ADD_FAILURE() << "marker write to the pty slave: " << std::strerror(errno);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    auto endsWithMarker = [this] {
        return received_.size() >= kMarker.size() &&
               std::equal(kMarker.begin(), kMarker.end(), received_.end() - static_cast<long>(kMarker.size()));
    };
    // The end of input also ends the wait, so the marker is tested once more: the bytes may have
    // stopped short of it.
    if (!arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return ended_ || endsWithMarker(); }) ||
        !endsWithMarker()) {
        ADD_FAILURE() << "the marker did not arrive at the pty's far end (" << received_.size()
                      << " bytes did)";
        return received_;
    }
    return std::vector<std::uint8_t>(received_.begin(), received_.end() - static_cast<long>(kMarker.size()));
}
