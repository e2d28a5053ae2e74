// FileLock: an advisory POSIX record lock (fcntl) on an open descriptor that
// excludes other processes while a file is read or written: ReadLock holders
// share the file, a WriteLock holder has it alone. Every user of the
// protocol locks byte 0 (length 1), which stands for the whole file.
//
// Record locks belong to the process: two threads of one process do not
// exclude each other, and closing any descriptor of the file releases the
// process's lock. The lock does not own the descriptor and its destructor
// does not release the lock; the user calls unlock on every path out of its
// work, exceptions included.
//
// Messages go to standard output only while DebugPrintSwitch is on.
#ifndef TECHNIC_FILELOCK_H
#define TECHNIC_FILELOCK_H

#include <fcntl.h>

class FileLock {
public:
    static constexpr int WriteLock = 1;
    static constexpr int ReadLock = 2;

    // Takes no lock. type ReadLock asks for a shared lock; any other value
    // for an exclusive one.
    FileLock(int descriptor, int type);
    // Does nothing.
    ~FileLock();

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Waits until the lock is granted. An interrupting signal prints
    // "lock wait", pauses one second and waits again. Any other failure
    // prints and throws std::runtime_error "FileLock(0x<descriptor>) lock
    // error,errno=<errno>,lock at line <line> of <file> "; the lock is not
    // held then. file and line are the caller's (__FILE__, __LINE__); file
    // must not be null.
    void lock(const char* file, int line);
    // Releases the lock (releasing an unlocked byte is no error). Failure,
    // an interrupting signal included, prints and throws std::runtime_error
    // "FileLock(0x..) unlock error,errno=..,lock at line .. of .. ".
    void unlock(const char* file, int line);

private:
    int descriptor_;
    [[maybe_unused]] int type_;
    struct flock lockRequest_;
    struct flock unlockRequest_;
};

#endif
