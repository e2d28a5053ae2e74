/*
 * Keeps one process-wide flag; relaxed order is enough because no other data is published through
 * it.
 */
#include "technic/base/DebugPrintSwitch.h"

DebugPrintSwitch& DebugPrintSwitch::instance() {
    static DebugPrintSwitch theSwitch;
    return theSwitch;
}

bool DebugPrintSwitch::isOn() const { return on_.load(std::memory_order_relaxed); }

void DebugPrintSwitch::set(bool on) { on_.store(on, std::memory_order_relaxed); }
