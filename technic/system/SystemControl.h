// System control: the process-wide running flag, reboot and restart requests,
// and the request channel to the device's local system daemon.
//
// Reboot and restart are not carried out here: a command line is sent to the
// daemon listening on /var/run/systemd.sock, which runs it. Each event is
// first recorded in the reboot log /mnt/mtd/log/Reboot.log (10240 bytes, full
// files moved to Reboot.log.1), so it is kept even when the daemon is away.
//
// Daemon protocol, one request per connection, host byte order:
//   request: int32 length L (1..999), then L command bytes (no 0 byte);
//   answer:  int32 result.
#ifndef TECHNIC_SYSTEMCONTROL_H
#define TECHNIC_SYSTEMCONTROL_H

#include <string>

// The running flag; true from program start. Lock-free, any thread.
bool isSystemRunning();

// Prints the banner
//   "\n~~~(38)setSystemRunningFlag~~~(27) Flag=<0|1> Reason=<reason>\n"
// on standard output whatever the debug-print switch says; when flag is
// false, logs "SystemStop" with the reason; then stores flag.
void setSystemRunningFlag(bool flag, const std::string& reason);

// Logs "Reboot" with the reason, then asks the daemon to run
// "/factory_setting/reboot.sh &", waiting at most 30 s. The outcome is not
// reported.
void rebootSystem(const std::string& reason);

// Logs "Restart" with the reason, then asks the daemon to run
// "sh /factory_setting/RestartProgram.sh &", waiting at most 30 s. The outcome
// is not reported.
void restartProgram(const std::string& reason);

// Sends command to the daemon and waits up to timeoutSeconds for its answer.
// Only the first 999 bytes of a longer command are sent. Returns:
//   the daemon's answer (-1 when it closed the connection without one);
//   -2 when no answer came in time, or timeoutSeconds <= 0 (the request is
//      sent, no answer awaited);
//   -9 for an empty (or null) command, which opens no connection, and for a
//      failure to connect ("connect_to_local_md: <error>" on standard error),
//      to send, or to wait ("sy_system select: <error>").
// A daemon that closes early never raises SIGPIPE. Each call uses its own
// connection; calls may run on several threads at once.
int sy_system(const char* command, int timeoutSeconds);

// True when b - a, computed as a float, lies in [-0.05, 0.05] (bounds taken as
// doubles). Symmetric in a and b.
bool isFloatEqual(float a, float b);

#endif
