// Reading the camera's hardware code from its factory information file.
//
// The file is one block of text; the code is the up to 6 characters that
// follow the first "HardwareCode=" in the text before its first NUL byte,
// taken as they stand (a line end among them is part of the code).
#ifndef APP_HARDWAREINFOREADER_H
#define APP_HARDWAREINFOREADER_H

#include <string>

// The largest factory information file that is read: 1 MiB (real ones hold
// a few hundred bytes). A larger one is refused like an unreadable one.
constexpr long kMaxFactoryFileSize = 1024 * 1024;

// Returns 1 and stores the code in `code` when the file at `path` opened and
// holds the key; returns 0 otherwise (missing or unreadable file, anything
// but a regular file, which is refused at once and never waited on, a file
// larger than kMaxFactoryFileSize, no memory for it, no key), leaving `code`
// as it was. Prints nothing. The file is closed on every path.
// SensorCheck::getHardwareInfo is this with the camera's fixed path; tests
// give temporary files.
int readHardwareInfo(const std::string& path, std::string& code);

// The same on a text in memory (up to its first NUL): 1 and the code, or 0
// without the key (code unchanged). Tests and fuzzing use it.
int hardwareCodeFromText(const char* text, std::string& code);

#endif
