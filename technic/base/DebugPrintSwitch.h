// DebugPrintSwitch: the process-wide switch that decides whether the
// framework's diagnostic lines reach standard output. It is on from creation;
// nothing in the tool turns it off.
#ifndef TECHNIC_DEBUGPRINTSWITCH_H
#define TECHNIC_DEBUGPRINTSWITCH_H

#include <atomic>

class DebugPrintSwitch {
public:
    // The one instance, created on first use (thread-safe) and destroyed at exit.
    static DebugPrintSwitch& instance();

    bool isOn() const;
    void set(bool on);

    DebugPrintSwitch(const DebugPrintSwitch&) = delete;
    DebugPrintSwitch& operator=(const DebugPrintSwitch&) = delete;

private:
    DebugPrintSwitch() = default;
    // Read without a lock from any thread, hence atomic.
    std::atomic<bool> on_{true};
};

#endif
