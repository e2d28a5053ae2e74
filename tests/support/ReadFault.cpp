/*
 * Counts the wrapped fread calls while a scope object is armed and, when the count reaches nth,
 * damages the file or the stream before the real fread runs. The settings live in file-level
 * variables shared by the object and the wrapper.
 */
#include "tests/support/ReadFault.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {
bool g_armed = false;
ReadFault::Kind g_kind = ReadFault::CutShort;
int g_nth = 0;
std::string g_path;
long g_size = 0;
int g_seen = 0;

void breakFile(FILE* stream) {
    if (g_kind == ReadFault::CutShort) {
        if (truncate(g_path.c_str(), g_size) != 0) {
            std::perror("ReadFault: truncate");
        }
        return;
    }
    const int writeOnly = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // dup2 replaces what lies behind the stream's own descriptor number, so the FILE object stays
    // as it was and its next read from the descriptor fails.
    if (writeOnly < 0 || dup2(writeOnly, fileno(stream)) < 0) {
        std::perror("ReadFault: a write-only descriptor in the stream's place");
    }
    if (writeOnly >= 0) {
        close(writeOnly);
    }
}
}  // namespace

ReadFault::ReadFault(Kind kind, int nth, const std::string& path, long size) {
    g_kind = kind;
    g_nth = nth;
    g_path = path;
    g_size = size;
    g_seen = 0;
    g_armed = true;
}

ReadFault::~ReadFault() { g_armed = false; }

int ReadFault::seen() const { return g_seen; }

extern "C" size_t __real_fread(void* buffer, size_t size, size_t count, FILE* stream);
extern "C" size_t __wrap_fread(void* buffer, size_t size, size_t count, FILE* stream) {
    if (g_armed && ++g_seen == g_nth) {
        breakFile(stream);
    }
    return __real_fread(buffer, size, count, stream);
}
