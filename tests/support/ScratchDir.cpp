#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The 64-bit directory interfaces throughout: a 32-bit program under qemu
// on a 64-bit host gets directory offsets that do not fit the 32-bit ones
// (readdir fails with EOVERFLOW).
namespace {
int removeEntry(const char* path, const struct stat64*, int, struct FTW*) {
    return ::remove(path);
}
}  // namespace

ScratchDir::ScratchDir() {
    char templ[] = "/tmp/sc-test.XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    path_ = templ;
}

ScratchDir::~ScratchDir() {
    if (!path_.empty()) {
        nftw64(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

std::string ScratchDir::file(const std::string& name) const { return path_ + "/" + name; }

bool ScratchDir::write(const std::string& name, const std::string& bytes) const {
    FILE* f = std::fopen(file(name).c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool ScratchDir::read(const std::string& name, std::string& bytes) const {
    FILE* f = std::fopen(file(name).c_str(), "rb");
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

std::string ScratchDir::listing() const {
    std::vector<std::string> names;
    DIR* dir = opendir(path_.c_str());
    if (dir != nullptr) {
        while (const dirent64* e = readdir64(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) {
        out += (out.empty() ? "" : " ") + n;
    }
    return out;
}
