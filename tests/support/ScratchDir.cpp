#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// The 64-bit file and directory interfaces throughout: a 32-bit program under qemu
// on a 64-bit host gets directory offsets that do not fit the 32-bit ones
// (readdir fails with EOVERFLOW).
namespace {

// Removes path and everything below it. Each directory first gets its
// owner's rights back: one that a test made read-only or unsearchable could
// not be emptied otherwise.
void removeTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        unlink(path.c_str());
        return;
    }
    chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
    for (const std::string& name : directoryEntries(path)) {
        removeTree(path + "/" + name);
    }
    rmdir(path.c_str());
}

// The whole file into bytes; false (bytes unchanged) when it cannot be read.
bool readWhole(const std::string& path, std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    std::string content;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        content.append(chunk, n);
    }
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (ok) {
        bytes = content;
    }
    return ok;
}

}  // namespace

const char kMissingFile[] = "<missing>";

ScratchDir::ScratchDir() {
    char templ[] = "/tmp/sc-test.XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    path_ = templ;
}

ScratchDir::~ScratchDir() {
    if (path_.empty()) {
        return;
    }
    removeTree(path_);
}

std::string ScratchDir::file(const std::string& name) const { return path_ + "/" + name; }

bool ScratchDir::write(const std::string& name, const std::string& bytes) const {
    return writeFileBytes(file(name), bytes);
}

bool ScratchDir::read(const std::string& name, std::string& bytes) const {
    return readWhole(file(name), bytes);
}

std::vector<std::string> ScratchDir::entries(const std::string& sub) const {
    return directoryEntries(sub.empty() ? path_ : file(sub));
}

std::string ScratchDir::listing() const {
    std::string out;
    for (const std::string& n : entries()) {
        out += (out.empty() ? "" : " ") + n;
    }
    return out;
}

bool writeFileBytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::string readFileBytes(const std::string& path) {
    std::string content;
    return readWhole(path, content) ? content : kMissingFile;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> directoryEntries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return names;
    }
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}
