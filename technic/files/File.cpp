/*
 * Wraps a C stream so that a caller can open, read, write, position and close it without handling
 * FILE* errors itself. The open variants turn a mode or a path into a call of fopen or fdopen and
 * keep the result in stream_, which the other non-static methods work on and check for null first.
 * The stream's own end-of-file and error indicators carry state from one call to the next. The
 * line readers work directly on a FILE* and hand out malloc memory.
 */
#include "technic/files/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "technic/text/string_util.h"

namespace {

constexpr std::size_t kPathBufferSize = 1024;

// The stream mode of a set of mode flags, as an index into the tables below;
// -1 when refused.
enum ModeIndex { kRb = 0, kWb, kAb, kRpb, kWpb, kApb, kModeCount };

// Both tables follow the order of ModeIndex, so a new mode needs its entry at the same place in
// all three.
const char* const kModes[kModeCount] = {"rb", "wb", "ab", "r+b", "w+b", "a+b"};
const wchar_t* const kWideModes[kModeCount] = {L"rb", L"wb", L"ab", L"r+b", L"w+b", L"a+b"};

// Each of the three access flags may set chosen only while it is still -1, so a second one refuses
// the mode, and no flag at all leaves -1. For example 0x24 (ReadWrite and Create) gives "a+b",
// 0x64 with Truncate added gives "w+b", and 0x03 is refused.
int mapMode(int mode) {
    int chosen = -1;
    if (mode & File::ModeRead) chosen = kRb;
    if (mode & File::ModeWrite) {
        if (chosen != -1) return -1;
        chosen = (mode & File::ModeTruncate) ? kWb : kAb;
    }
    if (mode & File::ModeReadWrite) {
        if (chosen != -1) return -1;
        if (!(mode & File::ModeCreate)) {
            chosen = kRpb;
        } else {
            chosen = (mode & File::ModeTruncate) ? kWpb : kApb;
        }
    }
    return chosen;
}

// Converts a wide text into a zero-filled buffer of kPathBufferSize bytes.
// False when it does not convert in the current locale or its multibyte form
// with the terminating 0 does not fit.
bool toMultibyte(const wchar_t* text, char (&buffer)[kPathBufferSize]) {
    // wcstombs writes no terminating 0 when the text fills the buffer, so the result may be used
    // as a string only after the length check below.
    std::memset(buffer, 0, sizeof buffer);
    const std::size_t n = std::wcstombs(buffer, text, sizeof buffer);
    if (n == static_cast<std::size_t>(-1)) return false;
    // n == size means the buffer was filled without room for the 0.
    return n < sizeof buffer;
}

}  // namespace

File::File() : stream_(nullptr) {}

File::~File() {
    close();
}

bool File::exists(const char* path) {
    if (path == nullptr) return false;
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

bool File::open(const char* path, int mode) {
    if (path == nullptr) return false;
    const int m = mapMode(mode);
    if (m < 0) return false;
    // This comes after the path and mode checks, so a refused call leaves the held stream usable.
    close();  // a stream still held would otherwise be lost
    stream_ = std::fopen(path, kModes[m]);
    return stream_ != nullptr;
}

bool File::open(const wchar_t* path, int mode) {
    if (path == nullptr) return false;
    const int m = mapMode(mode);
    if (m < 0) return false;
    char mbPath[kPathBufferSize];
    char mbMode[kPathBufferSize];
    // Both conversions go to local buffers before the held stream is closed, so a path that does
    // not convert costs the caller nothing.
    if (!toMultibyte(path, mbPath) || !toMultibyte(kWideModes[m], mbMode)) return false;
    close();  // a stream still held would otherwise be lost
    stream_ = std::fopen(mbPath, mbMode);
    return stream_ != nullptr;
}

bool File::openUtf8(const char* path, int mode) {
    if (path == nullptr) return false;
    std::wstring wide;
    utf8ToWide(path, wide);  // a failure leaves wide empty; the open then fails
    return open(wide.c_str(), mode);
}

// O_NONBLOCK keeps the open from waiting on a FIFO, O_NOCTTY keeps a terminal from becoming the
// controlling one, and O_CLOEXEC keeps the descriptor out of programs started by exec. Once the
// type is known to be regular, O_NONBLOCK is taken off again and the other status flags stay as
// they were.
FILE* File::openRegularStream(const char* path) {
    if (path == nullptr) return nullptr;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE* stream = fdopen(fd, "rb");
    // After a successful fdopen the stream owns the descriptor and fclose closes it; only on
    // failure must it be closed here.
    if (stream == nullptr) ::close(fd);
    return stream;
}

bool File::openRegular(const char* path) {
    if (path == nullptr) return false;
    // With no mode to refuse, the held stream is given up as soon as the path is not null, even if
    // the new file is then rejected.
    close();
    stream_ = openRegularStream(path);
    return stream_ != nullptr;
}

bool File::close() {
    if (stream_ == nullptr) return true;
    const int r = std::fclose(stream_);
    // fclose ends the stream even when it reports an error, so the pointer is dropped in both
    // cases; a second fclose on it would be undefined.
    stream_ = nullptr;
    return r == 0;
}

int File::read(void* buffer, int length) {
    if (buffer == nullptr || stream_ == nullptr) return -1;
    if (length < 0) return -1;  // would be a huge count to fread
    // The end shows up first as a short count and then as 0: a 10-byte file read 8 bytes at a time
    // gives 8, 2 and 0.
    if (std::feof(stream_)) return 0;
    const std::size_t n = std::fread(buffer, 1, static_cast<std::size_t>(length), stream_);
    if (std::ferror(stream_)) return -1;
    return static_cast<int>(n);
}

int File::write(const void* data, int length) {
    if (data == nullptr || stream_ == nullptr || length < 0) return -1;
    const std::size_t n = std::fwrite(data, 1, static_cast<std::size_t>(length), stream_);
    // The indicator may stem from an earlier call on the stream, so -1 does not prove that this
    // write took nothing.
    if (std::ferror(stream_)) return -1;
    return static_cast<int>(n);
}

bool File::flush() {
    if (stream_ == nullptr) return false;
    return std::fflush(stream_) == 0;
}

std::int64_t File::size() {
    if (stream_ == nullptr) return -1;
    struct stat st;
    if (fstat(fileno(stream_), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

long File::tell() {
    if (stream_ == nullptr) return -1;
    return std::ftell(stream_);
}

// The offset is clamped in 64 bits before fseek sees it. In a 100-byte file at position 30, a
// relative move of -50 becomes -30 and lands on 0, while +90 becomes +70 and lands on 100.
bool File::seek(long offset, int origin) {
    if (stream_ == nullptr) return false;
    const std::int64_t total = size();
    std::int64_t off = offset;
    switch (origin) {
        case SEEK_SET:
            if (off < 0) return false;
            if (off > total) off = total;
            break;
        case SEEK_CUR: {
            const std::int64_t current = tell();
            if (current + off < 0) {
                off = -current;
            } else if (current + off > total) {
                off = total - current;
            }
            break;
        }
        case SEEK_END:
            if (off > 0) return false;
            if (-off > total) off = -total;
            break;
        default:
            break;
    }
    // A successful fseek also clears the end-of-file indicator, so read can deliver bytes again
    // after it has returned 0.
    return std::fseek(stream_, static_cast<long>(off), origin) == 0;
}

bool File::truncate(long length) {
    if (stream_ == nullptr) return false;
    return ftruncate(fileno(stream_), static_cast<off_t>(length)) != -1;
}

// The buffer starts at 80 bytes and doubles when full; the 81st character of a line makes it 160.
char* File::readLine(FILE* stream) {
    if (stream == nullptr) return nullptr;
    std::size_t capacity = 80;
    char* line = static_cast<char*>(std::malloc(capacity));
    if (line == nullptr) return nullptr;
    std::size_t count = 0;
    bool endOfLine = false;
    for (;;) {
        if (std::feof(stream)) break;
        const int c = std::fgetc(stream);
        if (c == EOF) break;  // end of file, or a read error handled alike
        if (c == '\n') {
            endOfLine = true;
            break;
        }
        if (count == capacity) {
            char* grown = static_cast<char*>(std::realloc(line, capacity * 2));
            if (grown == nullptr) {
                std::free(line);
                return nullptr;
            }
            line = grown;
            capacity *= 2;
        }
        line[count++] = static_cast<char>(c);
    }
    // Without endOfLine an empty line would look like the end of the file: "a", an empty line and
    // "b" must give three lines.
    if (count == 0 && !endOfLine) {
        std::free(line);
        return nullptr;
    }
    // A line that fills the buffer exactly, such as one of 80 characters, leaves no room for the
    // terminating 0 and needs one more byte.
    if (count == capacity) {
        char* grown = static_cast<char*>(std::realloc(line, capacity + 1));
        if (grown == nullptr) {
            std::free(line);
            return nullptr;
        }
        line = grown;
        capacity += 1;
    }
    line[count] = '\0';
    return line;
}

char** File::readLines() {
    if (stream_ == nullptr) return nullptr;
    if (std::fseek(stream_, 0, SEEK_SET) != 0) return nullptr;
    char** lines = nullptr;
    std::size_t count = 0;
    while (char* line = readLine(stream_)) {
        // The two extra places are for the new line and the closing null pointer, so the array is
        // properly ended after each round.
        char** grown = static_cast<char**>(std::realloc(lines, (count + 2) * sizeof(char*)));
        if (grown == nullptr) {
            // Out of memory: give back everything rather than a cut list.
            std::free(line);
            for (std::size_t i = 0; i < count; ++i) std::free(lines[i]);
            std::free(lines);
            return nullptr;
        }
        lines = grown;
        lines[count++] = line;
        lines[count] = nullptr;
    }
    return lines;
}

FILE* File::handle() const {
    return stream_;
}
