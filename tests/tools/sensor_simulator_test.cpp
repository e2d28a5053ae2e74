// The sensor simulator on its two other lines: a unix socket (the emulated
// board's UART is connected to it) and an existing serial device (a real
// camera through an adapter; here a pty slave stands in for the device).
#include "tools/sensor_sim/SensorSimulator.h"
#include "tools/sensor_sim/SimOptions.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/ScratchDir.h"
#include "tests/support/pty_pair.h"

using sensor_sim::Bytes;
using sensor_sim::Line;
using sensor_sim::Reply;
using sensor_sim::SensorSimulator;

namespace {

const Bytes kQuery(sensor_sim::kVersionQuery.begin(), sensor_sim::kVersionQuery.end());

Bytes frame(int version) {
    const auto f = sensor_sim::replyFrame(version);
    return Bytes(f.begin(), f.end());
}

// A client of the simulator's socket, as qemu's chardev is.
class SocketClient {
public:
    explicit SocketClient(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (fd_ < 0 || connect(fd_, reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr) != 0) {
            ADD_FAILURE() << "connect " << path << ": " << std::strerror(errno);
        }
    }
    ~SocketClient() {
        if (fd_ >= 0) close(fd_);
    }
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    void send(const Bytes& bytes) const { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }

    // What arrives until `want` bytes are there or the line stays quiet.
    Bytes receive(std::size_t want, std::chrono::milliseconds quiet) const {
        Bytes got;
        while (got.size() < want) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
            std::uint8_t buf[256];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

private:
    int fd_ = -1;
};

constexpr std::chrono::milliseconds kReplyWait{3000};
constexpr std::chrono::milliseconds kQuiet{300};

}  // namespace

TEST(SensorSimulatorSocket, AnswersEachConnectionInTurnAndRemovesItsSocket) {
    ScratchDir dir;
    const std::string path = dir.file("sensor.sock");
    {
        SensorSimulator sim(Line::socket(path));
        EXPECT_EQ(sim.kind(), Line::Kind::Socket);
        EXPECT_EQ(sim.slavePath(), path);
        sim.setScript({Reply::ok(105), Reply::shortReply(10, 104)});
        sim.start();
        {
            SocketClient first(path);
            first.send(kQuery);
            EXPECT_EQ(first.receive(22, kReplyWait), frame(105));
        }
        // A board that boots again connects again; the script goes on.
        SocketClient second(path);
        second.send(Bytes(kQuery.begin(), kQuery.begin() + 4));
        second.send(Bytes(kQuery.begin() + 4, kQuery.end()));
        const Bytes short104 = frame(104);
        EXPECT_EQ(second.receive(22, kQuiet), Bytes(short104.begin(), short104.begin() + 10));
        EXPECT_EQ(sim.queriesSeen(), 2);
    }
    EXPECT_EQ(dir.listing(), "");
}

TEST(SensorSimulatorSocket, ReplacesAStaleSocketButNoOtherFile) {
    ScratchDir dir;
    const std::string path = dir.file("sensor.sock");
    { SensorSimulator left(Line::socket(path)); }
    {
        // A socket file left by a killed run (the destructor did not run).
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr), 0);
        close(fd);
    }
    SensorSimulator sim(Line::socket(path));
    sim.start();
    SocketClient client(path);
    client.send(kQuery);
    EXPECT_EQ(client.receive(22, kReplyWait), frame(103));

    ASSERT_TRUE(dir.write("plain", "keep me"));
    EXPECT_THROW(SensorSimulator(Line::socket(dir.file("plain"))), std::runtime_error);
    std::string kept;
    EXPECT_TRUE(dir.read("plain", kept));
    EXPECT_EQ(kept, "keep me");
}

TEST(SensorSimulatorSocket, LeftoverBytesGoOutOnlyWhenTriggeredAndBeforeTheFirstQuery) {
    ScratchDir dir;
    const std::string path = dir.file("sensor.sock");
    SensorSimulator sim(Line::socket(path));
    sim.setLeftover({0xaa, 0x55, 0x01}, 50);
    sim.start();
    SocketClient client(path);
    // Nothing shows the client's set-up on a socket: no trigger, no bytes.
    EXPECT_EQ(client.receive(1, kQuiet), Bytes{});
    sim.triggerLeftover();
    EXPECT_EQ(client.receive(3, kReplyWait), (Bytes{0xaa, 0x55, 0x01}));
    client.send(kQuery);
    EXPECT_EQ(client.receive(22, kReplyWait), frame(103));
    sim.triggerLeftover();
    EXPECT_EQ(client.receive(1, kQuiet), Bytes{});
}

TEST(SensorSimulatorDevice, SetsTheLineTo115200EightNoneOneRawAndAnswers) {
    PtyPair device;
    // Start from a cooked 9600 7O2 line, as a port may be left.
    struct termios before = {};
    ASSERT_EQ(tcgetattr(device.slave(), &before), 0);
    cfsetispeed(&before, B9600);
    cfsetospeed(&before, B9600);
    before.c_cflag = (before.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | PARODD | CSTOPB;
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_iflag |= ICRNL | IXON;
    before.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(tcsetattr(device.slave(), TCSANOW, &before), 0);

    SensorSimulator sim(Line::device(device.slavePath()));
    EXPECT_EQ(sim.kind(), Line::Kind::Device);
    sim.setScript({Reply::ok(106)});
    sim.start();

    // A pty keeps 8 data bits and no parity whatever it is told, so those two
    // are seen only on a real UART (the board's stty check of the tool).
    struct termios t = {};
    ASSERT_EQ(tcgetattr(device.slave(), &t), 0);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | INPCK | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);

    // The camera's side of the wire is the pty master here.
    device.send(kQuery);
    EXPECT_EQ(device.receive(22, kReplyWait), frame(106));
    EXPECT_EQ(sim.queriesSeen(), 1);
}

TEST(SensorSimulatorDevice, RefusesWhatIsNoSerialDevice) {
    ScratchDir dir;
    ASSERT_TRUE(dir.write("file", "x"));
    EXPECT_THROW(SensorSimulator(Line::device(dir.file("file"))), std::runtime_error);
    EXPECT_THROW(SensorSimulator(Line::device(dir.file("missing"))), std::runtime_error);
}

// ---- the command line -----------------------------------------------------

// The pause between the pieces of a reply, from --chunk-delay-ms (up to an
// hour, like every other duration option) or --chunk-gap-us, whichever
// comes last. An hour in microseconds is past what an int holds: the pause
// must come out exact, not wrapped to a negative or short one.
TEST(SensorSimulatorOptions, PauseBetweenPiecesIsExactUpToAnHour) {
    const struct {
        std::vector<std::string> args;
        long long gapUs;
    } cases[] = {
        {{"--chunk-size", "8", "--chunk-delay-ms", "0"}, 0},
        {{"--chunk-size", "8", "--chunk-delay-ms", "5"}, 5000},
        {{"--chunk-size", "8", "--chunk-delay-ms", "2147"}, 2147000},
        {{"--chunk-size", "8", "--chunk-delay-ms", "2147484"}, 2147484000LL},  // the first past an int
        {{"--chunk-size", "8", "--chunk-delay-ms", "3600000"}, 3600000000LL},
        {{"--chunks", "10,5", "--chunk-gap-us", "700"}, 700},
        {{"--chunk-size", "8", "--chunk-gap-us", "3600000"}, 3600000},
        {{"--chunk-size", "8", "--chunk-delay-ms", "3600000", "--chunk-gap-us", "700"}, 700},
        {{"--chunk-size", "8", "--chunk-gap-us", "700", "--chunk-delay-ms", "3000000"}, 3000000000LL},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        sensor_sim::SimOptions options;
        std::string error;
        ASSERT_TRUE(sensor_sim::parseOptions(c.args, options, error)) << error;
        ASSERT_EQ(options.replies.size(), 1u);
        EXPECT_FALSE(options.replies[0].pieces.sizes.empty());
        EXPECT_EQ(static_cast<long long>(options.replies[0].pieces.gap.count()), c.gapUs);
    }
}

TEST(SensorSimulatorOptions, DurationsBeyondAnHourOrBelowZeroAreRefused) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--chunk-delay-ms", "3600001"}, "bad --chunk-delay-ms 3600001"},
        {{"--chunk-delay-ms", "-1"}, "bad --chunk-delay-ms -1"},
        {{"--chunk-delay-ms", "4294968"}, "bad --chunk-delay-ms 4294968"},  // wraps to 704 us in 32 bits
        {{"--chunk-gap-us", "3600001"}, "bad --chunk-gap-us 3600001"},
        {{"--leftover-gap-ms", "3600001"}, "bad --leftover-gap-ms 3600001"},
        {{"--leftover-delay-ms", "3600001"}, "bad --leftover-delay-ms 3600001"},
        {{"--script", "late:3600001"}, "bad --script entry 'late:3600001'"},
        {{"--script", "split:8:3600001"}, "bad --script entry 'split:8:3600001'"},
        {{"--chunk-delay-ms"}, "missing value or unknown option --chunk-delay-ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        sensor_sim::SimOptions options;
        std::string error;
        EXPECT_FALSE(sensor_sim::parseOptions(c.args, options, error));
        EXPECT_EQ(error, c.error);
    }
}
