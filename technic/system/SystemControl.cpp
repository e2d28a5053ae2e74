/*
 * Sends shell command lines to a local daemon over a Unix-domain stream socket, and keeps a
 * process-wide running flag. sy_system opens a fresh connection per call and sends a 32-bit length
 * in the machine's byte order, then the command bytes without a terminator, and reads back a
 * 32-bit answer. Rebooting and restarting both log their reason before sending the request and
 * ignore its result. Neither of them touches the running flag.
 */
#include "technic/system/SystemControl.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "technic/system/Logger.h"

namespace {

constexpr const char* kDaemonSocketPath = "/var/run/systemd.sock";
constexpr const char* kRebootLogPath = "/mnt/mtd/log/Reboot.log";
// A log of 10239 bytes still takes the next line, while one of 10240 is first moved to
// Reboot.log.1.
constexpr unsigned kRebootLogMaxSize = 10240;
constexpr unsigned kRebootLogBackups = 2;
constexpr int kRequestTimeoutSeconds = 30;
constexpr std::int32_t kMaxCommandLength = 999;

std::atomic<bool> systemRunning{true};

void logRebootEvent(const char* tag, const std::string& reason) {
    Logger::writeLog(kRebootLogPath, tag, reason.c_str(), kRebootLogMaxSize, kRebootLogBackups);
}

// Sends all bytes. MSG_NOSIGNAL: a daemon that has gone away gives EPIPE, not
// a SIGPIPE that would end this process.
bool sendAll(int fd, const void* data, std::size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Waits until fd is readable (or at end of stream, or in error) or the time
// is up: 1 ready, 0 time-out, -1 failure with errno set. poll has no limit on
// the descriptor number; waits above INT_MAX ms go in several rounds.
int waitReadable(int fd, int timeoutSeconds) {
    long long remainingMs = static_cast<long long>(timeoutSeconds) * 1000;
    while (true) {
        // For 3,000,000 s the first slice is 2,147,483,647 ms and the second 852,516,353 ms.
        const int slice = remainingMs > INT_MAX ? INT_MAX : static_cast<int>(remainingMs);
        pollfd pfd{};
        pfd.fd = fd;
        pfd.events = POLLIN;
        const int ready = poll(&pfd, 1, slice);
        // poll reports hang-up and error events although only POLLIN is requested, so these count
        // as ready too.
        if (ready != 0) {
            return ready > 0 ? 1 : -1;
        }
        remainingMs -= slice;
        if (remainingMs <= 0) {
            return 0;
        }
    }
}

}  // namespace

bool isSystemRunning() { return systemRunning.load(); }

void setSystemRunningFlag(bool flag, const std::string& reason) {
    std::printf(
        "\n~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~setSystemRunningFlag~~~~~~~~~~~~~~~~~~~~~~~~~~~"
        " Flag=%d Reason=%s\n",
        flag ? 1 : 0, reason.c_str());
    if (!flag) {
        logRebootEvent("SystemStop", reason);
    }
    // Stored after the log attempt, so a thread that sees the flag turn false knows the reason has
    // already been handed to the log.
    systemRunning.store(flag);
}

void rebootSystem(const std::string& reason) {
    logRebootEvent("Reboot", reason);
    sy_system("/factory_setting/reboot.sh &", kRequestTimeoutSeconds);
}

void restartProgram(const std::string& reason) {
    logRebootEvent("Restart", reason);
    sy_system("sh /factory_setting/RestartProgram.sh &", kRequestTimeoutSeconds);
}

int sy_system(const char* command, int timeoutSeconds) {
    const std::size_t fullLength = command != nullptr ? std::strlen(command) : 0;
    if (fullLength == 0) {
        return -9;
    }
    // A longer command is cut, not refused: of 1200 bytes the first 999 go out, and length says
    // 999.
    const std::int32_t length = fullLength > static_cast<std::size_t>(kMaxCommandLength)
                                    ? kMaxCommandLength
                                    : static_cast<std::int32_t>(fullLength);

    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        std::perror("connect_to_local_md");
        return -9;
    }
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the field holds leaves a zero from memset as the
    // terminator.
    std::strncpy(address.sun_path, kDaemonSocketPath, sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect_to_local_md");
        close(fd);
        return -9;
    }

    if (!sendAll(fd, &length, sizeof length) || !sendAll(fd, command, length)) {
        close(fd);
        return -9;
    }
    // The command has already gone out here. A timeout of 0 or less only skips the wait, so -2
    // means that no answer was read, not that nothing was sent.
    if (timeoutSeconds <= 0) {
        close(fd);
        return -2;
    }

    std::int32_t answer = -1;
    const int ready = waitReadable(fd, timeoutSeconds);
    if (ready < 0) {
        std::perror("sy_system select");
        close(fd);
        return -9;
    }
    if (ready == 0) {
        close(fd);
        return -2;
    }
    // The count is not examined: a daemon that closes without answering
    // leaves -1.
    const ssize_t unused = recv(fd, &answer, sizeof answer, 0);
    (void)unused;
    close(fd);
    return answer;
}

// The tolerance is absolute, whatever the size of the operands, and not transitive: 0.00 matches
// 0.04 and 0.04 matches 0.08, but 0.00 does not match 0.08. A NaN operand gives false.
bool isFloatEqual(float a, float b) {
    const float difference = b - a;
    return difference >= -0.05 && difference <= 0.05;
}
