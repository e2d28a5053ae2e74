// The standard descriptors 0, 1 and 2 of the process.
#ifndef APP_STANDARDDESCRIPTORS_H
#define APP_STANDARDDESCRIPTORS_H

// Puts /dev/null (read and write) on each of descriptors 0, 1 and 2 that is
// closed, so that the next file opened cannot take one of their numbers: a
// boot script that starts the tool with standard output closed would
// otherwise have the serial line opened as descriptor 1 and every progress
// line sent down the sensor's line. Call it first in main, before anything
// opens a file. Returns false when a closed one could not be filled
// (/dev/null missing); the descriptors filled before then stay.
bool fillClosedStandardDescriptors();

#endif
