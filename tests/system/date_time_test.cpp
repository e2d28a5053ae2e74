/*
 * Checks the date and time functions of DateTime.h in three ways: fixed inputs against literal
 * texts, the running clock against the C library, and a set clock at moments around and past the
 * 32-bit limit. Table-driven cases carry their own file and line, so that a failure in a shared
 * test body leads back to its row. Tests on the running clock take a reference before and after
 * the call and accept a result between the two, because time moves on while they run. Tests that
 * change TZ sit in fixtures that save it first and put it back, since the environment belongs to
 * the whole process.
 */
#include "technic/system/DateTime.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeClock.h"

#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <ctime>
#include <string>
#include <vector>

namespace {

// 5 March 2024 (a Tuesday), 14:03:09.
constexpr DateTime kMarch5 = {2024, 3, 2, 5, 14, 3, 9};

struct FormatCase {
    const char* file;
    int line;
    // Initialised in the order year, month, weekday, day, hour, minute, second. The weekday comes
    // before the day, so {2024, 3, 2, 5, ...} is Tuesday the 5th of March.
    DateTime time;
    std::string formatName;
    std::string expected;
};

// Cases print as their line in this file, so that test names stay short.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << "line " << c.line; }

class FormatTimeTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTimeTest, GivesLayoutOfNamedFormat) {
    const FormatCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    EXPECT_EQ(formatTime(c.time, c.formatName), c.expected);
}

// Names must match exactly: another letter case, a trailing blank or a missing time part gives
// ErrorFormat. Widths are minimums filled with zeros, so year 5 prints as 0005 while month 123
// keeps its three digits. The weekday text comes from the stored number and is not worked out from
// the date, which is why 5 March 2024 prints as Sunday when the field holds 0.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FormatTimeTest,
    testing::Values(
        FormatCase{__FILE__, __LINE__, kMarch5, "YYYY-MM-DD hh:mm:ss", "2024-03-05 14:03:09"},
        FormatCase{__FILE__, __LINE__, kMarch5, "hh:mm:ss YYYY-MM-DD", "14:03:09 2024-03-05"},
        FormatCase{__FILE__, __LINE__, kMarch5, "MM/DD/YYYY hh:mm:ss", "03/05/2024 14:03:09"},
        FormatCase{__FILE__, __LINE__, kMarch5, "hh:mm:ss MM/DD/YYYY", "14:03:09 03/05/2024"},
        FormatCase{__FILE__, __LINE__, kMarch5, "weekday MM/DD/YYYY hh:mm:ss",
                   "Tuesday 03/05/2024 14:03:09"},
        // Names that are not layouts.
        FormatCase{__FILE__, __LINE__, kMarch5, "ErrorFormat", "ErrorFormat"},
        FormatCase{__FILE__, __LINE__, kMarch5, "", "ErrorFormat"},
        FormatCase{__FILE__, __LINE__, kMarch5, "yyyy-mm-dd HH:MM:SS", "ErrorFormat"},
        FormatCase{__FILE__, __LINE__, kMarch5, "YYYY-MM-DD hh:mm:ss ", "ErrorFormat"},
        FormatCase{__FILE__, __LINE__, kMarch5, "YYYY-MM-DD", "ErrorFormat"},
        // No range checks: fields print as the numbers they hold.
        FormatCase{__FILE__, __LINE__, DateTime{5, 3, 2, 5, 14, 3, 9}, "YYYY-MM-DD hh:mm:ss",
                   "0005-03-05 14:03:09"},
        FormatCase{__FILE__, __LINE__, DateTime{2024, 123, 2, 5, 14, 3, 9},
                   "MM/DD/YYYY hh:mm:ss", "123/05/2024 14:03:09"},
        FormatCase{__FILE__, __LINE__, DateTime{65535, 65535, 6, 65535, 65535, 65535, 65535},
                   "weekday MM/DD/YYYY hh:mm:ss",
                   "Saturday 65535/65535/65535 65535:65535:65535"},
        FormatCase{__FILE__, __LINE__, DateTime{0, 0, 0, 0, 0, 0, 0}, "hh:mm:ss MM/DD/YYYY",
                   "00:00:00 00/00/0000"},
        // A weekday outside 0..6 has an empty name: the text starts with a blank.
        FormatCase{__FILE__, __LINE__, DateTime{2024, 3, 7, 5, 14, 3, 9},
                   "weekday MM/DD/YYYY hh:mm:ss", " 03/05/2024 14:03:09"},
        FormatCase{__FILE__, __LINE__, DateTime{2024, 3, 0, 5, 14, 3, 9},
                   "weekday MM/DD/YYYY hh:mm:ss", "Sunday 03/05/2024 14:03:09"}));

TEST(TimeFormatNames, TableHoldsTheSixNamesInOrder) {
    // Elements are std::string so that the comparison below is by text and not by pointer.
    const std::vector<std::string> expected = {
        "ErrorFormat",         "YYYY-MM-DD hh:mm:ss", "hh:mm:ss YYYY-MM-DD",
        "MM/DD/YYYY hh:mm:ss", "hh:mm:ss MM/DD/YYYY", "weekday MM/DD/YYYY hh:mm:ss"};
    // Must stop the test on failure: the loop indexes expected by this count, and a larger one
    // would read past its six elements.
    ASSERT_EQ(kTimeFormatCount, 6);
    for (int i = 0; i < kTimeFormatCount; ++i) {
        EXPECT_EQ(timeFormatNames[i], expected[i]) << "entry " << i;
    }
    // Every layout entry is accepted by formatTime; entry 0 is not a layout.
    EXPECT_EQ(formatTime(kMarch5, timeFormatNames[0]), "ErrorFormat");
    // Starts at 1 because entry 0 is the error text itself. This loop only shows that the names
    // are accepted; the layouts they produce are checked by FormatTimeTest.
    for (int i = 1; i < kTimeFormatCount; ++i) {
        EXPECT_NE(formatTime(kMarch5, timeFormatNames[i]), "ErrorFormat") << "entry " << i;
    }
}

struct NameCase {
    const char* file;
    int line;
    // The lookup under test. Month, weekday and Chinese weekday names share this signature, so one
    // test body serves the three tables.
    std::string (*function)(int);
    int argument;
    std::string expected;
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// NameCase.
void PrintTo(const NameCase& c, std::ostream* os) { *os << "line " << c.line; }

class NameTableTest : public testing::TestWithParam<NameCase> {};

TEST_P(NameTableTest, GivesNameOrEmptyText) {
    const NameCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    EXPECT_EQ(c.function(c.argument), c.expected);
}

// Months count from 1 and weekdays from 0, with Sunday as 0. Each table is also asked for the
// index just below and just above its range (0 and 13 for months, -1 and 7 for weekdays), where
// the result is empty text. The Chinese names are written as byte escapes, so the expected values
// do not depend on the encoding of this source file.
INSTANTIATE_TEST_SUITE_P(
    Names, NameTableTest,
    testing::Values(
        NameCase{__FILE__, __LINE__, monthName, 1, "Jan"},
        NameCase{__FILE__, __LINE__, monthName, 2, "Feb"},
        NameCase{__FILE__, __LINE__, monthName, 3, "Mar"},
        NameCase{__FILE__, __LINE__, monthName, 4, "Apr"},
        NameCase{__FILE__, __LINE__, monthName, 5, "May"},
        NameCase{__FILE__, __LINE__, monthName, 6, "Jun"},
        NameCase{__FILE__, __LINE__, monthName, 7, "Jul"},
        NameCase{__FILE__, __LINE__, monthName, 8, "Aug"},
        NameCase{__FILE__, __LINE__, monthName, 9, "Sep"},
        NameCase{__FILE__, __LINE__, monthName, 10, "Oct"},
        NameCase{__FILE__, __LINE__, monthName, 11, "Nov"},
        NameCase{__FILE__, __LINE__, monthName, 12, "Dec"},
        NameCase{__FILE__, __LINE__, monthName, 0, ""},
        NameCase{__FILE__, __LINE__, monthName, 13, ""},
        NameCase{__FILE__, __LINE__, monthName, -1, ""},
        NameCase{__FILE__, __LINE__, weekdayName, 0, "Sunday"},
        NameCase{__FILE__, __LINE__, weekdayName, 1, "Monday"},
        NameCase{__FILE__, __LINE__, weekdayName, 2, "Tuesday"},
        NameCase{__FILE__, __LINE__, weekdayName, 3, "Wednesday"},
        NameCase{__FILE__, __LINE__, weekdayName, 4, "Thursday"},
        NameCase{__FILE__, __LINE__, weekdayName, 5, "Friday"},
        NameCase{__FILE__, __LINE__, weekdayName, 6, "Saturday"},
        NameCase{__FILE__, __LINE__, weekdayName, 7, ""},
        NameCase{__FILE__, __LINE__, weekdayName, -1, ""},
        NameCase{__FILE__, __LINE__, chineseWeekdayName, 0, "\xD0\xC7\xC6\xDA\xC8\xD5"},
        NameCase{__FILE__, __LINE__, chineseWeekdayName, 1, "\xD0\xC7\xC6\xDA\xD2\xBB"},
        NameCase{__FILE__, __LINE__, chineseWeekdayName, 2, "\xD0\xC7\xC6\xDA\xB6\xFE"},
        NameCase{__FILE__, __LINE__, chineseWeekdayName, 3, "\xD0\xC7\xC6\xDA\xC8\xFD"},
        NameCase{__FILE__, __LINE__, chineseWeekdayName, 4, "\xD0\xC7\xC6\xDA\xCB\xC4"},
        NameCase{__FILE__, __LINE__, chineseWeekdayName, 5, "\xD0\xC7\xC6\xDA\xCE\xE5"},
        NameCase{__FILE__, __LINE__, chineseWeekdayName, 6, "\xD0\xC7\xC6\xDA\xC1\xF9"},
        NameCase{__FILE__, __LINE__, chineseWeekdayName, 7, ""},
        NameCase{__FILE__, __LINE__, chineseWeekdayName, -1, ""}));

// GB2312 takes two bytes for a Chinese character, so three characters make six bytes. The same
// text in UTF-8 would have nine, so a re-encoded table fails here.
TEST(ChineseWeekdayName, IsSixBytesOfGb2312) {
    for (int day = 0; day <= 6; ++day) {
        EXPECT_EQ(chineseWeekdayName(day).size(), 6u) << "day " << day;
    }
}

// Runs every test of this fixture eight hours east of UTC, without daylight
// saving time, and puts the caller's TZ back afterwards.
class FixedZoneTest : public testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        hadTz_ = old != nullptr;
        if (hadTz_) {
            // Copied now, because the setenv below may invalidate the pointer that getenv
            // returned.
            oldTz_ = old;
        }
        // POSIX zone strings count hours west of UTC as positive, so -8 means eight hours east. No
        // second zone name follows, hence no daylight saving time.
        setenv("TZ", "CST-8", 1);
        tzset();
    }
    void TearDown() override {
        // An unset TZ and an empty one can select different zones, so the unset state is restored
        // with unsetenv and not with an empty value.
        if (hadTz_) {
            setenv("TZ", oldTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    // The C library's text for a moment, in the given strftime layout.
    static std::string libraryText(std::time_t moment, const char* layout) {
        std::tm t{};
        // localtime_r is not required to read TZ again, so the zone used here is the one set by
        // the latest tzset or equivalent call.
        localtime_r(&moment, &t);
        char buf[100] = {};
        std::strftime(buf, sizeof buf, layout, &t);
        return buf;
    }

    // Calls produce() between two readings of the clock and expects its text
    // to be what the C library prints for one of them.
    template <typename Produce>
    static void expectTextOfNow(Produce produce, const char* layout) {
        // The order of the three calls matters. If the clock ticks from 14:03:09 to 14:03:10
        // before produce() reads it, the text matches the later reading instead of the earlier
        // one.
        const std::time_t before = std::time(nullptr);
        const std::string text = produce();
        const std::time_t after = std::time(nullptr);
        const std::string early = libraryText(before, layout);
        const std::string late = libraryText(after, layout);
        EXPECT_TRUE(text == early || text == late)
            << "text " << text << ", library " << early << " / " << late;
    }

private:
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(FixedZoneTest, CurrentTimeStringStyleOneIsMonthFirst) {
    expectTextOfNow([] { return currentTimeString(1); }, "%m/%d/%Y %H:%M:%S");
}

TEST_F(FixedZoneTest, CurrentTimeStringOtherStylesAreYearFirst) {
    // Only 1 selects the month-first layout; 7 and -1 show that unknown styles fall back to
    // year-first instead of failing.
    for (int style : {0, 2, 7, -1}) {
        SCOPED_TRACE(testing::Message() << "style " << style);
        expectTextOfNow([style] { return currentTimeString(style); }, "%Y-%m-%d %H:%M:%S");
    }
}

TEST_F(FixedZoneTest, CurrentTimeStringMonthNameUsesShortMonth) {
    // %b is the C locale's month abbreviation, the same three letters.
    expectTextOfNow([] { return currentTimeStringMonthName(); }, "%d %b %Y %H:%M:%S");
}

TEST_F(FixedZoneTest, CurrentTimeFollowsTzChangedAfterStart) {
    // The texts must refresh the zone: eight hours east differs from UTC.
    const std::string east = currentTimeString(2);
    // No tzset follows on purpose of the check: currentTimeString itself has to notice the new
    // value.
    setenv("TZ", "UTC0", 1);
    expectTextOfNow([] { return currentTimeString(2); }, "%Y-%m-%d %H:%M:%S");
    // Needed besides the check above, where text and library could agree on a stale zone.
    // Positions 11 and 12 hold the hour in "YYYY-MM-DD hh:mm:ss"; with 22 in the east, UTC shows
    // 14.
    EXPECT_NE(currentTimeString(2).substr(11, 2), east.substr(11, 2));
}

// The sign is opposite to the one in TZ: EST5EDT gives -5 and IST-5:30 gives 5.5. These values are
// exact in binary, so comparing doubles for equality works.
TEST_F(FixedZoneTest, TimezoneHoursIsEightEast) {
    EXPECT_EQ(timezoneHours(), 8.0);
    setenv("TZ", "EST5EDT", 1);
    // Standard time only, west is negative, daylight saving not included.
    EXPECT_EQ(timezoneHours(), -5.0);
    setenv("TZ", "IST-5:30", 1);
    EXPECT_EQ(timezoneHours(), 5.5);
}

TEST_F(FixedZoneTest, LocalTimeMicrosecondsLeadsUtcByEightHours) {
    // Eight hours are 8 * 3600 = 28800 seconds, here in microseconds.
    constexpr std::int64_t kOffset = 28800LL * 1000000LL;
    struct timeval before {};
    gettimeofday(&before, nullptr);
    const std::int64_t local = localTimeMicroseconds();
    struct timeval after {};
    gettimeofday(&after, nullptr);
    // Widened to 64 bits before multiplying, since the product would not fit in 32 bits.
    const std::int64_t utcBefore = std::int64_t{before.tv_sec} * 1000000 + before.tv_usec;
    const std::int64_t utcAfter = std::int64_t{after.tv_sec} * 1000000 + after.tv_usec;
    EXPECT_GE(local - kOffset, utcBefore);
    EXPECT_LE(local - kOffset, utcAfter);
}

// Present-day microsecond counts are below 2^53, so a double holds them exactly and the bracket is
// not blurred by rounding. The last check allows two seconds because std::time drops the fraction
// and the clock may tick in between.
TEST_F(FixedZoneTest, LocalTimeSecondsIsMicrosecondsScaled) {
    const double before = static_cast<double>(localTimeMicroseconds()) / 1e6;
    const double seconds = localTimeSeconds();
    const double after = static_cast<double>(localTimeMicroseconds()) / 1e6;
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    // And really shifted: more than UTC by about eight hours.
    EXPECT_NEAR(seconds - static_cast<double>(std::time(nullptr)), 28800.0, 2.0);
}

TEST(ClockTicks, MatchesSystemAndStaysTheSame) {
    const long system = sysconf(_SC_CLK_TCK);
    // Stands before the capture starts, so that leaving the test here cannot leave stdout
    // redirected.
    ASSERT_GT(system, 0);
    testing::internal::CaptureStdout();
    const int first = clockTicksPerSecond();
    const int second = clockTicksPerSecond();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, system);
    EXPECT_EQ(second, system);
    // Neither the first nor the second call may print anything.
    EXPECT_EQ(out, "");
}

TEST(ElapsedSeconds, IsTimesOverTicks) {
    struct tms unused;
    // times() counts ticks from an arbitrary point, so only its return value is of use here. The
    // cast comes before the division to keep fractions: 250 ticks at 100 per second are 2.5
    // seconds.
    const double before = static_cast<double>(times(&unused)) / sysconf(_SC_CLK_TCK);
    const double elapsed = elapsedSeconds();
    const double after = static_cast<double>(times(&unused)) / sysconf(_SC_CLK_TCK);
    EXPECT_GE(elapsed, before);
    EXPECT_LE(elapsed, after);
}

// The clock at and past the last second a 32-bit time_t holds
// (2038-01-19 03:14:07 UTC), set through the clock seam (FakeClock). Each
// case: the moment, the zone, and the three texts of the local time then.
struct Past2038Case {
    const char* name;
    const char* file;
    int line;
    std::int64_t seconds;
    std::int32_t microseconds;
    const char* zone;
    const char* yearFirst;   // currentTimeString(2)
    const char* monthFirst;  // currentTimeString(1)
    const char* monthName;   // currentTimeStringMonthName()
    // The moment shifted by the zone offset, with the microseconds that the texts leave out.
    std::int64_t localMicroseconds;
};

void PrintTo(const Past2038Case& c, std::ostream* os) { *os << "line " << c.line; }

// This is 2^31 - 1. The 64-bit type lets the cases add 1 and multiply by 1000000 without overflow.
constexpr std::int64_t kLastSecondOf32Bits = 2147483647;  // 2038-01-19 03:14:07 UTC

// FirstSecondPast with its half second expects 2147483648500000 local microseconds, while its
// texts end in :08. Eight hours east, 03:14:08 becomes 11:14:08. In the last case, 2^32 seconds
// cut to 32 bits would be 0 and print a date in 1970.
const Past2038Case kPast2038Cases[] = {
    {"LastSecondOf32Bits", __FILE__, __LINE__, kLastSecondOf32Bits, 0, "UTC0", "2038-01-19 03:14:07",
     "01/19/2038 03:14:07", "19 Jan 2038 03:14:07", kLastSecondOf32Bits * 1000000},
    {"FirstSecondPast", __FILE__, __LINE__, kLastSecondOf32Bits + 1, 500000, "UTC0", "2038-01-19 03:14:08",
     "01/19/2038 03:14:08", "19 Jan 2038 03:14:08", (kLastSecondOf32Bits + 1) * 1000000 + 500000},
    {"FirstSecondPastEightHoursEast", __FILE__, __LINE__, kLastSecondOf32Bits + 1, 0, "CST-8",
     "2038-01-19 11:14:08", "01/19/2038 11:14:08", "19 Jan 2038 11:14:08",
     (kLastSecondOf32Bits + 1 + 8 * 3600) * 1000000},
    {"Year2040", __FILE__, __LINE__, 2208988800, 0, "UTC0", "2040-01-01 00:00:00", "01/01/2040 00:00:00",
     "01 Jan 2040 00:00:00", std::int64_t{2208988800} * 1000000},
    // Past what even an unsigned 32-bit count holds.
    {"PastUnsigned32Bits", __FILE__, __LINE__, std::int64_t{1} << 32, 0, "UTC0", "2106-02-07 06:28:16",
     "02/07/2106 06:28:16", "07 Feb 2106 06:28:16", (std::int64_t{1} << 32) * 1000000},
};

class Past2038Test : public testing::TestWithParam<Past2038Case> {
protected:
    // Only saves TZ; the zone differs by case and is set in the test body.
    void SetUp() override {
        const char* old = std::getenv("TZ");
        hadTz_ = old != nullptr;
        if (hadTz_) {
            oldTz_ = old;
        }
    }
    void TearDown() override {
        if (hadTz_) {
            setenv("TZ", oldTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_P(Past2038Test, LocalTimeTextsAndClockReadTheSetMoment) {
    const Past2038Case& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    setenv("TZ", c.zone, 1);
    // A named object lives to the end of the test body. An unnamed temporary would be destroyed at
    // the end of this statement, before the expectations below read the clock.
    const FakeClock clock(c.seconds, c.microseconds);
    EXPECT_EQ(currentTimeString(2), c.yearFirst);
    EXPECT_EQ(currentTimeString(7), c.yearFirst);
    EXPECT_EQ(currentTimeString(1), c.monthFirst);
    EXPECT_EQ(currentTimeStringMonthName(), c.monthName);
    EXPECT_EQ(localTimeMicroseconds(), c.localMicroseconds);
    // Exact equality is possible because the moment is set, and the expected value is one division
    // of a count that a double holds exactly.
    EXPECT_EQ(localTimeSeconds(), static_cast<double>(c.localMicroseconds) / 1e6);
}

// gtest needs the names from caseName to be unique within the suite and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Moments, Past2038Test, testing::ValuesIn(kPast2038Cases), caseName<Past2038Case>);

}  // namespace
