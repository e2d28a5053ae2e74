// clock_probe: run on the board after the tool, reads the clock and the
// configuration's time stamp as this build's code reads them, and writes one
// line through the framework's Logger. The board scenario past January 2038
// checks that each of them reads the board's year: a 32-bit time_t wraps
// to 1901 (or the file's time stamp cannot be read at all, EOVERFLOW).
//
//   clock_probe CONFIG LOG
//
// Prints on standard output:
//   time_t BYTES off_t BYTES
//   clock YYYY-MM-DD hh:mm:ss        currentTimeString(2), the Logger's stamp
//   mtime YYYY-MM-DD hh:mm:ss        CONFIG's modification time (UTC), or
//   mtime error TEXT                 when stat fails
//   log LINE                         the line the Logger wrote to LOG
// Exit status 0 when every line could be made, 1 otherwise.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "technic/system/DateTime.h"
#include "technic/system/Logger.h"

namespace {

// "YYYY-MM-DD hh:mm:ss" of t in UTC; "gmtime error" when it cannot be broken down.
std::string utcText(time_t t) {
    struct tm tm = {};
    if (gmtime_r(&t, &tm) == nullptr) {
        return "gmtime error";
    }
    char text[64] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: clock_probe CONFIG LOG\n");
        return 1;
    }
    int status = 0;
    std::printf("time_t %u off_t %u\n", static_cast<unsigned>(sizeof(time_t)),
                static_cast<unsigned>(sizeof(off_t)));
    std::printf("clock %s\n", currentTimeString(2).c_str());

    struct stat st = {};
    if (stat(argv[1], &st) != 0) {
        std::printf("mtime error %s\n", std::strerror(errno));
        status = 1;
    } else {
        std::printf("mtime %s\n", utcText(st.st_mtime).c_str());
    }

    Logger::writeLog(argv[2], "probe", "after the tool", 65536, 1);
    std::ifstream in(argv[2]);
    std::string line;
    if (!std::getline(in, line)) {
        std::printf("log error nothing written to %s\n", argv[2]);
        status = 1;
    } else {
        std::printf("log %s\n", line.c_str());
    }
    return status;
}
