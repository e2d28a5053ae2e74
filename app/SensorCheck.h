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

#include "technic/serial/UART.h"

#include <string>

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
    // a descriptor that was opened stays open until destruction. A second
    // call first closes the port of the first and counts as not ready until
    // its own set-up has succeeded.
    int initUart();

    // Discards what waits on the line: reads up to 100 bytes within 3 s and
    // drops them. Returns the UART's read result (callers ignore it).
    int clearUartBuffer();

    // Asks the sensor for its version until an acceptable reply arrives
    // (each attempt: drain, send the query, wait up to 3 s for 22 bytes; a
    // failed attempt takes at least 3 s, however fast the line fails).
    // Stores the version and returns 1; never gives up on a line that
    // initUart set up. Without one (port not open, or its set-up failed) it
    // returns 0 at once.
    int getSensorVersion(int& version);

    // --- The check flow and its lookups. They print nothing beyond what is
    // said below, and work on the camera's files unless told otherwise.

    // The files the check reads and (for an older sensor) rewrites.
    struct CheckFiles {
        std::string factoryInfo;   // holds "HardwareCode="
        std::string moduleConfig;  // the module configuration
    };
    // The camera's: /mnt/mtd/code/factory_setting/machineinfo.ini and
    // /hd1/moduleConfig/moduleConfig.xml. The check works on these unless
    // checkSensor(files) named others.
    static CheckFiles cameraFiles();

    // The 6 characters after the first "HardwareCode=" in the factory
    // information file (fewer where the text ends sooner). 1 when found;
    // 0 (code unchanged) for a missing file or no key.
    int getHardwareInfo(std::string& code);

    // The sensor type for a camera model and hardware code: the moduleId of
    // the last listed module with an id from 1 to 99, or 0. Always 1.
    int getSensorType(const std::string& modelCode, const std::string& hardwareCode, int& type);

    // Describes the first VRD5200 module entry as the older revision (type
    // 24, its serial parameters) and writes the configuration back. 1 when
    // written; 0 when the file could not be read, has no "Module" node, or
    // the write failed (the old file then stays whole).
    int updateModuleConfig();

    // The whole check on the camera's files: getHardwareInfo, getSensorType,
    // and for type 16 getSensorVersion and, for version 105 or lower,
    // updateModuleConfig. Prints "getHardwareInfo error" when there is no hardware code
    // and "new version sensor" (no line end) for a newer sensor. 1 when the
    // check ended normally, whatever it found; 0 without a hardware code,
    // without an open line for a type 16 sensor, or when the rewrite failed.
    int checkSensor();
    // The same on other files (tests use scratch files); the lookups and the
    // rewrite keep working on them afterwards.
    int checkSensor(const CheckFiles& files);

private:
    // The line to the sensor.
    UART uart_;
    // True once initUart has set the line up completely. A device that
    // opened but refused raw mode stays open (uart_.isOpen()), yet is no
    // usable line: the query would spin on failed sends for ever.
    bool lineReady_ = false;
    // The files the check reads and rewrites.
    CheckFiles files_;
};

#endif
