// Date and time texts and clocks.
//
// Every date and time text is built into a zero-filled 100-byte buffer and
// returned as a standard string; the name functions return constant texts.
// The functions that read the local time follow the C library's time-zone
// setting (TZ), refreshed with tzset() on every call. None of them fails with
// an exception; none takes a lock.
#ifndef TECHNIC_DATETIME_H
#define TECHNIC_DATETIME_H

#include <cstdint>
#include <string>

// A broken-down date and time supplied by the caller. Nothing checks the
// ranges: every field is printed as the number it holds.
struct DateTime {
    std::uint16_t year;       // full year, e.g. 2024
    std::uint16_t month;      // 1 to 12
    std::uint16_t dayOfWeek;  // 0 Sunday to 6 Saturday
    std::uint16_t day;        // 1 to 31
    std::uint16_t hour;       // 0 to 23
    std::uint16_t minute;     // 0 to 59
    std::uint16_t second;     // 0 to 59
};

// The format names, indexed 0 to 5. Entry 0, "ErrorFormat", is not a layout:
// it is the answer of formatTime for a name that is not in the table.
// Built during static initialisation.
constexpr int kTimeFormatCount = 6;
extern const std::string timeFormatNames[kTimeFormatCount];

// time in the layout named by formatName, which must equal one of entries 1
// to 5 of timeFormatNames byte for byte (case matters). Any other name,
// "ErrorFormat" included, gives "ErrorFormat". For the weekday layout a
// dayOfWeek outside 0..6 gives an empty name, so the text starts with a blank.
std::string formatTime(const DateTime& time, const std::string& formatName);

// The local time now. Style 1: "MM/DD/YYYY hh:mm:ss"; any other style:
// "YYYY-MM-DD hh:mm:ss" (the logger's time stamp, style 2).
std::string currentTimeString(int style);

// The local time now as "DD Mon YYYY hh:mm:ss", e.g. "05 Mar 2024 14:03:09".
std::string currentTimeStringMonthName();

// "Jan".."Dec" for 1..12; the empty text for any other value.
std::string monthName(int month);
// "Sunday".."Saturday" for 0..6; the empty text for any other value.
std::string weekdayName(int day);
// The Chinese weekday name for 0 (Sunday) ..6 as GB2312 bytes (six bytes,
// not UTF-8); the empty text for any other value.
std::string chineseWeekdayName(int day);

// Offset of local standard time from UTC in hours, positive east. Daylight
// saving time is not included.
double timezoneHours();

// The system's clock ticks per second. Asked once and remembered; -1 when the
// system cannot tell, after printing "time error" (debug-print switch on) on
// the first call only.
int clockTicksPerSecond();

// Elapsed real time since the system's arbitrary starting point (times()), in
// seconds. Meaningless when clockTicksPerSecond() fails.
double elapsedSeconds();

// Microseconds since 1970-01-01 00:00 UTC, shifted to local standard time.
std::int64_t localTimeMicroseconds();

// localTimeMicroseconds() / 1 000 000.
double localTimeSeconds();

#endif
