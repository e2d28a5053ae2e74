/*
 * Turns caller-supplied or current local times into fixed-layout text, looks up month and weekday
 * names, and reads several clocks. The name lookups answer an out-of-range number with an empty
 * string instead of indexing past a table, and two of the text functions build on them.
 * Current-time text goes through localNow, while the microsecond clock adds the standard-time
 * offset to UTC by arithmetic, so the two can differ while daylight saving time is in force. The
 * tick rate is the only value kept here between calls.
 */
#include "technic/system/DateTime.h"

#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "technic/base/DebugPrintSwitch.h"

namespace {

// The widest formatTime text fits with room to spare: a nine-letter weekday, a blank, six 16-bit
// fields of up to five digits and five separators make 45 characters.
constexpr int kTextBufferSize = 100;

// formatTime compares against these literals rather than the string table,
// so that it works even when called before the table is constructed.
constexpr const char* kFormatNames[kTimeFormatCount] = {
    "ErrorFormat",
    "YYYY-MM-DD hh:mm:ss",
    "hh:mm:ss YYYY-MM-DD",
    "MM/DD/YYYY hh:mm:ss",
    "hh:mm:ss MM/DD/YYYY",
    "weekday MM/DD/YYYY hh:mm:ss",
};

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr const char* kWeekdayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};

// GB2312: "xing qi" (D0C7 C6DA) followed by the day's character.
constexpr const char* kChineseWeekdayNames[7] = {
    "\xD0\xC7\xC6\xDA\xC8\xD5", "\xD0\xC7\xC6\xDA\xD2\xBB", "\xD0\xC7\xC6\xDA\xB6\xFE",
    "\xD0\xC7\xC6\xDA\xC8\xFD", "\xD0\xC7\xC6\xDA\xCB\xC4", "\xD0\xC7\xC6\xDA\xCE\xE5",
    "\xD0\xC7\xC6\xDA\xC1\xF9",
};

// 0 until the first clockTicksPerSecond() stores the system's answer. Racing
// threads store the same value.
std::atomic<int> storedTicksPerSecond{0};

// The local time now; false only when the C library cannot break it down.
bool localNow(std::tm& out) {
    // localtime_r is not required to re-read TZ, so tzset makes a zone changed while the process
    // runs take effect.
    tzset();
    const std::time_t now = std::time(nullptr);
    return localtime_r(&now, &out) != nullptr;
}

}  // namespace

// Copied from the literals that formatTime compares with, so a name taken from entries 1 to 5
// matches its layout.
const std::string timeFormatNames[kTimeFormatCount] = {
    kFormatNames[0], kFormatNames[1], kFormatNames[2],
    kFormatNames[3], kFormatNames[4], kFormatNames[5],
};

std::string formatTime(const DateTime& time, const std::string& formatName) {
    char buf[kTextBufferSize] = {};
    const int year = time.year;
    const int month = time.month;
    const int day = time.day;
    const int hour = time.hour;
    const int minute = time.minute;
    const int second = time.second;
    if (formatName == kFormatNames[1]) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour,
                      minute, second);
    } else if (formatName == kFormatNames[2]) {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d %04d-%02d-%02d", hour, minute, second,
                      year, month, day);
    } else if (formatName == kFormatNames[3]) {
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", month, day, year, hour,
                      minute, second);
    } else if (formatName == kFormatNames[4]) {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d %02d/%02d/%04d", hour, minute, second,
                      month, day, year);
    } else if (formatName == kFormatNames[5]) {
        const std::string weekday = weekdayName(time.dayOfWeek);
        std::snprintf(buf, sizeof buf, "%s %02d/%02d/%04d %02d:%02d:%02d", weekday.c_str(),
                      month, day, year, hour, minute, second);
    } else {
        // "ErrorFormat" itself ends here too, since entry 0 is not compared above.
        return kFormatNames[0];
    }
    return buf;
}

std::string currentTimeString(int style) {
    char buf[kTextBufferSize] = {};
    std::tm t{};
    localNow(t);
    if (style == 1) {
        // tm_mon counts from 0 and tm_year from 1900, so March 2024 is held as 2 and 124.
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", t.tm_mon + 1,
                      t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900,
                      t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    }
    return buf;
}

std::string currentTimeStringMonthName() {
    char buf[kTextBufferSize] = {};
    std::tm t{};
    localNow(t);
    const std::string month = monthName(t.tm_mon + 1);
    std::snprintf(buf, sizeof buf, "%02d %s %04d %02d:%02d:%02d", t.tm_mday, month.c_str(),
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

std::string monthName(int month) {
    if (month < 1 || month > 12) {
        return std::string();
    }
    return kMonthNames[month - 1];
}

std::string weekdayName(int day) {
    if (day < 0 || day > 6) {
        return std::string();
    }
    return kWeekdayNames[day];
}

std::string chineseWeekdayName(int day) {
    if (day < 0 || day > 6) {
        return std::string();
    }
    return kChineseWeekdayNames[day];
}

double timezoneHours() {
    tzset();
    // timezone holds seconds west of UTC, hence the sign change: UTC+5:30 is held as -19800 and
    // gives 5.5.
    return -static_cast<double>(timezone) / 3600.0;
}

int clockTicksPerSecond() {
    const int stored = storedTicksPerSecond.load(std::memory_order_relaxed);
    // 0 means not asked yet. A failure is stored as -1, so later calls return it here and do not
    // reach the message below.
    if (stored != 0) {
        return stored;
    }
    const int answer = static_cast<int>(sysconf(_SC_CLK_TCK));
    storedTicksPerSecond.store(answer, std::memory_order_relaxed);
    if (answer >= 0) {
        return answer;
    }
    if (DebugPrintSwitch::instance().isOn()) {
        std::puts("time error");
    }
    return -1;
}

double elapsedSeconds() {
    struct tms unused;
    const clock_t ticks = times(&unused);
    // Only the return value of times() is used, not the CPU times it fills in; at 100 ticks per
    // second, 12345 ticks give 123.45.
    return static_cast<double>(ticks) / clockTicksPerSecond();
}

std::int64_t localTimeMicroseconds() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    const std::int64_t utc =
        static_cast<std::int64_t>(tv.tv_sec) * 1000000 + static_cast<std::int64_t>(tv.tv_usec);
    // The shift is done in double: UTC+8 adds 28,800,000,000. Present-day counts near 1.7e15 lie
    // below 2^53, about 9.0e15, so whole microseconds survive the conversion.
    return static_cast<std::int64_t>(static_cast<double>(utc) +
                                     timezoneHours() * 3600.0 * 1000000.0);
}

double localTimeSeconds() { return static_cast<double>(localTimeMicroseconds()) / 1000000.0; }
