// FileSteps: the small file operations that both ways of replacing a file
// (AtomicFile's rename, JournaledRewrite's copy and write in place) are
// built from. Internal to those two units.
//
//   std::string target;
//   FileStepResult r = resolveLinks("/hd1/moduleConfig/moduleConfig.xml", target);
//   r.ok();                            // true; target: the file a link leads to
//   syncDirectory(directoryOf(target)).message();   // "" or "dirsync: <why>"
//
// One rule for the whole unit: an out argument is defined only on success.
// Every step asks the fault seam sc_atomic_file_fault (technic/files/AtomicFile.h)
// by its name first; a non-zero answer fails the step with that errno value.
#ifndef TECHNIC_FILESTEPS_H
#define TECHNIC_FILESTEPS_H

#include "technic/files/AtomicFile.h"

#include <sys/stat.h>

#include <cstddef>
#include <string>

// The outcome of a step; the same type as writeFileAtomically's result.
using FileStepResult = AtomicWriteResult;

// Resolves path's links to target and checks it: a file already there must
// be a regular file (step "check": EISDIR for a directory, EINVAL for
// anything else) that the process may write (step "access"). existed tells
// whether it was there; old is its status then. An empty path fails
// "resolve" with ENOENT.
FileStepResult prepareTarget(const std::string& path, std::string& target, struct stat& old, bool& existed);

// A failure of step with the errno value left by the call that failed (EIO
// when the call left none).
FileStepResult failedStep(const char* step);

// 0 when step may go ahead; else the errno value it fails with (the seam).
int stepFault(const char* step);

// "dir" of "dir/name"; "." for a bare name, "/" for "/name".
std::string directoryOf(const std::string& path);
// "name" of "dir/name".
std::string baseOf(const std::string& path);

// Follows symbolic links from path to the file that finally gets the
// content (which need not exist yet). Step "resolve"; ELOOP after 40 links.
FileStepResult resolveLinks(const std::string& path, std::string& target);

// Writes all of text to fd from its current offset, in blocks of at most
// 4096 bytes, each block asking the seam as `step`. EINTR is retried; a
// write() that keeps taking nothing without an error fails with EIO.
FileStepResult writeAll(int fd, const std::string& text, const char* step);

// fsync(fd) as `step`.
FileStepResult syncFile(int fd, const char* step);

// Opens dir and syncs it, as `step`: the entries made, renamed or removed
// in it are on disk afterwards. A file system that cannot sync a directory
// (EINVAL) has nothing to wait for and counts as success.
FileStepResult syncDirectory(const std::string& dir, const char* step = "dirsync");

#endif
