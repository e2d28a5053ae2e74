#include "technic/files/AtomicFile.h"

#include "technic/files/FileSteps.h"
#include "technic/files/JournaledRewrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The letters of a temporary file's 6-character tail.
const char kTemporaryLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTemporaryTail = 6;

// Opens a new, unique file "<dir>/.<base>.tmpXXXXXX" with O_EXCL, so that
// concurrent writers never share one. -1 with errno set on failure.
int createTemporary(const std::string& target, mode_t mode, std::string& name) {
    static std::atomic<std::uint32_t> counter{0};
    const std::string prefix = directoryOf(target) + "/." + baseOf(target) + ".tmp";
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t seed = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^
                             static_cast<std::uint64_t>(now.tv_sec) ^
                             (static_cast<std::uint64_t>(getpid()) << 40) ^
                             (static_cast<std::uint64_t>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ULL);
        std::string candidate = prefix;
        for (std::size_t i = 0; i < kTemporaryTail; ++i) {
            seed ^= seed >> 29;
            seed *= 0xBF58476D1CE4E5B9ULL;
            seed ^= seed >> 32;
            candidate += kTemporaryLetters[seed % (sizeof kTemporaryLetters - 1)];
        }
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            name = candidate;
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

// Everything between creating the new file and renaming it over the target;
// a failure leaves the new file for the caller to remove. fd is closed here
// on every path.
AtomicWriteResult fillTemporary(int fd, const std::string& text, bool targetExisted, const struct stat& old) {
    AtomicWriteResult result = writeAll(fd, text, "write");
    if (result.ok()) {
        result = syncFile(fd, "fsync");
    }
    if (result.ok() && targetExisted) {
        // Owner and group only where the process may; the mode bits must hold.
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        }
        if (const int fault = stepFault("chmod")) {
            result = AtomicWriteResult("chmod", fault);
        } else if (fchmod(fd, old.st_mode & 07777) != 0) {
            result = failedStep("chmod");
        }
    }
    if (close(fd) != 0 && result.ok()) {
        result = failedStep("close");
    }
    return result;
}

}  // namespace

std::string AtomicWriteResult::message() const {
    if (ok()) {
        return "";
    }
    return std::string(step_) + ": " + std::strerror(error_);
}

AtomicWriteResult writeFileAtomically(const std::string& path, const std::string& text) {
    std::string target;
    struct stat old;
    bool targetExisted = false;
    AtomicWriteResult result = prepareTarget(path, target, old, targetExisted);
    if (!result.ok()) {
        return result;
    }
    // On FAT a rename over an existing name is no commit point: the kernel
    // writes the directory and the FAT sectors in no fixed order, and a power
    // cut left the old text's clusters freed and the new one's unnamed.
    if (!renameIsCommitPoint(directoryOf(target))) {
        return rewriteWithCopy(target, text);
    }
    if (const int fault = stepFault("open")) {
        return AtomicWriteResult("open", fault);
    }
    // A new target gets what fopen would give it (0666 less the umask); an
    // existing one gets its own bits back once the text is safely written.
    std::string temporary;
    const int fd = createTemporary(target, targetExisted ? 0600 : 0666, temporary);
    if (fd < 0) {
        return failedStep("open");
    }
    result = fillTemporary(fd, text, targetExisted, old);
    if (result.ok()) {
        if (const int fault = stepFault("rename")) {
            result = AtomicWriteResult("rename", fault);
        } else if (std::rename(temporary.c_str(), target.c_str()) != 0) {
            result = failedStep("rename");
        }
    }
    if (!result.ok()) {
        unlink(temporary.c_str());
        return result;
    }
    return syncDirectory(directoryOf(target));
}

int removeStaleTemporaries(const std::string& path) {
    std::string target;
    if (!resolveLinks(path, target).ok()) {
        return 0;
    }
    const std::string prefix = "." + baseOf(target) + ".tmp";
    // The directory with every link in its path resolved (the directory
    // itself may be reached through one, as /hd1/moduleConfig can be).
    char* const resolved = realpath(directoryOf(target).c_str(), nullptr);
    if (resolved == nullptr) {
        return 0;
    }
    // One descriptor of it lists, checks and removes: by path, the directory
    // could be swapped for another between the check of a name and its
    // removal, and the name would then remove a file there. O_NOFOLLOW: a
    // link put in its place since it was resolved is not followed.
    const int dirFd = open(resolved, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::free(resolved);
    if (dirFd == -1) {
        return 0;
    }
    DIR* listing = fdopendir(dirFd);
    if (listing == nullptr) {
        close(dirFd);
        return 0;
    }
    int removed = 0;
    while (const struct dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        const std::size_t length = std::strlen(name);
        if (length != prefix.size() + kTemporaryTail || prefix.compare(0, prefix.size(), name, prefix.size()) != 0 ||
            std::strspn(name + prefix.size(), kTemporaryLetters) != kTemporaryTail) {
            continue;
        }
        struct stat st;
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            unlinkat(dirFd, name, 0) == 0) {
            ++removed;
        }
    }
    closedir(listing);  // closes dirFd as well
    return removed;
}
