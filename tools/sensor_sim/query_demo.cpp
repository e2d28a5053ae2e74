// query_demo: runs the sensor version query of SensorCheck on a given
// pseudo-terminal (normally the one sensor_sim prints) and prints what the
// tool prints. For demos only; it refuses anything but a pty slave, so that
// the camera's real serial line is never touched from here.
#include "app/SensorCheck.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2 || std::strncmp(argv[1], "/dev/pts/", 9) != 0) {
        std::fprintf(stderr, "usage: query_demo /dev/pts/N\n");
        return 2;
    }
    SensorCheck check(argv[1]);
    if (!check.initUart()) {
        return 1;
    }
    int version = 0;
    if (!check.getSensorVersion(version)) {
        return 1;
    }
    return 0;
}
