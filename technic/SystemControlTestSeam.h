// Test seams of the system-control unit. Tests only: the tool never calls
// these, and the fixed device paths stay the defaults. Set them before any
// request runs, not while requests run on other threads.
#ifndef TECHNIC_SYSTEMCONTROLTESTSEAM_H
#define TECHNIC_SYSTEMCONTROLTESTSEAM_H

namespace systemcontrol_seam {

// Where sy_system connects instead of /var/run/systemd.sock; null restores
// the default. At most 107 characters are used.
void setDaemonSocketPath(const char* path);

// Where the reboot log is written instead of /mnt/mtd/log/Reboot.log; null
// restores the default.
void setRebootLogPath(const char* path);

// Called by sy_system right after it has connected, before it sends; null
// (the default) calls nothing. Lets a test close the daemon's side first.
void setAfterConnectHook(void (*hook)());

}  // namespace systemcontrol_seam

#endif
