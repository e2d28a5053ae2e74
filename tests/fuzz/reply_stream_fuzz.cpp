// A byte stream from the sensor, cut into reads, through the judgement of
// each reply. The first byte of each read gives its length (0-25, or one of
// the failure results -1 and 0 for 26-255), the bytes after it its content.
#include "app/SensorProtocol.h"
#include "tests/fuzz/FuzzTarget.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (at < size) {
        const int code = data[at++];
        const int length = code <= 25 ? code : (code % 2 == 0 ? -1 : 0);
        unsigned char reply[32];
        std::memset(reply, 0, sizeof reply);
        const std::size_t have = length > 0 ? static_cast<std::size_t>(length) : 0;
        const std::size_t take = have < size - at ? have : size - at;
        std::memcpy(reply, data + at, take);
        at += take;
        const ReplyVerdict verdict = judgeVersionReply(reply, length);
        FUZZ_CHECK(verdict.accepted == (length == kVersionReplyLength && reply[kReplyEndMark1] == 0xFF &&
                                        reply[kReplyEndMark2] == 0xFF));
        if (verdict.accepted) {
            FUZZ_CHECK(verdict.version == 100 * reply[13] + 10 * reply[14] + reply[15]);
            const std::string last = "version = " + std::to_string(verdict.version) + "\n";
            FUZZ_CHECK(verdict.text.size() >= last.size() &&
                       verdict.text.compare(verdict.text.size() - last.size(), last.size(), last) == 0);
        } else {
            FUZZ_CHECK(verdict.version == 0);
        }
        FUZZ_CHECK(!verdict.text.empty() && verdict.text.back() == '\n');
    }
    return 0;
}
