// The serial line's set-up from a dirty line: whatever the boot loader or a
// previous program left on it, after the set-up the line is 115200 8N1 raw
// with VMIN 0 / VTIME 3 s. The line starts with every flag the set-up is
// responsible for at the wrong value; a flag the set-up forgets stays wrong
// and its row fails.
//
// The line is the slave of a pty. A pty holds only 8 bits, no parity bit and
// the receiver on (it refuses other values); a serial driver keeps what it
// is told. This test links with -Wl,--wrap=tcgetattr,--wrap=tcsetattr and
// keeps those bits of the slave as last set (by the test or the code under
// test) beside the pty, so the slave holds a preset 7 bits with parity like
// a UART does.
#include "app/SensorCheck.h"
#include "technic/serial/UART.h"
#include "tests/support/CaseName.h"
#include "tests/support/pty_pair.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

// The control bits the pty driver overrides.
constexpr tcflag_t kKeptBits = CSIZE | PARENB | CREAD;

// The device whose kept bits are emulated (0: none), and the bits.
dev_t g_line = 0;
bool g_haveKept = false;
tcflag_t g_kept = 0;

bool isLine(int fd) {
    struct stat64 st;  // the 64-bit form: a 32-bit build meets large inode numbers
    return g_line != 0 && fstat64(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == g_line;
}

}  // namespace

extern "C" {
int __real_tcgetattr(int fd, struct termios* t);
int __real_tcsetattr(int fd, int action, const struct termios* t);

int __wrap_tcgetattr(int fd, struct termios* t) {
    const int result = __real_tcgetattr(fd, t);
    if (result == 0 && g_haveKept && isLine(fd)) {
        t->c_cflag = (t->c_cflag & ~kKeptBits) | g_kept;
    }
    return result;
}

int __wrap_tcsetattr(int fd, int action, const struct termios* t) {
    if (t == nullptr || !isLine(fd)) {
        return __real_tcsetattr(fd, action, t);
    }
    // The pty is asked only for what it can hold (it refuses the rest with
    // EINVAL); the kept bits are the emulated driver's.
    struct termios forPty = *t;
    forPty.c_cflag = (forPty.c_cflag & ~kKeptBits) | CS8 | CREAD;
    const int result = __real_tcsetattr(fd, action, &forPty);
    if (result == 0) {
        g_kept = t->c_cflag & kKeptBits;
        g_haveKept = true;
    }
    return result;
}
}

namespace {

// One thing the set-up answers for: where it lives, which bits (or which
// control character), and the value it must have afterwards.
enum class Word { Cflag, Iflag, Oflag, Lflag, Cc, Ispeed, Ospeed };

struct Row {
    const char* name;
    Word word;
    unsigned mask;  // bits of the flag word; for Cc the index
    unsigned expected;
};

const char* wordName(Word w) {
    switch (w) {
    case Word::Cflag: return "c_cflag";
    case Word::Iflag: return "c_iflag";
    case Word::Oflag: return "c_oflag";
    case Word::Lflag: return "c_lflag";
    case Word::Cc: return "c_cc";
    case Word::Ispeed: return "input speed";
    case Word::Ospeed: return "output speed";
    }
    return "?";
}

unsigned valueOf(const struct termios& t, const Row& r) {
    switch (r.word) {
    case Word::Cflag: return t.c_cflag & r.mask;
    case Word::Iflag: return t.c_iflag & r.mask;
    case Word::Oflag: return t.c_oflag & r.mask;
    case Word::Lflag: return t.c_lflag & r.mask;
    case Word::Cc: return t.c_cc[r.mask];
    case Word::Ispeed: return cfgetispeed(&t);
    case Word::Ospeed: return cfgetospeed(&t);
    }
    return 0;
}

// What the sensor's line must be after the set-up. Each row is a way the
// sensor's bytes are lost or changed: a second stop bit or a parity bit
// shifts every frame, 7 bits drops the top bit, flow control stalls the
// line, canonical mode holds the reply back until a line end, echo sends
// the reply back to the sensor, signals and CR/NL translation change or eat
// bytes of a binary reply, output processing changes the query's bytes.
// The odd-parity bit (PARODD) has no row: without the parity bit it does
// nothing, and parity "none" switches only the parity bit off.
const Row kRows[] = {
    {"speed in", Word::Ispeed, 0, B115200},
    {"speed out", Word::Ospeed, 0, B115200},
    {"8 data bits", Word::Cflag, CSIZE, CS8},
    {"one stop bit", Word::Cflag, CSTOPB, 0},
    {"no parity bit", Word::Cflag, PARENB, 0},
    {"no hardware flow control", Word::Cflag, CRTSCTS, 0},
    {"modem lines ignored", Word::Cflag, CLOCAL, CLOCAL},
    {"receiver on", Word::Cflag, CREAD, CREAD},
    {"hang up on close", Word::Cflag, HUPCL, HUPCL},
    {"no output flow control", Word::Iflag, IXON, 0},
    {"no input flow control", Word::Iflag, IXOFF, 0},
    {"no restart on any byte", Word::Iflag, IXANY, 0},
    {"CR not turned into NL", Word::Iflag, ICRNL, 0},
    {"NL not turned into CR", Word::Iflag, INLCR, 0},
    {"CR not dropped", Word::Iflag, IGNCR, 0},
    {"eighth bit kept", Word::Iflag, ISTRIP, 0},
    {"no parity check", Word::Iflag, INPCK, 0},
    {"no parity marks", Word::Iflag, PARMRK, 0},
    {"parity errors not ignored by the driver", Word::Iflag, IGNPAR, 0},
    {"break not a signal", Word::Iflag, BRKINT, 0},
    {"break not ignored", Word::Iflag, IGNBRK, 0},
    {"no output processing", Word::Oflag, OPOST, 0},
    {"NL not sent as CR NL", Word::Oflag, ONLCR, 0},
    {"CR not sent as NL", Word::Oflag, OCRNL, 0},
    {"CR sent also in column 0", Word::Oflag, ONOCR, 0},
    {"NL not taken for a carriage return", Word::Oflag, ONLRET, 0},
    {"no upper-casing", Word::Oflag, OLCUC, 0},
    {"not canonical", Word::Lflag, ICANON, 0},
    {"no echo", Word::Lflag, ECHO, 0},
    {"no erase echo", Word::Lflag, ECHOE, 0},
    {"no signals", Word::Lflag, ISIG, 0},
    {"VMIN 0", Word::Cc, VMIN, 0},
    {"VTIME 3 s", Word::Cc, VTIME, 30},
};

// Every row at the wrong value: 9600 7O2 with flow control, cooked, with
// echo, signals and both translations, VMIN 1 / VTIME 0.
void makeDirty(struct termios& t) {
    t.c_cflag &= ~(CSIZE | CLOCAL | CREAD | HUPCL);
    t.c_cflag |= CS7 | CSTOPB | PARENB | PARODD | CRTSCTS;
    t.c_iflag |= IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK | IGNPAR | BRKINT | IGNBRK;
    t.c_oflag |= OPOST | ONLCR | OCRNL | ONOCR | ONLRET | OLCUC;
    t.c_lflag |= ICANON | ECHO | ECHOE | ISIG;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
}

// The two ways the line is set up: what the tool does (SensorCheck), and
// the UART's own open and configure with the same settings. Each sets up
// the line at path, calls check with the port still open, and closes it.
struct LineSetUp {
    const char* name;
    bool (*run)(const std::string& path, void (*check)(int lineFd), int lineFd);
};

void PrintTo(const LineSetUp& s, std::ostream* os) { *os << s.name; }

bool bySensorCheck(const std::string& path, void (*check)(int), int lineFd) {
    SensorCheck sensorCheck(path.c_str());
    if (sensorCheck.initUart() != 1) {
        return false;
    }
    check(lineFd);
    return true;
}

bool byUart(const std::string& path, void (*check)(int), int lineFd) {
    UART uart;
    const bool ok = uart.open(path.c_str()) == 1 &&
                    uart.configure(115200, 8, UART::StopBitsOne, UART::ParityNone) == 1;
    if (ok) {
        check(lineFd);
    }
    uart.close();
    return ok;
}

void expectEveryRow(int lineFd) {
    struct termios t = {};
    ASSERT_EQ(tcgetattr(lineFd, &t), 0);
    for (const Row& r : kRows) {
        EXPECT_EQ(valueOf(t, r), r.expected) << r.name << " (" << wordName(r.word) << ")";
    }
}

class DirtyLine : public ::testing::TestWithParam<LineSetUp> {
protected:
    void SetUp() override {
        ASSERT_NE(pty_.slave(), -1);
        struct stat64 st;
        ASSERT_EQ(fstat64(pty_.slave(), &st), 0);
        g_line = st.st_rdev;
        g_haveKept = false;
    }
    void TearDown() override {
        g_line = 0;
        g_haveKept = false;
    }

    PtyPair pty_;
};

TEST_P(DirtyLine, SetUpMakesEveryFlagRight) {
    struct termios dirty = {};
    ASSERT_EQ(tcgetattr(pty_.slave(), &dirty), 0);
    makeDirty(dirty);
    ASSERT_EQ(tcsetattr(pty_.slave(), TCSANOW, &dirty), 0);
    // Each row starts wrong, or it would prove nothing.
    struct termios before = {};
    ASSERT_EQ(tcgetattr(pty_.slave(), &before), 0);
    for (const Row& r : kRows) {
        ASSERT_NE(valueOf(before, r), r.expected) << r.name << " (" << wordName(r.word) << ") did not take the dirty value";
    }
    ASSERT_NE(before.c_cflag & PARODD, 0u);

    EXPECT_TRUE(GetParam().run(pty_.slavePath(), expectEveryRow, pty_.slave())) << "set-up failed";
}

INSTANTIATE_TEST_SUITE_P(Lines, DirtyLine,
                         ::testing::Values(LineSetUp{"SensorCheck_initUart", bySensorCheck},
                                           LineSetUp{"UART_open_and_configure", byUart}),
                         [](const ::testing::TestParamInfo<LineSetUp>& info) { return std::string(info.param.name); });

}  // namespace
