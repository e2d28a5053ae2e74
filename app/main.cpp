// sensor_check: run once at boot. Tells the older revision of the VRD5200
// sensor module from the newer one over /dev/ttyS0 and, for the older one,
// rewrites its entry in the module configuration. Reads no arguments; the
// exit status is 0 on every path that returns.
#include "app/SensorCheck.h"

int main() {
    SensorCheck check;
    check.initUart();     // the check runs whether or not the line is set up
    check.checkSensor();  // what it found is its own business
    return 0;             // the destructor closes the line
}
