// File: a thin owner of one C library stream (FILE*).
//
// A File holds one stream, null while no file is open, and closes it in its
// destructor. It adds no buffering of its own. Nothing prints or throws:
// results are bool (true for success), byte counts with -1 for failure, and
// sizes that are -1 when they cannot be told. After a failed open the File
// holds no stream. One thread uses a File at a time; it takes no lock.
//
// Lines returned by readLine and readLines come from malloc and belong to the
// caller, who releases every line and the array with free.
#ifndef TECHNIC_FILE_H
#define TECHNIC_FILE_H

#include <cstdint>
#include <cstdio>

class File {
public:
    // Mode flags, combined by OR. Exactly one of ModeRead, ModeWrite and
    // ModeReadWrite must be set; other bits (0x08, 0x10, 0x80 and above) are
    // ignored.
    //   ModeRead                               "rb"  (Create/Truncate ignored)
    //   ModeWrite | ModeTruncate               "wb"
    //   ModeWrite                              "ab"
    //   ModeReadWrite                          "r+b" (Truncate ignored)
    //   ModeReadWrite | ModeCreate | ModeTruncate  "w+b"
    //   ModeReadWrite | ModeCreate             "a+b"
    static constexpr int ModeRead = 0x01;
    static constexpr int ModeWrite = 0x02;
    static constexpr int ModeReadWrite = 0x04;
    static constexpr int ModeCreate = 0x20;
    static constexpr int ModeTruncate = 0x40;

    File();
    // close().
    ~File();

    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // True when path can be opened for reading ("r"); false for null.
    static bool exists(const char* path);

    // Opens path with the mode's stream mode. False for a null path or a
    // refused mode (the File is then unchanged), and when fopen fails (the
    // File then holds no stream). A stream still held is closed before the
    // new open is tried.
    bool open(const char* path, int mode);
    // As above with a wide path, converted to the current locale's multibyte
    // encoding (wcstombs). A path whose multibyte form, with its terminating
    // 0, does not fit 1024 bytes, or that does not convert in the current
    // locale, is refused with false and the File is unchanged.
    bool open(const wchar_t* path, int mode);
    // Converts a UTF-8 path to wide and opens it as above. A path that is not
    // valid UTF-8 becomes empty, so the open fails.
    bool openUtf8(const char* path, int mode);

    // Opens path for reading ("rb") only when it names a regular file. The
    // open does not block (an ordinary open of a FIFO without a writer waits
    // for ever), the type is checked on the opened descriptor (so no other
    // file can take the name's place after the check), and reads block as
    // usual afterwards. False for a FIFO, device, directory, socket, missing
    // or unreadable file; the File then holds no stream.
    bool openRegular(const char* path);
    // The stream openRegular would hold, for callers that manage their own;
    // null when refused. The caller closes it.
    static FILE* openRegularStream(const char* path);

    // Closes the stream if there is one. The File holds no stream afterwards
    // whatever fclose returned; true without a stream or when fclose gave 0.
    bool close();

    // Reads up to length bytes. Returns the count read (short at end of
    // file), 0 once the end-of-file indicator is set, -1 for a null buffer, a
    // negative length, no stream or a read error. The error indicator is never cleared: after one
    // failed read every later read on the stream also gives -1.
    int read(void* buffer, int length);
    // Writes length bytes. Returns the count written, -1 for null data, a
    // negative length, no stream, or a set error indicator.
    int write(const void* data, int length);
    // False without a stream or when fflush fails.
    bool flush();

    // The file's size as the system reports it (fstat); bytes still in the
    // stream's buffer are not counted. -1 without a stream or when fstat
    // fails.
    std::int64_t size();
    // The current position (ftell); -1 without a stream.
    long tell();
    // Moves within the file; origin 0 start, 1 current position, 2 end.
    // The target is clamped to 0..size(): from the start, a negative offset is
    // refused and one past the end stops at the end; from the current
    // position, both ends clamp; from the end, a positive offset is refused and
    // one before the start stops at the start. Other origins go to fseek
    // unchanged (and fail there). False without a stream, when refused (the
    // position stays) or when fseek fails.
    bool seek(long offset, int origin);
    // Cuts or extends the file to length bytes (ftruncate; the stream's buffer
    // is not flushed first). False without a stream or on failure.
    bool truncate(long length);

    // The next line of stream without its line feed (carriage returns and all
    // other bytes are kept), or null at end of file or for a null stream. An
    // empty line gives an empty text. A final line without a line feed is
    // returned whole.
    static char* readLine(FILE* stream);
    // Every line from the start of the file, in an array ended by a null
    // pointer. Null without a stream, when the seek to the start fails, or
    // when the file holds no line.
    char** readLines();

    // The stream, null without one. It stays owned by the File.
    FILE* handle() const;

private:
    FILE* stream_;
};

#endif
