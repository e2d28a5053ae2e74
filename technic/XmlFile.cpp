#include "technic/XmlFile.h"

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
#include <memory>

#include <tinyxml.h>

#include "technic/File.h"
#include "technic/TrackedAlloc.h"
#include "technic/ValueConvert.h"

namespace {

std::atomic<XmlFile::WriteFaultHook> g_writeFaultHook{nullptr};

// True when the step may go ahead; a refusing hook makes it fail with EIO.
bool stepAllowed(const char* step) {
    const XmlFile::WriteFaultHook hook = g_writeFaultHook.load();
    if (hook != nullptr && !hook(step)) {
        errno = EIO;
        return false;
    }
    return true;
}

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
// (which need not exist yet). false for a loop or an unreadable link.
bool resolveLinks(const std::string& path, std::string& target) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat64 st;
        if (lstat64(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = current;
            return true;
        }
        char link[PATH_MAX];
        const ssize_t n = readlink(current.c_str(), link, sizeof link - 1);
        if (n <= 0) {
            return false;
        }
        link[n] = '\0';
        if (link[0] == '/') {
            current = link;
        } else {
            current = directoryOf(current) + "/" + link;
        }
    }
    errno = ELOOP;
    return false;
}

// Opens a new, unique file "<dir>/.<base>.tmpXXXXXX" with O_EXCL, so that
// concurrent writers never share one.
int createTemporary(const std::string& target, mode_t mode, std::string& name) {
    static std::atomic<std::uint32_t> counter{0};
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string prefix = directoryOf(target) + "/." + baseOf(target) + ".tmp";
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t seed = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^
                             static_cast<std::uint64_t>(now.tv_sec) ^
                             (static_cast<std::uint64_t>(getpid()) << 40) ^
                             (static_cast<std::uint64_t>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ULL);
        std::string candidate = prefix;
        for (int i = 0; i < 6; ++i) {
            seed ^= seed >> 29;
            seed *= 0xBF58476D1CE4E5B9ULL;
            seed ^= seed >> 32;
            candidate += letters[seed % (sizeof letters - 1)];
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

bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        if (!stepAllowed("write")) {
            return false;
        }
        const std::size_t block = left < 4096 ? left : 4096;
        const ssize_t n = write(fd, p, block);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Everything between creating the new file and renaming it over the target;
// false leaves the new file for the caller to remove. fd is closed here.
bool fillTemporary(int fd, const std::string& text, bool targetExisted, const struct stat64& old) {
    bool ok = writeAll(fd, text) && stepAllowed("fsync") && fsync(fd) == 0;
    if (ok && targetExisted) {
        // Owner and group only where the process may; the mode bits must hold.
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        }
        ok = stepAllowed("chmod") && fchmod(fd, old.st_mode & 07777) == 0;
    }
    if (close(fd) != 0) {
        ok = false;
    }
    return ok;
}

bool syncDirectory(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = stepAllowed("dirsync") && (fsync(fd) == 0 || errno == EINVAL);
    close(fd);
    return ok;
}

}  // namespace

XmlFile::XmlFile(TiXmlElement* element, int encoding) : element_(element), encoding_(encoding) {}

bool XmlFile::setAttribute(const std::string& name, const char* value) {
    if (element_ == nullptr || value == nullptr) {
        return false;
    }
    element_->SetAttribute(name.c_str(), value);
    return true;
}

bool XmlFile::setAttribute(const std::string& name, const std::string& value) {
    return setAttribute(name, value.c_str());
}

bool XmlFile::setAttribute(const std::string& name, unsigned long long value) {
    char text[100];
    std::memset(text, 0, sizeof text);
    std::snprintf(text, sizeof text, "%llu", value);
    return setAttribute(name, static_cast<const char*>(text));
}

bool XmlFile::setAttribute(const std::string& name, bool value) {
    std::string text;
    valueToString(value, text);
    return setAttribute(name, text.c_str());
}

bool XmlFile::setAttribute(const std::string& name, double value) {
    std::string text;
    valueToString(value, text);
    return setAttribute(name, text.c_str());
}

bool XmlFile::setAttribute(const std::string& name, int value) {
    if (element_ == nullptr) {
        return false;
    }
    element_->SetAttribute(name.c_str(), value);
    return true;
}

const char* XmlFile::attributeText(const std::string& name) const {
    return element_ != nullptr ? element_->Attribute(name.c_str()) : nullptr;
}

bool XmlFile::getAttribute(const std::string& name, std::string& value) const {
    const char* text = attributeText(name);
    if (text == nullptr) {
        return false;
    }
    value = text;
    return true;
}

bool XmlFile::getAttribute(const std::string& name, unsigned long long& value) const {
    const char* text = attributeText(name);
    if (text == nullptr) {
        return false;
    }
    unsigned long long parsed = 0;
    if (std::sscanf(text, "%llu", &parsed) == 1) {
        value = parsed;
    }
    return true;
}

bool XmlFile::getAttribute(const std::string& name, bool& value) const {
    const char* text = attributeText(name);
    if (text == nullptr) {
        return false;
    }
    stringToValue(std::string(text), value);
    return true;
}

bool XmlFile::getAttribute(const std::string& name, double& value) const {
    const char* text = attributeText(name);
    if (text == nullptr) {
        return false;
    }
    stringToValue(std::string(text), value);
    return true;
}

bool XmlFile::getAttribute(const std::string& name, int& value) const {
    if (element_ == nullptr) {
        return false;
    }
    const char* text = element_->Attribute(name.c_str());
    if (text == nullptr) {
        value = 0;
        return false;
    }
    // long is 64-bit on some hosts: saturate at int's limits as a 32-bit
    // strtol does.
    const long parsed = std::strtol(text, nullptr, 10);
    if (parsed > INT_MAX) {
        value = INT_MAX;
    } else if (parsed < INT_MIN) {
        value = INT_MIN;
    } else {
        value = static_cast<int>(parsed);
    }
    return true;
}

bool XmlFile::readFile(const std::string& path, std::string& text) {
    File file;
    // The path's bytes as they stand, as writeFile passes them: a converted
    // path (UTF-8 to wide to the locale's multibyte form) fails for non-ASCII
    // names in the C locale and for paths beyond the conversion's buffer, so
    // the store could not reopen a file it had written.
    if (!file.open(path.c_str(), File::ModeRead)) {
        return false;
    }
    const std::int64_t size = file.size();
    if (size <= 0 || size > INT_MAX) {
        return false;
    }
    std::unique_ptr<char[]> buffer(new (__FILE__, __LINE__) char[static_cast<std::size_t>(size)]);
    const int n = file.read(buffer.get(), static_cast<int>(size));
    if (n != size) {
        return false;
    }
    text.assign(buffer.get(), static_cast<std::size_t>(size));
    return true;
}

bool XmlFile::writeFile(const std::string& path, const std::string& text) {
    if (path.empty()) {
        return false;
    }
    std::string target;
    if (!resolveLinks(path, target)) {
        return false;
    }
    // The 64-bit form, so that large inode numbers do not fail a 32-bit build.
    struct stat64 old;
    bool targetExisted = false;
    if (stat64(target.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode)) {
            // Only a regular file can be replaced by renaming.
            return false;
        }
        // Replacing by rename needs only the directory's permission; a file
        // that could not be opened for writing is not written either.
        if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            return false;
        }
        targetExisted = true;
    } else if (errno != ENOENT) {
        return false;
    }
    if (!stepAllowed("open")) {
        return false;
    }
    // A new target gets what fopen would give it (0666 less the umask); an
    // existing one gets its own bits back once the text is safely written.
    std::string temporary;
    const int fd = createTemporary(target, targetExisted ? 0600 : 0666, temporary);
    if (fd < 0) {
        return false;
    }
    if (!fillTemporary(fd, text, targetExisted, old) || !stepAllowed("rename") ||
        std::rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return syncDirectory(directoryOf(target));
}

void XmlFile::setWriteFaultHook(WriteFaultHook hook) {
    g_writeFaultHook.store(hook);
}
