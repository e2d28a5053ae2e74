#include "technic/text/string_util.h"

#include <iconv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "technic/memory/TrackedAlloc.h"

namespace {

const char* const kUtf8 = "UTF8";
const char* const kWide = "WCHAR_T";

// Owns one iconv descriptor; closes it on every path.
class Converter {
public:
    Converter(const char* toCharset, const char* fromCharset)
        : cd_(iconv_open(toCharset, fromCharset)) {}
    ~Converter() {
        if (valid()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// The one conversion step under all five operations: zero the output, convert
// the whole input in one iconv call (no closing reset, so a stateful target
// gets no final shift sequence). produced receives the output bytes written,
// also when the call fails part way.
int convert(const char* fromCharset, const char* in, std::size_t inBytes, const char* toCharset,
            char* out, std::size_t outCapacity, std::size_t& produced) {
    produced = 0;
    Converter cv(toCharset, fromCharset);
    std::memset(out, 0, outCapacity);
    if (!cv.valid()) return -1;
    char* inPtr = const_cast<char*>(in);  // iconv's interface is not const-correct
    std::size_t inLeft = inBytes;
    char* outPtr = out;
    std::size_t outLeft = outCapacity;
    const std::size_t r = iconv(cv.get(), &inPtr, &inLeft, &outPtr, &outLeft);
    produced = outCapacity - outLeft;
    if (r == static_cast<std::size_t>(-1)) return -1;
    return static_cast<int>(r);
}

// Text of a wide result: the whole characters produced, up to the first 0.
std::wstring wideResult(const wchar_t* buf, std::size_t producedBytes) {
    const std::size_t count = producedBytes / sizeof(wchar_t);
    std::size_t len = 0;
    while (len < count && buf[len] != L'\0') ++len;
    return std::wstring(buf, len);
}

// Text of an 8-bit result: the bytes produced, up to the first 0. The buffer
// may be full to the last byte, so its length is bounded by the count.
std::string narrowResult(const char* buf, std::size_t producedBytes) {
    std::size_t len = 0;
    while (len < producedBytes && buf[len] != '\0') ++len;
    return std::string(buf, len);
}

// 8-bit input to wide output. keepPartial: on failure keep what was produced.
int toWide(const char* fromCharset, const std::string& in, std::wstring& out, bool keepPartial) {
    const std::size_t n = in.size();
    const std::size_t capacity = n + 1;
    std::unique_ptr<wchar_t[]> buf(new (__FILE__, __LINE__) wchar_t[capacity]);
    std::size_t produced = 0;
    const int r = convert(fromCharset, in.data(), n, kWide, reinterpret_cast<char*>(buf.get()),
                          capacity * sizeof(wchar_t), produced);
    if (r >= 0 || keepPartial) {
        out = wideResult(buf.get(), produced);
    } else {
        out.clear();
    }
    return r;
}

// Any input bytes to 8-bit output of 3 * n + 3 bytes (n input characters).
int toNarrow(const char* fromCharset, const char* in, std::size_t inBytes, std::size_t n,
             const char* toCharset, std::string& out) {
    const std::size_t capacity = 3 * n + 3;
    std::unique_ptr<char[]> buf(new (__FILE__, __LINE__) char[capacity]);
    std::size_t produced = 0;
    const int r = convert(fromCharset, in, inBytes, toCharset, buf.get(), capacity, produced);
    if (r >= 0) {
        out = narrowResult(buf.get(), produced);
    } else {
        out.clear();
    }
    return r;
}

}  // namespace

int utf8ToWide(const std::string& in, std::wstring& out) {
    return toWide(kUtf8, in, out, false);
}

int wideToUtf8(const std::wstring& in, std::string& out) {
    return toNarrow(kWide, reinterpret_cast<const char*>(in.data()), in.size() * sizeof(wchar_t),
                    in.size(), kUtf8, out);
}

int charsetToWide(const char* fromCharset, const std::string& in, std::wstring& out) {
    return toWide(fromCharset, in, out, true);
}

int wideToCharset(const char* toCharset, const std::wstring& in, std::string& out) {
    return toNarrow(kWide, reinterpret_cast<const char*>(in.data()), in.size() * sizeof(wchar_t),
                    in.size(), toCharset, out);
}

int convertCharset(const std::string& fromCharset, const std::string& in,
                   const std::string& toCharset, std::string& out) {
    return toNarrow(fromCharset.c_str(), in.data(), in.size(), in.size(), toCharset.c_str(), out);
}

int getProcessId() {
    return static_cast<int>(getpid());
}

int getThreadId() {
    return static_cast<int>(syscall(SYS_gettid));
}
