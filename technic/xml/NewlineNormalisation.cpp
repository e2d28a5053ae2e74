// The newline normalisation that every load of a KvXmlDocument applies; its
// own unit since it touches only the text, never the document.
#include "technic/xml/NewlineNormalisation.h"

#include <cstring>

void normaliseNewlines(const char* text, std::string& out) {
    out.clear();
    if (text == nullptr) {
        return;
    }
    // Runs without a CR are appended whole.
    const char* p = text;
    for (;;) {
        const std::size_t run = std::strcspn(p, "\r");
        out.append(p, run);
        p += run;
        if (*p == '\0') {
            return;
        }
        out += '\n';
        ++p;
        if (*p == '\n') {
            ++p;
        }
    }
}

void normaliseNewlinesInPlace(std::string& text) {
    char* const begin = &text[0];
    const char* const end = begin + text.size();
    // Most files have no CR at all: then nothing moves.
    const char* in = static_cast<const char*>(std::memchr(begin, '\r', text.size()));
    if (in == nullptr) {
        return;
    }
    char* out = begin + (in - begin);
    while (in < end) {
        if (*in == '\r') {
            *out++ = '\n';
            ++in;
            if (in < end && *in == '\n') {
                ++in;
            }
            continue;
        }
        const char* next = static_cast<const char*>(std::memchr(in, '\r', end - in));
        if (next == nullptr) {
            next = end;
        }
        std::memmove(out, in, next - in);
        out += next - in;
        in = next;
    }
    text.resize(out - begin);
}
