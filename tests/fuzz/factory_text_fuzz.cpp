// Factory information text to the hardware code.
#include "app/HardwareInfoReader.h"
#include "tests/fuzz/FuzzTarget.h"

#include <cstring>
#include <string>

// Compares hardwareCodeFromText on arbitrary bytes with a plain strstr for the key. Both stop at
// the first NUL, so a key behind one counts as absent.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
    std::string code = "unset";
    const int found = hardwareCodeFromText(text.c_str(), code);
    const char* key = std::strstr(text.c_str(), "HardwareCode=");
    FUZZ_CHECK(found == (key != nullptr ? 1 : 0));
    if (found == 1) {
        FUZZ_CHECK(code.size() <= 6);
        FUZZ_CHECK(code.find('\0') == std::string::npos);
        // 13 is the length of "HardwareCode=", so key + 13 is the first character after it.
        FUZZ_CHECK(code == std::string(key + 13).substr(0, 6));
    } else {
        FUZZ_CHECK(code == "unset");
    }
    return 0;
}
