/*
 * Defines the BaseSafePointer destructor out of line, with the default behaviour.
 */
#include "technic/SafePointer.h"

BaseSafePointer::~BaseSafePointer() = default;
