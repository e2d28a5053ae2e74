// UART: one serial device on Linux, in raw mode, with termios settings, a
// time-limited read and a write that returns once the transmitter is empty.
//
// Ownership: the object holds at most one descriptor. The owner must call
// close(); the destructor leaves an open descriptor open (callers rely on
// closing it themselves, and a copy would share it, so copies are deleted).
//
// Results: the set-up operations return 1 for success and 0 for failure and
// never throw; after a failure the object stays usable and the descriptor is
// not closed. Errors go to standard error, system errors in perror form
// ("text: description"). Nothing here takes a lock: one thread per object.
//
//   UART uart;
//   uart.open("/dev/ttyS0");                       // 1; raw mode, VTIME 3 s
//   uart.configure(115200, 8, UART::StopBitsOne, UART::ParityNone);   // 1
//   uart.write(query, 11);                         // 11, once the transmitter is empty
//   uart.read(reply, 22, 3);                       // 22, or fewer when 3 s ran out first
//   uart.close();                                  // the owner closes; ~UART does not
#ifndef TECHNIC_UART_H
#define TECHNIC_UART_H

#include <string>

class UART {
public:
    // Closed; rate 9600, 7 data bits, stop-bit code 0, parity code 0 recorded.
    // No device is touched.
    UART();
    // Does not close the descriptor (see the class comment).
    virtual ~UART();

    UART(const UART&) = delete;
    UART& operator=(const UART&) = delete;

    // Stores the path used by open() without argument.
    void setDevice(const std::string& path);

    // Opens path read-write (no O_NONBLOCK, no O_NOCTTY) and applies raw mode:
    // 1 on success. 0 when the open failed (fd stays -1, no message) or raw
    // mode failed (the descriptor stays open: the caller closes it). Opening
    // an open object overwrites the descriptor without closing the old one.
    int open(const char* path);
    // open() with the stored device path.
    int open();
    // Closes the descriptor if one is open; a second call does nothing.
    void close();

    // Sets the line speed for one of 115200, 57600, 38400, 19200, 9600, 4800,
    // 2400, 1200 or 300. A rate outside that list changes nothing on the line
    // and still returns 1 (recorded as the rate). 0 when applying failed.
    int setBaudrate(int rate);
    // 5 to 8 bits; any other value returns 0 without a message.
    int setDatabits(int bits);
    // Stop-bit codes. 1 is refused silently, any other code with a message.
    static constexpr int StopBitsOne = 0;
    static constexpr int StopBitsTwo = 2;
    int setStopbits(int code);
    // Parity codes. The last two only switch the parity bit off and leave
    // the input flags untouched; any other code is refused with a message.
    static constexpr int ParityNone = 0;
    static constexpr int ParityOdd = 1;
    static constexpr int ParityEven = 2;
    static constexpr int ParityBitOff = 3;
    static constexpr int ParityBitOffToo = 4;
    int setParity(int code);
    // The four settings in that order; stops at the first failure (0).
    int configure(int rate, int bits, int stopCode, int parityCode);

    // Reads at most len bytes into buf within timeoutSec seconds (negative:
    // no limit; 0: one pass of half a second). Waits and reads in passes
    // until len bytes are in, the time is up, the line reports end of input
    // or a wait or read fails, so the bytes may come in any number of
    // pieces. The time is one deadline on the monotonic clock for the whole
    // call, set at its start: time spent reading counts, and once it has
    // passed the call ends even while bytes keep coming. A signal that
    // interrupts a wait or a read (EINTR) does not end it: it waits again
    // until the deadline. Returns the count (short: the rest did not come in
    // time, or end of input; 0 when nothing came), or a negative system
    // result, in which case bytes already received are not reported.
    // Returns 0 at once when len <= 0 and -1 at once when the port is closed
    // or its descriptor cannot be waited on (>= FD_SETSIZE). buf must hold
    // len bytes.
    int read(void* buf, int len, int timeoutSec);
    // Writes len bytes, then waits (polling once a millisecond, without a
    // limit) until the transmitter is empty. Returns the count that went out,
    // which is short when a write failed, or -1 when the line status cannot
    // be read (a closed port, a device without a line-status register).
    int write(const void* data, int len);

    // Prints the four termios flag words on standard output while the
    // debug-print switch is on; returns printf's result, or 0.
    int printAttributes();

    // Observers (for the owner and for tests); they touch no device.
    bool isOpen() const { return fd_ != -1; }
    int getFd() const { return fd_; }
    const std::string& getDevice() const { return devicePath_; }
    int getBaudrate() const { return baudRate_; }
    int getDatabits() const { return dataBits_; }
    int getStopbits() const { return stopBits_; }
    int getParity() const { return parity_; }

private:
    // Raw mode with VTIME 3 s / VMIN 0; applied by open() only.
    int setRawMode();

    std::string devicePath_;
    int baudRate_ = 9600;
    int dataBits_ = 7;
    int stopBits_ = 0;
    int parity_ = 0;
    int fd_ = -1;
};

#endif
