#include "technic/AtomicFile.h"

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

// A failure of step with the errno value left by the call that failed.
AtomicWriteResult failed(const char* step) { return AtomicWriteResult(step, errno != 0 ? errno : EIO); }

// 0 when the step may go ahead; else the errno value it fails with.
int faultFor(const char* step) { return sc_atomic_file_fault(step); }

std::string directoryOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links from path to the file that finally gets the content
// (which need not exist yet).
AtomicWriteResult resolveLinks(const std::string& path, std::string& target) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = current;
            return AtomicWriteResult();
        }
        char link[PATH_MAX];
        errno = 0;
        const ssize_t n = readlink(current.c_str(), link, sizeof link - 1);
        if (n <= 0) {
            return failed("resolve");
        }
        link[n] = '\0';
        if (link[0] == '/') {
            current = link;
        } else {
            current = directoryOf(current) + "/" + link;
        }
    }
    return AtomicWriteResult("resolve", ELOOP);
}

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

// A write() that takes no byte and reports no error is tried again this
// many times in a row, then counts as a failure: a device that keeps
// answering 0 made the loop spin for ever.
constexpr int kMaxWritesWithoutProgress = 100;

AtomicWriteResult writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    int withoutProgress = 0;
    while (left > 0) {
        if (const int fault = faultFor("write")) {
            return AtomicWriteResult("write", fault);
        }
        const std::size_t block = left < 4096 ? left : 4096;
        const ssize_t n = write(fd, p, block);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failed("write");
        }
        if (n == 0) {
            if (++withoutProgress >= kMaxWritesWithoutProgress) {
                return AtomicWriteResult("write", EIO);
            }
            continue;
        }
        withoutProgress = 0;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return AtomicWriteResult();
}

// Everything between creating the new file and renaming it over the target;
// a failure leaves the new file for the caller to remove. fd is closed here
// on every path.
AtomicWriteResult fillTemporary(int fd, const std::string& text, bool targetExisted, const struct stat& old) {
    AtomicWriteResult result = writeAll(fd, text);
    if (result.ok()) {
        if (const int fault = faultFor("fsync")) {
            result = AtomicWriteResult("fsync", fault);
        } else if (fsync(fd) != 0) {
            result = failed("fsync");
        }
    }
    if (result.ok() && targetExisted) {
        // Owner and group only where the process may; the mode bits must hold.
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        }
        if (const int fault = faultFor("chmod")) {
            result = AtomicWriteResult("chmod", fault);
        } else if (fchmod(fd, old.st_mode & 07777) != 0) {
            result = failed("chmod");
        }
    }
    if (close(fd) != 0 && result.ok()) {
        result = failed("close");
    }
    return result;
}

AtomicWriteResult syncDirectory(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return failed("dirsync");
    }
    AtomicWriteResult result;
    if (const int fault = faultFor("dirsync")) {
        result = AtomicWriteResult("dirsync", fault);
    } else if (fsync(fd) != 0 && errno != EINVAL) {
        // EINVAL: the file system cannot sync a directory; nothing to wait for.
        result = failed("dirsync");
    }
    close(fd);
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
    if (path.empty()) {
        return AtomicWriteResult("resolve", ENOENT);
    }
    std::string target;
    AtomicWriteResult result = resolveLinks(path, target);
    if (!result.ok()) {
        return result;
    }
    struct stat old;
    bool targetExisted = false;
    if (stat(target.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode)) {
            // Only a regular file can be replaced by renaming.
            return AtomicWriteResult("check", S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
        }
        // Replacing by rename needs only the directory's permission; a file
        // that could not be opened for writing is not written either.
        if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            return failed("access");
        }
        targetExisted = true;
    } else if (errno != ENOENT) {
        return failed("check");
    }
    if (const int fault = faultFor("open")) {
        return AtomicWriteResult("open", fault);
    }
    // A new target gets what fopen would give it (0666 less the umask); an
    // existing one gets its own bits back once the text is safely written.
    std::string temporary;
    const int fd = createTemporary(target, targetExisted ? 0600 : 0666, temporary);
    if (fd < 0) {
        return failed("open");
    }
    result = fillTemporary(fd, text, targetExisted, old);
    if (result.ok()) {
        if (const int fault = faultFor("rename")) {
            result = AtomicWriteResult("rename", fault);
        } else if (std::rename(temporary.c_str(), target.c_str()) != 0) {
            result = failed("rename");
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
