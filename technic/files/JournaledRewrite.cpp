#include "technic/files/JournaledRewrite.h"

#include "technic/files/FileSteps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// fstatfs's f_type of the FAT family (vfat and msdos share one).
constexpr unsigned long kMsdosMagic = 0x4d44;
constexpr unsigned long kExfatMagic = 0x2011BAB0;

const char kCopyMark[] = ".new-";
constexpr std::size_t kCrcDigits = 8;
// Longer digit runs than this are no length a writer made.
constexpr std::size_t kMaxLengthDigits = 10;

// The parts of a copy's name; parse() fills them from a directory entry.
struct CopyName {
    std::uint64_t length = 0;
    unsigned long crc = 0;

    // Whether name is ".<base>.new-<length>-<crc32>" exactly.
    bool parse(const std::string& base, const char* name) {
        const std::string prefix = "." + base + kCopyMark;
        const std::size_t size = std::strlen(name);
        if (size <= prefix.size() || prefix.compare(0, prefix.size(), name, prefix.size()) != 0) {
            return false;
        }
        const char* p = name + prefix.size();
        const std::size_t digits = std::strspn(p, "0123456789");
        if (digits == 0 || digits > kMaxLengthDigits || p[digits] != '-') {
            return false;
        }
        length = std::strtoull(p, nullptr, 10);
        const char* hex = p + digits + 1;
        if (std::strlen(hex) != kCrcDigits || std::strspn(hex, "0123456789abcdef") != kCrcDigits) {
            return false;
        }
        crc = std::strtoul(hex, nullptr, 16);
        return true;
    }
};

std::string copyNameFor(const std::string& target, const std::string& text) {
    char tail[48];
    std::snprintf(tail, sizeof tail, "%s%llu-%08lx", kCopyMark, static_cast<unsigned long long>(text.size()),
                  textCrc32(text));
    return "." + baseOf(target) + tail;
}

// Reads up to limit bytes of fd into text; false on a read error. Reads to
// the end, never trusting a size the directory entry claims.
bool readUpTo(int fd, std::uint64_t limit, std::string& text) {
    std::string got;
    char block[4096];
    while (got.size() < limit) {
        const std::uint64_t want = limit - got.size() < sizeof block ? limit - got.size() : sizeof block;
        const ssize_t n = read(fd, block, static_cast<std::size_t>(want));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            break;
        }
        got.append(block, static_cast<std::size_t>(n));
    }
    text.swap(got);
    return true;
}

// Whether the copy `name` in dirFd proves itself; its text on success.
bool provenCopy(int dirFd, const char* name, const CopyName& parsed, std::string& text) {
    const int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::string got;
    const bool read = readUpTo(fd, parsed.length, got);
    close(fd);
    if (!read || got.size() != parsed.length || textCrc32(got) != parsed.crc) {
        return false;
    }
    text.swap(got);
    return true;
}

// Whether the file at target holds exactly text (a read error: no).
bool holdsText(const std::string& target, const std::string& text) {
    const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::string got;
    const bool read = readUpTo(fd, static_cast<std::uint64_t>(text.size()) + 1, got);
    close(fd);
    return read && got == text;
}

// Writes the copy and makes it durable, name and all. On failure the copy
// is removed again.
AtomicWriteResult writeCopy(const std::string& copy, const std::string& text) {
    if (const int fault = stepFault("copy-open")) {
        return AtomicWriteResult("copy-open", fault);
    }
    const int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return failedStep("copy-open");
    }
    AtomicWriteResult result = writeAll(fd, text, "copy-write");
    if (result.ok()) {
        result = syncFile(fd, "copy-fsync");
    }
    if (close(fd) != 0 && result.ok()) {
        result = failedStep("copy-close");
    }
    if (result.ok()) {
        result = syncDirectory(directoryOf(copy), "copy-dirsync");
    }
    if (!result.ok()) {
        unlink(copy.c_str());
    }
    return result;
}

// Brings the file at target to text in place. untouched is set when a
// failure left the old text as it was (the copy is then of no use).
AtomicWriteResult writeInPlace(const std::string& target, const std::string& text, bool& untouched) {
    untouched = true;
    if (const int fault = stepFault("open")) {
        return AtomicWriteResult("open", fault);
    }
    // A new file gets what fopen would give it (0666 less the umask).
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return failedStep("open");
    }
    AtomicWriteResult result;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        result = failedStep("open");
    }
    const off_t oldLength = result.ok() ? st.st_size : 0;
    const off_t newLength = static_cast<off_t>(text.size());
    // Growing first takes every cluster the text needs before a byte of the
    // old text is overwritten: a full card fails here, and the old text is
    // cut back to its own length.
    if (result.ok() && newLength > oldLength) {
        if (const int fault = stepFault("grow")) {
            result = AtomicWriteResult("grow", fault);
        } else if (ftruncate(fd, newLength) != 0) {
            result = failedStep("grow");
        }
        if (!result.ok() && ftruncate(fd, oldLength) != 0) {
            untouched = false;  // old text plus zeros: the copy must finish it
        }
    }
    if (result.ok()) {
        untouched = false;
        if (lseek(fd, 0, SEEK_SET) != 0) {
            result = failedStep("write");
        } else {
            result = writeAll(fd, text, "write");
        }
    }
    if (result.ok()) {
        result = syncFile(fd, "fsync");
    }
    // Only now may the old text's tail be freed: the new text is durable.
    if (result.ok() && oldLength > newLength) {
        if (const int fault = stepFault("cut")) {
            result = AtomicWriteResult("cut", fault);
        } else if (ftruncate(fd, newLength) != 0) {
            result = failedStep("cut");
        } else {
            result = syncFile(fd, "fsync");
        }
    }
    if (close(fd) != 0 && result.ok()) {
        result = failedStep("close");
    }
    return result;
}

// Removes the copy (by path) and syncs its directory.
AtomicWriteResult dropCopy(const std::string& copy) {
    if (const int fault = stepFault("remove-copy")) {
        return AtomicWriteResult("remove-copy", fault);
    }
    if (unlink(copy.c_str()) != 0) {
        return failedStep("remove-copy");
    }
    return syncDirectory(directoryOf(copy));
}

}  // namespace

unsigned long textCrc32(const std::string& text) {
    static const std::vector<std::uint32_t> table = [] {
        std::vector<std::uint32_t> t(256);
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : text) {
        crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFFu] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

bool renameIsCommitPoint(const std::string& dir) {
    struct statfs fs;
    if (statfs(dir.c_str(), &fs) != 0) {
        return true;
    }
    const unsigned long type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
    return type != kMsdosMagic && type != kExfatMagic;
}

std::string journalCopyPath(const std::string& target, const std::string& text) {
    return directoryOf(target) + "/" + copyNameFor(target, text);
}

AtomicWriteResult writeFileJournaled(const std::string& path, const std::string& text) {
    std::string target;
    struct stat old;
    bool existed = false;
    const AtomicWriteResult result = prepareTarget(path, target, old, existed);
    return result.ok() ? rewriteWithCopy(target, text) : result;
}

AtomicWriteResult rewriteWithCopy(const std::string& target, const std::string& text) {
    const std::string copy = journalCopyPath(target, text);
    AtomicWriteResult result = writeCopy(copy, text);
    if (!result.ok()) {
        return result;
    }
    bool untouched = true;
    result = writeInPlace(target, text, untouched);
    if (!result.ok()) {
        if (untouched) {
            unlink(copy.c_str());
        }
        return result;
    }
    return dropCopy(copy);
}

RecoveryResult recoverInterruptedRewrite(const std::string& path) {
    RecoveryResult outcome;
    std::string target;
    if (path.empty() || !resolveLinks(path, target).ok()) {
        return outcome;
    }
    const std::string base = baseOf(target);
    const std::string dir = directoryOf(target);
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd == -1) {
        return outcome;
    }
    DIR* listing = fdopendir(dirFd);
    if (listing == nullptr) {
        close(dirFd);
        return outcome;
    }
    // Every copy's name, and the text of the newest one that proves itself
    // (one writer leaves one copy; newest by modification time, should an
    // earlier one have been left by a program that does not recover).
    std::vector<std::string> copies;
    std::string provenName;
    std::string provenText;
    struct timespec provenTime = {0, 0};
    while (const struct dirent* entry = readdir(listing)) {
        CopyName parsed;
        struct stat st;
        if (!parsed.parse(base, entry->d_name) || fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        copies.push_back(entry->d_name);
        std::string text;
        const bool newer = provenName.empty() || st.st_mtim.tv_sec > provenTime.tv_sec ||
                           (st.st_mtim.tv_sec == provenTime.tv_sec && st.st_mtim.tv_nsec > provenTime.tv_nsec);
        if (newer && provenCopy(dirFd, entry->d_name, parsed, text)) {
            provenName = entry->d_name;
            provenText.swap(text);
            provenTime = st.st_mtim;
        }
    }
    if (copies.empty()) {
        closedir(listing);
        return outcome;
    }
    if (!provenName.empty()) {
        outcome.copy = provenName;
        if (!holdsText(target, provenText)) {
            bool untouched = true;
            outcome.failure = writeInPlace(target, provenText, untouched);
            if (!outcome.failure.ok()) {
                outcome.kind = RecoveryResult::Failed;
                closedir(listing);
                return outcome;
            }
        }
    } else {
        outcome.copy = copies.front();
    }
    for (const std::string& name : copies) {
        if (const int fault = stepFault("remove-copy")) {
            outcome.failure = AtomicWriteResult("remove-copy", fault);
        } else if (unlinkat(dirFd, name.c_str(), 0) != 0) {
            outcome.failure = failedStep("remove-copy");
        }
    }
    closedir(listing);  // closes dirFd as well
    if (outcome.failure.ok()) {
        outcome.failure = syncDirectory(dir);
    }
    if (!outcome.failure.ok()) {
        outcome.kind = RecoveryResult::Failed;
    } else {
        outcome.kind = provenName.empty() ? RecoveryResult::Discarded : RecoveryResult::Finished;
    }
    return outcome;
}
