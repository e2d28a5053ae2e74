// The standard descriptors 0, 1 and 2 of the process.
#ifndef APP_STANDARDDESCRIPTORS_H
#define APP_STANDARDDESCRIPTORS_H

// Puts something on each of descriptors 0, 1 and 2 that is closed, so that
// the next file opened cannot take one of their numbers: a boot script that
// starts the tool with standard output closed would otherwise have the
// serial line opened as descriptor 1 and every progress line sent down the
// sensor's line (or the configuration opened there, and printf writing into
// it). What goes there: /dev/null (read and write, blocking) when it is the
// null device, which is checked before the name is opened so that the open
// starts no other driver (a terminal's, say); otherwise (a minimal /dev
// early at boot has none, or a redirection made a plain file of that name)
// the root directory, read-only, on which every write fails and every read
// fails at once. Open ones are
// left as they are. Call it first in main, before anything opens a file.
// Returns false only when a closed one could not be filled at all (neither
// could be opened: out of descriptors or memory); those filled before then
// stay.
bool fillClosedStandardDescriptors();

#endif
