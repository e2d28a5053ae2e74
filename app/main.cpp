// sensor_check: run once at boot. Tells the older revision of the VRD5200
// sensor module from the newer one over /dev/ttyS0 and, for the older one,
// rewrites its entry in the module configuration. Reads no arguments; the
// exit status is 0 on every path, an exception that reaches here included
// (it is reported in one line on standard error).
#include "app/GuardedRun.h"
#include "app/SensorCheck.h"
#include "app/StandardDescriptors.h"

namespace {

void runCheck() {
    SensorCheck check;
    check.initUart();     // the check runs whether or not the line is set up
    check.checkSensor();  // what it found is its own business
}                         // the destructor closes the line

}  // namespace

int main() {
    // Before anything is opened: a closed standard descriptor would be
    // handed to the serial line. Without /dev/null a read-only placeholder
    // takes its place; only out of descriptors does one stay closed.
    fillClosedStandardDescriptors();
    return runGuarded(runCheck);
}
