// SensorCheck: the application object. It owns the serial line to the
// sensor module for the whole run and asks the module for its version.
//
// Ownership: the one member, a UART, belongs to this object; the destructor
// closes the port (the UART itself does not). Copies are deleted.
//
// Results: operations return int 1 for success and 0 for failure; a version
// written to an out argument is defined only when 1 is returned. All text
// goes to standard output, one line per message (flushed at once, so that it
// interleaves sensibly with the UART's lines on standard error).
#ifndef APP_SENSORCHECK_H
#define APP_SENSORCHECK_H

#include "technic/UART.h"

class SensorCheck {
public:
    // The sensor's serial line on the camera.
    static constexpr const char* kDefaultDevice = "/dev/ttyS0";

    // Constructs the UART for devicePath; no device is touched. The argument
    // exists for tests and tools, which pass a pseudo-terminal: the tool
    // itself always uses the default.
    explicit SensorCheck(const char* devicePath = kDefaultDevice);
    // Closes the port (a no-op when it was never opened).
    ~SensorCheck();

    SensorCheck(const SensorCheck&) = delete;
    SensorCheck& operator=(const SensorCheck&) = delete;

    // Opens the device and sets 115200 baud, 8 data bits, one stop bit, no
    // parity. 1 when all succeeded. On a failed setting the port is closed
    // again; when the open itself failed (device missing, or no terminal)
    // a descriptor that was opened stays open until destruction.
    int initUart();

    // Discards what waits on the line: reads up to 100 bytes within 3 s and
    // drops them. Returns the UART's read result (callers ignore it).
    int clearUartBuffer();

    // Asks the sensor for its version until an acceptable reply arrives
    // (each attempt: drain, send the query, wait up to 3 s for 22 bytes).
    // Stores the version and returns 1; never gives up on an open port. On a
    // port that is not open it returns 0 at once.
    int getSensorVersion(int& version);

private:
    // The line to the sensor.
    UART uart;
};

#endif
