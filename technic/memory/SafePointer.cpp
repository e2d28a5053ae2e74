/*
 * Defines the handles' common virtual destructor out of line, so its vtable is emitted once.
 */
#include "technic/memory/SafePointer.h"

BaseSafePointer::~BaseSafePointer() = default;
