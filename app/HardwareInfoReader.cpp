#include "app/HardwareInfoReader.h"

#include "technic/files/File.h"
#include "technic/memory/TrackedAlloc.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {
const char kKey[] = "HardwareCode=";
const std::size_t kKeyLength = sizeof(kKey) - 1;
const std::size_t kCodeLength = 6;
}  // namespace

int readHardwareInfo(const std::string& path, std::string& code) {
    File file;
    if (!file.openRegular(path.c_str())) {
        return 0;
    }
    const std::int64_t size = file.size();
    if (size < 0 || size > kMaxFactoryFileSize) {
        file.close();
        return 0;
    }
    const int length = static_cast<int>(size);
    // Zero-filled, one byte longer than the file: whatever a short read
    // leaves stays zero and the text always ends.
    std::unique_ptr<char[]> buffer;
    try {
        buffer.reset(new (__FILE__, __LINE__) char[length + 1]());
    } catch (const std::bad_alloc&) {
        return 0;  // no memory for it: as unreadable
    }
    file.read(buffer.get(), length);
    file.close();
    return hardwareCodeFromText(buffer.get(), code);
}

int hardwareCodeFromText(const char* text, std::string& code) {
    const char* found = std::strstr(text, kKey);
    if (found == nullptr) {
        return 0;
    }
    code.assign(found + kKeyLength, strnlen(found + kKeyLength, kCodeLength));
    return 1;
}
