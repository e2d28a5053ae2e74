/*
 * Runs the given function inside a catch-all and turns what it throws into one stderr line,
 * written character by character.
 */
#include "app/GuardedRun.h"

#include <cstdio>
#include <exception>

namespace {

void reportLine(const char* text) {
    std::fputs("sensor_check: ", stderr);
    for (const char* p = text; *p != '\0'; ++p) {
        // Where char is signed, bytes from 0x80 up would otherwise count as below 0x20 and be
        // blanked.
        const unsigned char c = static_cast<unsigned char>(*p);
        std::fputc(c < 0x20 || c == 0x7F ? ' ' : c, stderr);
    }
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

int runGuarded(void (*body)()) {
    try {
        body();
    } catch (const std::exception& e) {
        const char* what = e.what();
        reportLine(what != nullptr ? what : "");
    } catch (...) {
        reportLine("unknown exception");
    }
    return 0;
}
