/*
 * Supplies the steps for replacing a file: finding and checking the target, writing the text, and
 * syncing the file and its directory. prepareTarget comes first, since it follows the links and
 * yields the path that the later steps need. The steps report through FileStepResult, which
 * carries the step's name and an errno value, and the writing and syncing steps ask the fault seam
 * so that a failure can be forced.
 */
#include "technic/files/FileSteps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

// Must be called before anything else can change errno. The fallback to EIO keeps a failure from
// carrying 0, the value that stands for success.
FileStepResult failedStep(const char* step) { return FileStepResult(step, errno != 0 ? errno : EIO); }

int stepFault(const char* step) { return sc_atomic_file_fault(step); }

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

FileStepResult resolveLinks(const std::string& path, std::string& target) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        // A name that lstat cannot find ends the search as a success, because the target may still
        // have to be created; prepareTarget's own stat judges other errors.
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = current;
            return FileStepResult();
        }
        char link[PATH_MAX];
        // readlink returning 0 sets no errno, so an old value would otherwise be reported as the
        // cause.
        errno = 0;
        const ssize_t n = readlink(current.c_str(), link, sizeof link - 1);
        if (n <= 0) {
            return failedStep("resolve");
        }
        link[n] = '\0';
        if (link[0] == '/') {
            current = link;
        } else {
            // A relative link counts from the directory that holds it: "../c" in /a/b/link becomes
            // /a/b/../c.
            current = directoryOf(current) + "/" + link;
        }
    }
    return FileStepResult("resolve", ELOOP);
}

// A write() that takes no byte and reports no error is tried again this
// many times in a row, then counts as a failure: a device that keeps
// answering 0 made the loop spin for ever.
constexpr int kMaxWritesWithoutProgress = 100;

// A text of 10000 bytes goes out as 4096, 4096 and 1808 if each write takes its whole block. After
// a short write the next block starts at the first byte not taken. An empty text succeeds without
// asking the seam.
FileStepResult writeAll(int fd, const std::string& text, const char* step) {
    const char* p = text.data();
    std::size_t left = text.size();
    int withoutProgress = 0;
    while (left > 0) {
        if (const int fault = stepFault(step)) {
            return FileStepResult(step, fault);
        }
        const std::size_t block = left < 4096 ? left : 4096;
        const ssize_t n = write(fd, p, block);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failedStep(step);
        }
        if (n == 0) {
            if (++withoutProgress >= kMaxWritesWithoutProgress) {
                return FileStepResult(step, EIO);
            }
            continue;
        }
        // Any progress restarts the count, so only 100 empty writes with no byte taken between
        // them fail.
        withoutProgress = 0;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return FileStepResult();
}

FileStepResult syncFile(int fd, const char* step) {
    if (const int fault = stepFault(step)) {
        return FileStepResult(step, fault);
    }
    if (fsync(fd) != 0) {
        return failedStep(step);
    }
    return FileStepResult();
}

FileStepResult syncDirectory(const std::string& dir, const char* step) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return failedStep(step);
    }
    FileStepResult result;
    if (const int fault = stepFault(step)) {
        result = FileStepResult(step, fault);
    } else if (fsync(fd) != 0 && errno != EINVAL) {
        result = failedStep(step);
    }
    // The result already holds its errno value, so close cannot disturb it.
    close(fd);
    return result;
}

FileStepResult prepareTarget(const std::string& path, std::string& target, struct stat& old, bool& existed) {
    if (path.empty()) {
        return FileStepResult("resolve", ENOENT);
    }
    std::string resolved;
    FileStepResult result = resolveLinks(path, resolved);
    if (!result.ok()) {
        return result;
    }
    existed = false;
    if (stat(resolved.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode)) {
            // Only a regular file can be replaced, by a rename or in place.
            return FileStepResult("check", S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
        }
        // Replacing by rename needs only the directory's permission; a file
        // that could not be opened for writing is not written either.
        if (faccessat(AT_FDCWD, resolved.c_str(), W_OK, AT_EACCESS) != 0) {
            return failedStep("access");
        }
        // old describes the target only when this is set; for a missing file stat has filled in
        // nothing.
        existed = true;
    } else if (errno != ENOENT) {
        return failedStep("check");
    }
    // Assigned last, so a failed check leaves the caller's target as it was.
    target = resolved;
    return FileStepResult();
}
