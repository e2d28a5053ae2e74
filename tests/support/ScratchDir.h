// ScratchDir: a temporary directory (mkdtemp under /tmp) for tests that need
// real files, removed with everything in it when the object goes.
#ifndef TESTS_SUPPORT_SCRATCHDIR_H
#define TESTS_SUPPORT_SCRATCHDIR_H

#include <string>

class ScratchDir {
public:
    // Fails the running test (ADD_FAILURE) when no directory can be made;
    // path() is then empty.
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name.
    std::string file(const std::string& name) const;

    // Writes `bytes` (NULs included) to file(name); false on any error.
    bool write(const std::string& name, const std::string& bytes) const;
    // The whole content of file(name); false when it cannot be read.
    bool read(const std::string& name, std::string& bytes) const;
    // Names in the directory, sorted, without "." and "..".
    std::string listing() const;

private:
    std::string path_;
};

#endif
