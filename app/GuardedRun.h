// The entry point's last line of defence: nothing may escape main. At boot
// an escaped exception would end the tool through std::terminate (abort,
// status 134, maybe a core file) instead of the quiet status 0 that every
// other path gives.
//
//   void body() { throw std::runtime_error("disk gone"); }
//   runGuarded(body);   // stderr: "sensor_check: disk gone\n", returns 0
#ifndef APP_GUARDEDRUN_H
#define APP_GUARDEDRUN_H

// Runs body. An exception that leaves it is reported as exactly one line on
// standard error: "sensor_check: " followed by its what() text (line breaks
// and other control characters in it shown as blanks), or "sensor_check:
// unknown exception" for one that is no std::exception. Returns 0 in every
// case. Reporting allocates nothing, so it works when memory ran out.
int runGuarded(void (*body)());

#endif
