// KvXmlDocument's file input and output: the loads by path (under the
// document's KvMutex) and from a stream (under a shared FileLock), and the
// saves (under an exclusive one). Apart from the parse from memory
// (XmlDocument.cpp) that every load ends in, because only these touch files
// and take locks, and their failure paths are about releasing both.
#include "technic/xml/XmlDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "technic/base/DebugPrintSwitch.h"
#include "technic/files/File.h"
#include "technic/files/FileLock.h"
#include "technic/memory/TrackedAlloc.h"
#include "technic/xml/NewlineNormalisation.h"
#include "technic/xml/XmlFile.h"

namespace {

struct StreamCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using StreamOwner = std::unique_ptr<FILE, StreamCloser>;

// Runs work while lock is held; the lock is released on every path. When
// work throws, a failing unlock is swallowed: the first failure is the one
// worth reporting.
template <typename Work>
bool runUnderFileLock(FileLock& lock, const char* file, int line, Work work) {
    lock.lock(file, line);
    bool result = false;
    try {
        result = work();
    } catch (...) {
        try {
            lock.unlock(file, line);
        } catch (...) {
        }
        throw;
    }
    lock.unlock(file, line);
    return result;
}

}  // namespace

bool KvXmlDocument::LoadFile(const char* path, TiXmlEncoding encoding) {
    KvMutexGuard guard(mutex_, __FILE__, __LINE__);
    if (path == nullptr) {
        resetForLoad();
        SetError(TIXML_ERROR_OPENING_FILE, 0, 0, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    SetValue(path);
    // Only a regular file: a FIFO would block the open for ever, and a
    // directory "opens" with a nonsense size.
    StreamOwner stream(File::openRegularStream(Value()));
    if (!stream) {
        ClearError();
        SetError(TIXML_ERROR_OPENING_FILE, 0, 0, TIXML_ENCODING_UNKNOWN);
        if (DebugPrintSwitch::instance().isOn()) {
            std::printf("TiXmlFOpen(%s) is NULL\n", Value());
        }
        return false;
    }
    return LoadFile(stream.get(), encoding);
}

bool KvXmlDocument::LoadFile(TiXmlEncoding encoding) {
    // Copied first: LoadFile(path) stores path into the value it points at.
    const std::string path = ValueStr();
    return LoadFile(path.c_str(), encoding);
}

bool KvXmlDocument::LoadFile(FILE* stream, TiXmlEncoding encoding) {
    if (stream == nullptr) {
        ClearError();
        SetError(TIXML_ERROR_OPENING_FILE, 0, 0, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    FileLock lock(fileno(stream), FileLock::ReadLock);
    return runUnderFileLock(lock, __FILE__, __LINE__, [&] { return loadLocked(stream, encoding); });
}

bool KvXmlDocument::loadLocked(FILE* stream, TiXmlEncoding encoding) {
    resetForLoad();
    struct stat st;
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > XmlFile::kMaxFileSize) {
        SetError(TIXML_ERROR_OPENING_FILE, 0, 0, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    long length = 0;
    if (std::fseek(stream, 0, SEEK_END) == 0) {
        length = std::ftell(stream);
    }
    std::fseek(stream, 0, SEEK_SET);
    if (length < 1) {
        SetError(TIXML_ERROR_DOCUMENT_EMPTY, 0, 0, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    std::string normalised;
    normalised.reserve(static_cast<std::size_t>(length) + kXmlParsePadding);
    std::unique_ptr<char[]> buffer(new (__FILE__, __LINE__) char[static_cast<std::size_t>(length) + 1]);
    buffer[0] = '\0';
    if (std::fread(buffer.get(), static_cast<std::size_t>(length), 1, stream) != 1) {
        SetError(TIXML_ERROR_OPENING_FILE, 0, 0, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    buffer[length] = '\0';
    normaliseNewlines(buffer.get(), normalised);
    buffer.reset();
    return parseNormalised(normalised, encoding);
}

bool KvXmlDocument::saveLocked(FILE* stream, bool truncateFirst) const {
    if (truncateFirst) {
        // Only a regular file can be cut: /dev/null, a FIFO or a terminal
        // refuse ftruncate, and they hold nothing to cut.
        struct stat st;
        if (std::fflush(stream) != 0 || fstat(fileno(stream), &st) != 0) {
            return false;
        }
        if (S_ISREG(st.st_mode)) {
            if (ftruncate(fileno(stream), 0) != 0) {
                return false;
            }
            std::rewind(stream);
        }
    }
    if (byteOrderMark_) {
        std::fputs("\xEF\xBB\xBF", stream);
    }
    Print(stream, 0);
    std::fflush(stream);
    return std::ferror(stream) == 0;
}

bool KvXmlDocument::saveWithLock(FILE* stream, bool truncateFirst) const {
    FileLock lock(fileno(stream), FileLock::WriteLock);
    return runUnderFileLock(lock, __FILE__, __LINE__, [&] { return saveLocked(stream, truncateFirst); });
}

bool KvXmlDocument::SaveFile(FILE* stream) const {
    if (stream == nullptr) {
        return false;
    }
    return saveWithLock(stream, false);
}

bool KvXmlDocument::SaveFile(const char* path) const {
    if (path == nullptr) {
        return false;
    }
    // Not opened with "w": that would empty the file before the exclusive
    // lock is held, under the eyes of a reader that holds the shared one.
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    StreamOwner stream(fdopen(fd, "w"));
    if (!stream) {
        close(fd);
        return false;
    }
    bool result = saveWithLock(stream.get(), true);
    if (std::fclose(stream.release()) != 0) {
        result = false;
    }
    return result;
}

bool KvXmlDocument::SaveFile() const {
    return SaveFile(Value());
}
