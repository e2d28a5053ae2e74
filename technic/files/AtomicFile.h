// AtomicFile: replaces the whole content of a file so that the file holds
// either its old or its new content, at every moment and after a crash or a
// power cut, never a part of either.
//
//   AtomicWriteResult r = writeFileAtomically("/hd1/moduleConfig/moduleConfig.xml", text);
//   r.ok()         // true: the new content is in place and on disk
//   r.message()    // on failure the step and why, e.g. "rename: No space left on device"
//
// The steps, each named in a failure:
//   resolve   follow symbolic links to the file that gets the content (a
//             link stays a link); a loop or an unreadable link fails
//   check     a file already there must be a regular file (EISDIR for a
//             directory, EINVAL for anything else)
//   access    ... that the process may write (a file it could not open
//             for writing is not replaced either)
//   open      a new file ".<name>.tmp" + 6 letters beside the target, made
//             with O_EXCL (concurrent writers never share one), mode 0666
//             less the umask for a new target
//   write     the text, in blocks of at most 4096 bytes (EIO when write()
//             keeps taking nothing without an error)
//   fsync     the new file's data to disk
//   chmod     the old file's permission bits (owner and group too, where
//             the process may)
//   close     the new file
//   rename    the new file over the target
//   dirsync   the directory's entry to disk
// A failure before the rename leaves the old file untouched and removes the
// new one. A dirsync failure is reported after the rename: the new content
// is in place, only its durability is in doubt.
//
// Where a rename is no commit point (FAT: vfat, msdos, exfat; see
// technic/files/JournaledRewrite.h) the file is replaced the journaled way
// instead: a complete copy first, then the file in place. Its steps and
// failures are JournaledRewrite's; a program that writes there runs
// recoverInterruptedRewrite at its start.
#ifndef TECHNIC_ATOMICFILE_H
#define TECHNIC_ATOMICFILE_H

#include <string>

// The outcome of one replacement: success, or the step that failed and the
// errno value it failed with.
class AtomicWriteResult {
public:
    // Success.
    AtomicWriteResult() = default;
    // A failure of step (a static text, see above) with errno value error.
    AtomicWriteResult(const char* step, int error) : step_(step), error_(error) {}

    bool ok() const { return step_ == nullptr; }
    // The failed step's name; "" on success.
    const char* step() const { return step_ != nullptr ? step_ : ""; }
    // The errno value of the failure; 0 on success.
    int error() const { return error_; }
    // "<step>: <strerror(error)>"; "" on success.
    std::string message() const;

private:
    const char* step_ = nullptr;
    int error_ = 0;
};

// Replaces the content of the file at path by text (created when missing).
// Prints nothing; errno is not part of the contract, the result is.
AtomicWriteResult writeFileAtomically(const std::string& path, const std::string& text);

// Removes the temporary files that an interrupted writeFileAtomically of
// path left beside it (a kill or a power cut between the open and the
// rename): regular files named ".<name>.tmp" + 6 letters or digits in the
// directory of the file that path resolves to. Nothing else is touched, not
// even a link or directory of that name. Returns how many were removed.
// Meant for a program's start, when no other process is replacing the same
// file: a writer's temporary file in flight would be removed too.
int removeStaleTemporaries(const std::string& path);

// The fault seam. Before each of the steps open, write (once per block),
// fsync, chmod, rename and dirsync, writeFileAtomically asks this function;
// a non-zero answer makes the step fail with that errno value. The shipped
// definition (its own object file) always answers 0; a test links with
// -Wl,--wrap=sc_atomic_file_fault and defines __wrap_sc_atomic_file_fault.
extern "C" int sc_atomic_file_fault(const char* step);

#endif
