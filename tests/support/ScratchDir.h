// ScratchDir: the one temporary directory of the tests that need real files.
// Made under /tmp (mkdtemp); at its end everything below it goes, also
// directories and files whose permissions a test took away (the destructor
// gives the owner's rights back first). Beside it, whole-file helpers that
// bypass the code under test.
//
//   ScratchDir dir;
//   ASSERT_TRUE(dir.write("cfg.xml", "<a />"));   // dir.file("cfg.xml")
//   readFileBytes(dir.file("cfg.xml"))            // "<a />"
//   readFileBytes(dir.file("none"))               // kMissingFile
//   dir.entries()                                 // {"cfg.xml"}
//   dir.listing()                                 // "cfg.xml"
#ifndef TESTS_SUPPORT_SCRATCHDIR_H
#define TESTS_SUPPORT_SCRATCHDIR_H

#include <string>
#include <vector>

class ScratchDir {
public:
    // Fails the running test (ADD_FAILURE) when no directory can be made;
    // path() is then empty and nothing is removed at the end.
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name.
    std::string file(const std::string& name) const;

    // Writes `bytes` (NULs included) to file(name); false on any error.
    bool write(const std::string& name, const std::string& bytes) const;
    // The whole content of file(name); false (bytes unchanged) when it
    // cannot be read.
    bool read(const std::string& name, std::string& bytes) const;
    // Names in the directory (or in its subdirectory `sub`), sorted, without
    // "." and "..".
    std::vector<std::string> entries(const std::string& sub = "") const;
    // entries() joined by single blanks.
    std::string listing() const;

private:
    std::string path_;
};

// What readFileBytes gives for a file that cannot be opened.
extern const char kMissingFile[];

// Writes bytes to path (created or emptied); false on any error.
bool writeFileBytes(const std::string& path, const std::string& bytes);
// The whole file at path, or kMissingFile when it cannot be opened.
std::string readFileBytes(const std::string& path);
// True when something (a dangling link included) has this name.
bool fileExists(const std::string& path);
// Names in dir, sorted, without "." and ".."; empty when it cannot be read.
std::vector<std::string> directoryEntries(const std::string& dir);

#endif
