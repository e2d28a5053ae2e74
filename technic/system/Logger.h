// Logger: appends time-stamped, tagged lines to one log file and keeps the
// file's size bounded by rotating it into numbered backup files.
//
// Line layout: "YYYY-MM-DD hh:mm:ss,[tag] text\n", the time stamp being
// currentTimeString(2) taken when write() is called.
//
// Backups are path.1 .. path.<backupCount>, used as a ring: each rotation
// moves the full file to the next number (replacing what was there) and
// starts a fresh file. Nothing stays open between two writes.
//
// A Logger owns its File and its mutex; it is not copied. Write failures are
// never reported to the caller: a line that cannot be written is dropped.
#ifndef TECHNIC_LOGGER_H
#define TECHNIC_LOGGER_H

#include <cstdint>
#include <string>

#include "technic/base/KvPthreadMutex.h"
#include "technic/files/File.h"

class Logger {
public:
    static constexpr std::uint32_t kBoundMagic = 0x99887766u;
    // Backup numbers have at most four digits.
    static constexpr std::uint32_t kMinBackupCount = 1;
    static constexpr std::uint32_t kMaxBackupCount = 9999;

    // Unbound: empty path, counts and index 0, no stream.
    Logger();
    // Destroys the mutex, then closes the stream if one is open (only when a
    // write is cut short by an exception).
    ~Logger();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Binds (or rebinds) the logger to path. The file rotates before the next
    // line once its size is maxSize bytes or more. backupCount is clamped to
    // 1..9999. The backup ring position is kept across rebinding. A null path
    // binds to the empty path, which never opens.
    void init(const char* path, unsigned maxSize, unsigned backupCount);

    // Appends one line; tag and text must not be null. Unbound, the line is
    // printed as "Logger is not inition,<line>" (debug-print switch on) and
    // no file is touched. Serialised per Logger: concurrent calls on one
    // object neither lose nor split lines. Separate Logger objects on one
    // path do not exclude each other.
    void write(const char* tag, const char* text);

    // A temporary Logger: init(path, maxSize, backupCount), write(tag, text).
    // Its ring always starts at 0, so a rotation always goes to path.1.
    static void writeLog(const char* path, const char* tag, const char* text, unsigned maxSize,
                         unsigned backupCount);

private:
    // Lets the tests move the ring position without thousands of rotations.
    friend struct LoggerTestAccess;

    // With the file open and the mutex held: moves a full file aside and
    // reopens a fresh one. False when the size cannot be told or the reopen
    // fails; the file may then be closed.
    bool rotateIfNeeded();

    File file_;
    std::string path_;
    std::uint32_t backupCount_ = 0;
    std::uint32_t maxSize_ = 0;
    std::uint32_t backupIndex_ = 0;
    KvPthreadMutex mutex_;
    std::uint32_t magic_ = 0;
};

#endif
