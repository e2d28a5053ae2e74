// Shows where the system-control unit, as shipped, sends its requests and
// writes its log: it asks for a reboot and a restart while acting itself as
// the device's system daemon on /var/run/systemd.sock, then prints each
// command that arrived there and each line of /mnt/mtd/log/Reboot.log
// without its time stamp:
//
//   daemon: /factory_setting/reboot.sh &
//   daemon: sh /factory_setting/RestartProgram.sh &
//   log: [Reboot] e2e reboot
//   log: [Restart] e2e restart
//
// Those are camera paths: it runs only inside the end-to-end camera sandbox
// (scenario system_control_paths), which it recognises by the marker file
// the driver leaves at the sandbox's root, and refuses anywhere else.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "technic/system/SystemControl.h"

namespace {

const char kSandboxMarker[] = "/sc_camera_sandbox";
const char kDaemonSocket[] = "/var/run/systemd.sock";
const char kRebootLog[] = "/mnt/mtd/log/Reboot.log";

bool readFully(int fd, void* buffer, std::size_t length) {
    char* p = static_cast<char*>(buffer);
    while (length > 0) {
        const ssize_t n = read(fd, p, length);
        if (n <= 0) {
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Serves up to `requests` connections on listener, each answered with 0,
// and records their commands; gives up after 10 s without a connection.
void serve(int listener, int requests, std::vector<std::string>& commands) {
    for (int i = 0; i < requests; ++i) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) {
            return;
        }
        const int c = accept(listener, nullptr, nullptr);
        if (c < 0) {
            return;
        }
        std::int32_t length = 0;
        std::string command;
        if (readFully(c, &length, sizeof length) && length > 0 && length < 1000) {
            command.resize(static_cast<std::size_t>(length));
            if (readFully(c, &command[0], command.size())) {
                commands.push_back(command);
                const std::int32_t answer = 0;
                (void)!write(c, &answer, sizeof answer);
            }
        }
        close(c);
    }
}

}  // namespace

int main() {
    if (access(kSandboxMarker, F_OK) != 0) {
        std::fprintf(stderr, "system_control_probe: not in the camera sandbox (no %s); refusing\n", kSandboxMarker);
        return 2;
    }
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, kDaemonSocket, sizeof address.sun_path - 1);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0) {
        std::perror("system_control_probe: daemon socket");
        return 2;
    }
    std::vector<std::string> commands;
    std::thread daemon(serve, listener, 2, std::ref(commands));
    rebootSystem("e2e reboot");
    restartProgram("e2e restart");
    daemon.join();
    close(listener);

    for (const std::string& command : commands) {
        std::printf("daemon: %s\n", command.c_str());
    }
    // "YYYY-MM-DD hh:mm:ss," is 20 characters.
    std::ifstream log(kRebootLog);
    std::string line;
    while (std::getline(log, line)) {
        std::printf("log: %s\n", line.size() > 20 ? line.c_str() + 20 : line.c_str());
    }
    return 0;
}
