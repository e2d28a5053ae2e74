#include "technic/serial/UART.h"

#include "technic/base/DebugPrintSwitch.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;
constexpr std::int64_t kHalfSecondNs = kNsPerSecond / 2;

// Nanoseconds on the monotonic clock, which setting the time does not move.
std::int64_t monotonicNs() {
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

struct BaudEntry {
    int rate;
    speed_t speed;
};

const BaudEntry kBaudTable[] = {
    {115200, B115200}, {57600, B57600}, {38400, B38400}, {19200, B19200}, {9600, B9600},
    {4800, B4800},     {2400, B2400},   {1200, B1200},   {300, B300},
};

}  // namespace

UART::UART() = default;

UART::~UART() = default;

void UART::setDevice(const std::string& path) { devicePath_ = path; }

int UART::open(const char* path) {
    // O_NOCTTY: a tool started as a session leader without a terminal
    // would otherwise take the line as its controlling terminal, and a
    // hang-up of the line would kill it with SIGHUP.
    fd_ = ::open(path, O_RDWR | O_NOCTTY);
    if (fd_ == -1) {
        return 0;
    }
    return setRawMode() ? 1 : 0;
}

int UART::open() { return open(devicePath_.c_str()); }

void UART::close() {
    if (fd_ != -1) {
        ::close(fd_);
        fd_ = -1;
    }
}

int UART::setRawMode() {
    struct termios options = {};
    if (tcgetattr(fd_, &options) != 0) {
        perror("getattr error");
        return 0;
    }
    tcflush(fd_, TCIOFLUSH);
    options.c_cflag |= CLOCAL | CREAD | HUPCL;
    options.c_cflag &= ~CRTSCTS;
    options.c_oflag &= ~(OPOST | OLCUC | ONLCR | OCRNL | ONOCR | ONLRET);
    options.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE);
    options.c_cc[VTIME] = 30;
    options.c_cc[VMIN] = 0;
    options.c_iflag = 0;
    tcflush(fd_, TCIOFLUSH);
    if (tcsetattr(fd_, TCSANOW, &options) != 0) {
        perror("setattr error");
        return 0;
    }
    return 1;
}

int UART::setBaudrate(int rate) {
    // Zeroed so that a failed read leaves defined (if useless) settings; the
    // apply below then reports the bad descriptor.
    struct termios options = {};
    tcgetattr(fd_, &options);
    for (const BaudEntry& entry : kBaudTable) {
        if (entry.rate != rate) {
            continue;
        }
        tcflush(fd_, TCIOFLUSH);
        cfsetispeed(&options, entry.speed);
        cfsetospeed(&options, entry.speed);
        tcflush(fd_, TCIOFLUSH);
        if (tcsetattr(fd_, TCSANOW, &options) != 0) {
            perror("tcsetattr fd1");
            return 0;
        }
        tcflush(fd_, TCIOFLUSH);
        break;
    }
    baudRate_ = rate;
    return 1;
}

int UART::setDatabits(int bits) {
    struct termios options = {};
    if (tcgetattr(fd_, &options) != 0) {
        perror("SetupSerial 1");
        return 0;
    }
    options.c_cflag &= ~CSIZE;
    switch (bits) {
    case 5: options.c_cflag |= CS5; break;
    case 6: options.c_cflag |= CS6; break;
    case 7: options.c_cflag |= CS7; break;
    case 8: options.c_cflag |= CS8; break;
    default: return 0;
    }
    tcflush(fd_, TCIFLUSH);
    if (tcsetattr(fd_, TCSANOW, &options) != 0) {
        perror("SetupSerial 3");
        return 0;
    }
    dataBits_ = bits;
    return 1;
}

int UART::setStopbits(int code) {
    struct termios options = {};
    if (tcgetattr(fd_, &options) != 0) {
        perror("SetupSerial 1");
        return 0;
    }
    switch (code) {
    case StopBitsOne: options.c_cflag &= ~CSTOPB; break;
    case StopBitsTwo: options.c_cflag |= CSTOPB; break;
    case 1: return 0;  // refused without a message
    default:
        fprintf(stderr, "Unsupported stop bits(%d)\n", code);
        return 0;
    }
    tcflush(fd_, TCIFLUSH);
    if (tcsetattr(fd_, TCSANOW, &options) != 0) {
        perror("SetupSerial 3");
        return 0;
    }
    stopBits_ = code;
    return 1;
}

int UART::setParity(int code) {
    struct termios options = {};
    if (tcgetattr(fd_, &options) != 0) {
        perror("SetupSerial 1");
        return 0;
    }
    if (static_cast<unsigned>(code) > static_cast<unsigned>(ParityBitOffToo)) {
        fprintf(stderr, "Unsupported parity\n");
        return 0;
    }
    switch (code) {
    case ParityNone:
        options.c_cflag &= ~PARENB;
        options.c_iflag &= ~INPCK;
        break;
    case ParityOdd:
        options.c_cflag |= PARENB | PARODD;
        options.c_iflag |= INPCK | PARMRK;
        options.c_iflag &= ~IGNPAR;
        break;
    case ParityEven:
        options.c_cflag |= PARENB;
        options.c_cflag &= ~PARODD;
        options.c_iflag |= INPCK | PARMRK;
        options.c_iflag &= ~IGNPAR;
        break;
    default:  // ParityBitOff, ParityBitOffToo: input checks as they were
        options.c_cflag &= ~PARENB;
        break;
    }
    tcflush(fd_, TCIFLUSH);
    if (tcsetattr(fd_, TCSANOW, &options) != 0) {
        perror("SetupSerial 3");
        return 0;
    }
    parity_ = code;
    return 1;
}

int UART::configure(int rate, int bits, int stopCode, int parityCode) {
    if (!setBaudrate(rate)) return 0;
    if (!setDatabits(bits)) return 0;
    if (!setStopbits(stopCode)) return 0;
    if (!setParity(parityCode)) return 0;
    return 1;
}

int UART::read(void* buf, int len, int timeoutSec) {
    // select() on a descriptor outside the set's range is undefined.
    if (fd_ < 0 || fd_ >= FD_SETSIZE) {
        return -1;
    }
    if (len <= 0) {
        return 0;
    }
    // One deadline for the whole receive, on the monotonic clock, set once:
    // each wait gets what is left of it. Counting on select() to leave the
    // unspent time in its record missed the time spent in read() (and in
    // signal handlers), and a wait restarted after a signal would have
    // started a fresh budget.
    const bool limited = timeoutSec >= 0;
    const std::int64_t budgetNs =
        timeoutSec == 0 ? kHalfSecondNs : static_cast<std::int64_t>(timeoutSec) * kNsPerSecond;
    const std::int64_t deadline = limited ? monotonicNs() + budgetNs : 0;

    unsigned char* bytes = static_cast<unsigned char*>(buf);
    int received = 0;
    // As many passes as the budget allows: a UART driver hands a reply over
    // as its FIFO fills, not in one piece. The 8250 driver's receive trigger
    // is 8 bytes, so a 22-byte reply at 115200 baud comes as 8 + 8 + 6 (the
    // last with the character time-out); with at most two reads that reply
    // was cut to 16 bytes on every attempt, and the query never ended.
    for (;;) {
        struct timeval wait = {};
        struct timeval* waitPtr = nullptr;
        if (limited) {
            // A spent budget ends the receive even while bytes keep coming
            // (a babbling line would otherwise be read until the buffer is
            // full).
            const std::int64_t left = deadline - monotonicNs();
            if (left <= 0) {
                return received;
            }
            const std::int64_t leftUs = (left + 999) / 1000;  // never 0 while time is left
            wait.tv_sec = static_cast<time_t>(leftUs / 1000000);
            wait.tv_usec = static_cast<suseconds_t>(leftUs % 1000000);
            waitPtr = &wait;
        }
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(fd_, &ready);
        const int sel = select(fd_ + 1, &ready, nullptr, nullptr, waitPtr);
        if (sel < 0) {
            // A signal (a timer of the caller's, say) is no failure of the
            // line: wait again for what is left.
            if (errno == EINTR) {
                continue;
            }
            return sel;
        }
        if (sel == 0) {
            return received;
        }
        const ssize_t n = ::read(fd_, bytes + received, static_cast<size_t>(len - received));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return static_cast<int>(n);
        }
        if (n == 0) {
            return received;
        }
        received += static_cast<int>(n);
        if (timeoutSec == 0 || received >= len) {
            return received;
        }
    }
}

int UART::write(const void* data, int len) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    int written = 0;
    while (written < len) {
        const ssize_t n = ::write(fd_, bytes + written, static_cast<size_t>(len - written));
        if (n <= 0) {
            break;
        }
        written += static_cast<int>(n);
    }
    fsync(fd_);
    for (;;) {
        int status = -1;
        if (ioctl(fd_, TIOCSERGETLSR, &status) < 0) {
            return -1;
        }
        if (status == TIOCSER_TEMT) {
            return written;
        }
        usleep(1000);
    }
}

int UART::printAttributes() {
    struct termios options = {};
    tcgetattr(fd_, &options);
    if (!DebugPrintSwitch::instance().isOn()) {
        return 0;
    }
    return printf("getattr,c_iflag=0x%x,c_oflag=0x%x,c_cflag=0x%x,c_lflag=0x%x\n",
                  static_cast<unsigned>(options.c_iflag), static_cast<unsigned>(options.c_oflag),
                  static_cast<unsigned>(options.c_cflag), static_cast<unsigned>(options.c_lflag));
}
