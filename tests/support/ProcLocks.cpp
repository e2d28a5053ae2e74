/*
 * Scans /proc/locks for one line that carries the waiting arrow, the process id and the file's
 * inode number.
 */
#include "tests/support/ProcLocks.h"

#include <sys/stat.h>

#include <fstream>

bool processBlockedOnFile(pid_t pid, const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return false;
    }
    // "1: -> POSIX  ADVISORY  WRITE 1234 08:01:5678 0 0": pid, then
    // major:minor:inode.
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    // The spaces on both sides keep pid 123 from matching inside 1234.
    const std::string who = " " + std::to_string(pid) + " ";
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos &&
            line.find(who) != std::string::npos) {
            return true;
        }
    }
    return false;
}
