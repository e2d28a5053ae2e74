#include "technic/system/Logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "technic/system/DateTime.h"
#include "technic/base/DebugPrintSwitch.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LockWatch.h"
#include "tests/support/SameBytes.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SeamGate.h"

#if defined(__SANITIZE_THREAD__)
// glibc's tzset() serialises itself with a lock internal to the C library,
// which ThreadSanitizer cannot see: time stamps taken on several threads
// would be reported as racing inside it.
extern "C" const char* __tsan_default_suppressions() {
    return "race:tzset_internal\n"
           "race:__tzfile_read\n"
           "race:__tzstring\n";
}
#endif

// Sets the backup ring position directly.
struct LoggerTestAccess {
    static void setBackupIndex(Logger& logger, std::uint32_t index) { logger.backupIndex_ = index; }
};

namespace {

// A fresh directory for each test, removed with its files.
class LoggerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        path_ = dir_.file("app.log");
    }

    // Names in the test directory, sorted.
    std::set<std::string> files() const {
        const std::vector<std::string> names = dir_.entries();
        return std::set<std::string>(names.begin(), names.end());
    }

    // The tag-and-text part of a line; the time stamp is checked apart.
    static std::string tail(const std::string& tag, const std::string& text) {
        return ",[" + tag + "] " + text + "\n";
    }

    // Strips and checks the 19-character time stamp of each line, giving the
    // lines' tails joined.
    static std::string withoutStamps(const std::string& data) {
        static const std::regex stamp("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$");
        std::string rest;
        std::istringstream lines(data);
        std::string line;
        while (std::getline(lines, line)) {
            EXPECT_GE(line.size(), 19u) << line;
            if (line.size() < 19) {
                return rest;
            }
            EXPECT_TRUE(std::regex_match(line.substr(0, 19), stamp)) << line;
            rest += line.substr(19) + "\n";
        }
        return rest;
    }

    ScratchDir dir_;
    std::string path_;
};

struct LineCase {
    const char* file;
    int line;
    std::string tag;
    std::string text;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << "line " << c.line; }

class LoggerLineTest : public LoggerTest, public testing::WithParamInterface<LineCase> {};

TEST_P(LoggerLineTest, AppendsStampTagAndText) {
    const LineCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    Logger logger;
    logger.init(path_.c_str(), 10240, 2);
    const std::string before = currentTimeString(2);
    logger.write(c.tag.c_str(), c.text.c_str());
    const std::string after = currentTimeString(2);

    const std::string data = readFileBytes(path_);
    ASSERT_GE(data.size(), 19u);
    const std::string stamp = data.substr(0, 19);
    EXPECT_TRUE(std::regex_match(stamp, std::regex("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$")))
        << stamp;
    // The layout sorts like the time it shows.
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(data.substr(19), tail(c.tag, c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Layout, LoggerLineTest,
    testing::Values(LineCase{__FILE__, __LINE__, "Reboot", "power key"},
                    LineCase{__FILE__, __LINE__, "", "text after an empty tag"},
                    LineCase{__FILE__, __LINE__, "Tag", ""},
                    LineCase{__FILE__, __LINE__, "", ""},
                    // Format directives in the texts are not interpreted.
                    LineCase{__FILE__, __LINE__, "%s%n", "100% %d %s"},
                    LineCase{__FILE__, __LINE__, "Multi word tag", "text with ] bracket"}));

TEST_F(LoggerTest, LinesAreAppendedToExistingFile) {
    ASSERT_TRUE(writeFileBytes(path_, "old line\n"));
    Logger logger;
    logger.init(path_.c_str(), 10240, 2);
    logger.write("A", "first");
    logger.write("B", "second");
    const std::string data = readFileBytes(path_);
    ASSERT_EQ(data.compare(0, 9, "old line\n"), 0) << data;
    EXPECT_EQ(withoutStamps(data.substr(9)), tail("A", "first") + tail("B", "second"));
    EXPECT_EQ(files(), std::set<std::string>{"app.log"});
}

struct BoundaryCase {
    const char* file;
    int line;
    std::size_t existingSize;
    unsigned maxSize;
    bool rotates;
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << "line " << c.line; }

class LoggerBoundaryTest : public LoggerTest, public testing::WithParamInterface<BoundaryCase> {};

TEST_P(LoggerBoundaryTest, RotatesOnlyAtOrAboveMaxSize) {
    const BoundaryCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    const std::string old(c.existingSize, 'x');
    ASSERT_TRUE(writeFileBytes(path_, old));
    Logger logger;
    logger.init(path_.c_str(), c.maxSize, 2);
    logger.write("T", "new line");

    if (c.rotates) {
        EXPECT_EQ(readFileBytes(path_ + ".1"), old);
        EXPECT_EQ(withoutStamps(readFileBytes(path_)), tail("T", "new line"));
        EXPECT_EQ(files(), (std::set<std::string>{"app.log", "app.log.1"}));
    } else {
        const std::string data = readFileBytes(path_);
        ASSERT_GE(data.size(), old.size());
        EXPECT_EQ(data.substr(0, old.size()), old);
        EXPECT_EQ(withoutStamps(data.substr(old.size())), tail("T", "new line"));
        EXPECT_EQ(files(), std::set<std::string>{"app.log"});
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LoggerBoundaryTest,
                         testing::Values(BoundaryCase{__FILE__, __LINE__, 10239, 10240, false},
                                         BoundaryCase{__FILE__, __LINE__, 10240, 10240, true},
                                         BoundaryCase{__FILE__, __LINE__, 10241, 10240, true},
                                         BoundaryCase{__FILE__, __LINE__, 0, 1, false},
                                         BoundaryCase{__FILE__, __LINE__, 1, 1, true},
                                         // An empty file is already "full" at 0.
                                         BoundaryCase{__FILE__, __LINE__, 0, 0, true}));

TEST_F(LoggerTest, MaxSizeZeroKeepsOnlyLatestLineAndTheOneBefore) {
    Logger logger;
    logger.init(path_.c_str(), 0, 1);
    logger.write("T", "one");
    // The first write already rotates the empty new file aside.
    EXPECT_EQ(readFileBytes(path_ + ".1"), "");
    EXPECT_EQ(withoutStamps(readFileBytes(path_)), tail("T", "one"));
    logger.write("T", "two");
    logger.write("T", "three");
    EXPECT_EQ(withoutStamps(readFileBytes(path_)), tail("T", "three"));
    EXPECT_EQ(withoutStamps(readFileBytes(path_ + ".1")), tail("T", "two"));
    EXPECT_EQ(files(), (std::set<std::string>{"app.log", "app.log.1"}));
}

TEST_F(LoggerTest, LongLivedLoggerUsesBackupsAsRing) {
    Logger logger;
    logger.init(path_.c_str(), 1, 2);
    logger.write("T", "L1");  // empty file: no rotation
    logger.write("T", "L2");  // L1 -> .1
    logger.write("T", "L3");  // L2 -> .2
    EXPECT_EQ(withoutStamps(readFileBytes(path_ + ".1")), tail("T", "L1"));
    EXPECT_EQ(withoutStamps(readFileBytes(path_ + ".2")), tail("T", "L2"));
    logger.write("T", "L4");  // L3 -> .1 again
    EXPECT_EQ(withoutStamps(readFileBytes(path_ + ".1")), tail("T", "L3"));
    EXPECT_EQ(withoutStamps(readFileBytes(path_ + ".2")), tail("T", "L2"));
    EXPECT_EQ(withoutStamps(readFileBytes(path_)), tail("T", "L4"));
    EXPECT_EQ(files(), (std::set<std::string>{"app.log", "app.log.1", "app.log.2"}));
}

TEST_F(LoggerTest, WriteLogAlwaysRotatesToFirstBackup) {
    for (const char* text : {"L1", "L2", "L3", "L4"}) {
        Logger::writeLog(path_.c_str(), "T", text, 1, 2);
    }
    EXPECT_EQ(withoutStamps(readFileBytes(path_ + ".1")), tail("T", "L3"));
    EXPECT_EQ(withoutStamps(readFileBytes(path_)), tail("T", "L4"));
    EXPECT_EQ(files(), (std::set<std::string>{"app.log", "app.log.1"}));
}

TEST_F(LoggerTest, UnboundLoggerPrintsLineAndCreatesNoFile) {
    ASSERT_TRUE(DebugPrintSwitch::instance().isOn());
    Logger logger;
    testing::internal::CaptureStdout();
    logger.write("Reboot", "power key");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string prefix = "Logger is not inition,";
    ASSERT_EQ(out.compare(0, prefix.size(), prefix), 0) << out;
    EXPECT_EQ(withoutStamps(out.substr(prefix.size())), tail("Reboot", "power key"));
    EXPECT_TRUE(files().empty());
}

TEST_F(LoggerTest, UnboundLoggerIsSilentWithDebugPrintOff) {
    Logger logger;
    DebugPrintSwitch::instance().set(false);
    testing::internal::CaptureStdout();
    logger.write("Reboot", "power key");
    const std::string out = testing::internal::GetCapturedStdout();
    DebugPrintSwitch::instance().set(true);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(files().empty());
}

TEST_F(LoggerTest, BackupCountZeroIsClampedToOne) {
    Logger logger;
    logger.init(path_.c_str(), 1, 0);
    logger.write("T", "L1");
    logger.write("T", "L2");
    logger.write("T", "L3");
    EXPECT_EQ(withoutStamps(readFileBytes(path_ + ".1")), tail("T", "L2"));
    EXPECT_EQ(withoutStamps(readFileBytes(path_)), tail("T", "L3"));
    EXPECT_EQ(files(), (std::set<std::string>{"app.log", "app.log.1"}));
}

TEST_F(LoggerTest, BackupCountAboveLimitStillRotatesInOrder) {
    Logger logger;
    logger.init(path_.c_str(), 1, 4000000000u);
    for (const char* text : {"L1", "L2", "L3", "L4"}) {
        logger.write("T", text);
    }
    EXPECT_EQ(withoutStamps(readFileBytes(path_ + ".1")), tail("T", "L1"));
    EXPECT_EQ(withoutStamps(readFileBytes(path_ + ".2")), tail("T", "L2"));
    EXPECT_EQ(withoutStamps(readFileBytes(path_ + ".3")), tail("T", "L3"));
}

// Backup numbers have at most four digits: any count above 9999 is 9999,
// so the ring comes back to path.1 after path.9999, never path.10000.
TEST_F(LoggerTest, BackupCountAbove9999WrapsAfterBackup9999) {
    for (unsigned count : {9999u, 10000u, 4000000000u}) {
        SCOPED_TRACE(count);
        for (const std::string& name : files()) {
            std::remove(dir_.file(name).c_str());
        }
        Logger logger;
        logger.init(path_.c_str(), 1, count);
        LoggerTestAccess::setBackupIndex(logger, 9998);
        for (const char* text : {"L1", "L2", "L3"}) {
            logger.write("T", text);
        }
        EXPECT_EQ(withoutStamps(readFileBytes(path_ + ".9999")), tail("T", "L1"));
        EXPECT_EQ(withoutStamps(readFileBytes(path_ + ".1")), tail("T", "L2"));
        EXPECT_EQ(files(), (std::set<std::string>{"app.log", "app.log.1", "app.log.9999"}));
    }
}

TEST_F(LoggerTest, RebindKeepsRingPosition) {
    const std::string other = dir_.path() + "/other.log";
    Logger logger;
    logger.init(path_.c_str(), 1, 3);
    logger.write("T", "A1");
    logger.write("T", "A2");  // A1 -> app.log.1
    logger.init(other.c_str(), 1, 3);
    logger.write("T", "B1");
    logger.write("T", "B2");  // B1 -> other.log.2: the ring went on
    EXPECT_EQ(withoutStamps(readFileBytes(other + ".2")), tail("T", "B1"));
    EXPECT_FALSE(fileExists(other + ".1"));
    EXPECT_EQ(withoutStamps(readFileBytes(path_)), tail("T", "A2"));
}

TEST_F(LoggerTest, FailedRenameAppendsToFullFileAndRingAdvances) {
    // A non-empty directory where the first backup should go: neither the
    // remove nor the rename can replace it.
    ASSERT_EQ(mkdir((path_ + ".1").c_str(), 0700), 0);
    ASSERT_TRUE(writeFileBytes(path_ + ".1/keep", "keep"));
    Logger logger;
    logger.init(path_.c_str(), 1, 3);
    logger.write("T", "L1");
    logger.write("T", "L2");  // rotation fails: appended to the same file
    EXPECT_EQ(withoutStamps(readFileBytes(path_)), tail("T", "L1") + tail("T", "L2"));
    logger.write("T", "L3");  // next rotation goes to .2
    EXPECT_EQ(withoutStamps(readFileBytes(path_ + ".2")), tail("T", "L1") + tail("T", "L2"));
    EXPECT_EQ(withoutStamps(readFileBytes(path_)), tail("T", "L3"));
    EXPECT_EQ(readFileBytes(path_ + ".1/keep"), "keep");
}

TEST_F(LoggerTest, UnopenablePathDropsLineSilently) {
    const std::string missing = dir_.path() + "/no/such/dir/app.log";
    Logger logger;
    logger.init(missing.c_str(), 10, 2);
    testing::internal::CaptureStdout();
    logger.write("T", "lost");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_TRUE(files().empty());
    // The lock was released: the logger still works once rebound.
    logger.init(path_.c_str(), 10, 2);
    logger.write("T", "kept");
    EXPECT_EQ(withoutStamps(readFileBytes(path_)), tail("T", "kept"));
}

// Several threads through one logger: every line arrives once and whole,
// with and without rotations in between.
struct ThreadCase {
    const char* file;
    int line;
    unsigned maxSize;
    unsigned backupCount;
};

void PrintTo(const ThreadCase& c, std::ostream* os) { *os << "line " << c.line; }

class LoggerThreadTest : public LoggerTest, public testing::WithParamInterface<ThreadCase> {};

TEST_P(LoggerThreadTest, ConcurrentWritesLoseAndSplitNoLine) {
    const ThreadCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line);
    constexpr int kThreads = 4;
    constexpr int kLinesPerThread = 150;
    Logger logger;
    logger.init(path_.c_str(), c.maxSize, c.backupCount);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logger, t] {
            const std::string tag = "thread" + std::to_string(t);
            for (int i = 0; i < kLinesPerThread; ++i) {
                const std::string text = "line " + std::to_string(i) + " of " + tag + " ......";
                logger.write(tag.c_str(), text.c_str());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    std::string all = readFileBytes(path_);
    for (unsigned n = 1; n <= c.backupCount; ++n) {
        const std::string backup = path_ + "." + std::to_string(n);
        if (fileExists(backup)) {  // fewer rotations than backups leave gaps
            all += readFileBytes(backup);
        }
    }
    std::multiset<std::string> seen;
    std::istringstream rest(withoutStamps(all));
    std::string line;
    while (std::getline(rest, line)) {
        seen.insert(line);
    }
    std::multiset<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        const std::string tag = "thread" + std::to_string(t);
        for (int i = 0; i < kLinesPerThread; ++i) {
            expected.insert(",[" + tag + "] line " + std::to_string(i) + " of " + tag + " ......");
        }
    }
    EXPECT_EQ(seen.size(), expected.size());
    EXPECT_TRUE(seen == expected);
}

INSTANTIATE_TEST_SUITE_P(Threads, LoggerThreadTest,
                         testing::Values(ThreadCase{__FILE__, __LINE__, 1u << 30, 1},
                                         // About 50 bytes a line: 600 lines need
                                         // some 15 rotations, all kept.
                                         ThreadCase{__FILE__, __LINE__, 2048, 100}));

// ---- the logger's lock, made certain ----
// The line's write to the file (File::write, linked with -Wl,--wrap) is a
// seam inside write()'s locked section: the first writer is kept there, and
// the second must be found waiting in the lock of a mutex the first holds,
// never at the file. Without the lock the second reaches the file (or gives
// up on it), whatever the timing.

SeamGate g_fileWriteGate;

}  // namespace

extern "C" int __real__ZN4File5writeEPKvi(void* file, const void* data, int length);
extern "C" int __wrap__ZN4File5writeEPKvi(void* file, const void* data, int length) {
    g_fileWriteGate.pass();
    return __real__ZN4File5writeEPKvi(file, data, length);
}

namespace {

struct HeldWriteCase {
    const char* name;
    unsigned maxSize;
    // What the log and its first backup ("": none) hold at the end, without
    // stamps.
    const char* log;
    const char* backup;
};

void PrintTo(const HeldWriteCase& c, std::ostream* os) { *os << c.name; }

class LoggerHeldWrite : public LoggerTest, public testing::WithParamInterface<HeldWriteCase> {};

TEST_P(LoggerHeldWrite, SecondWriterWaitsUntilTheFirstLineIsDone) {
    const HeldWriteCase& c = GetParam();
    Logger logger;
    logger.init(path_.c_str(), c.maxSize, 2);
    LockWatch watch;
    g_fileWriteGate.close();
    std::atomic<bool> secondDone{false};
    std::thread first([&] { logger.write("first", "one"); });
    EXPECT_TRUE(g_fileWriteGate.waitArrivals(1, [] { return false; }));
    std::thread second([&] {
        logger.write("second", "two");
        secondDone = true;
    });
    EXPECT_TRUE(watch.waitUntilBlocked(second.native_handle(), first.native_handle(),
                                       [&] { return g_fileWriteGate.arrivals() > 1 || secondDone.load(); }));
    EXPECT_EQ(g_fileWriteGate.arrivals(), 1);
    EXPECT_FALSE(secondDone.load());
    g_fileWriteGate.open();
    first.join();
    second.join();
    EXPECT_EQ(withoutStamps(readFileBytes(path_)), c.log);
    if (*c.backup == '\0') {
        EXPECT_FALSE(fileExists(path_ + ".1"));
    } else {
        EXPECT_EQ(withoutStamps(readFileBytes(path_ + ".1")), c.backup);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoggerHeldWrite,
                         testing::Values(HeldWriteCase{"Append", 1u << 20, ",[first] one\n,[second] two\n", ""},
                                         // The first line fills the file: the
                                         // second rotates it away first.
                                         HeldWriteCase{"Rotate", 1, ",[second] two\n", ",[first] one\n"}),
                         [](const testing::TestParamInfo<HeldWriteCase>& info) { return std::string(info.param.name); });

// Time stamps at and past the last second a 32-bit time_t holds, with the
// clock set through the clock seam (FakeClock).
TEST_F(LoggerTest, StampsReadTheYearPast2038) {
    const char* old = std::getenv("TZ");
    const std::string oldTz = old != nullptr ? old : "";
    setenv("TZ", "UTC0", 1);
    Logger logger;
    logger.init(path_.c_str(), 10240, 2);
    {
        const FakeClock clock(2147483647, 0);  // 2038-01-19 03:14:07 UTC
        logger.write("Reboot", "last second");
    }
    {
        const FakeClock clock(2147483648, 0);
        logger.write("Reboot", "first second past");
    }
    {
        const FakeClock clock(2208988800 + 3723, 0);  // 2040-01-01 01:02:03 UTC
        Logger::writeLog(path_.c_str(), "Restart", "in 2040", 10240, 2);
    }
    if (old != nullptr) {
        setenv("TZ", oldTz.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    EXPECT_EQ(readFileBytes(path_),
              "2038-01-19 03:14:07,[Reboot] last second\n"
              "2038-01-19 03:14:08,[Reboot] first second past\n"
              "2040-01-01 01:02:03,[Restart] in 2040\n");
}

// ---- the exact bytes in the files at the size limit -------------------------
// With the clock and the time zone fixed, every byte the log and its backup
// hold is known: the line is written whole (also when it alone is larger
// than the limit, or than any stream buffer), with its line feed and nothing
// after it, onto the old bytes as they were; a rotation moves the old file
// as it was, whatever bytes it holds, and replaces the backup.

// Local time is UTC while it lives, so that the stamps are known.
class UtcZone {
public:
    UtcZone() {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    ~UtcZone() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    UtcZone(const UtcZone&) = delete;
    UtcZone& operator=(const UtcZone&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

// 2024-03-05 14:03:09 UTC.
constexpr std::int64_t kStampSeconds = 1709647389;
const char kStamp[] = "2024-03-05 14:03:09";

// n bytes of every value, line feeds and NULs included, repeating only
// after some 64000: a file moved or copied short, or shifted, differs.
std::string mixedBytes(std::size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 253 + seed) % 256);
    }
    return bytes;
}

// Text for a line: no NUL (the text ends at its first), otherwise any byte.
std::string lineText(std::size_t n) {
    std::string text = mixedBytes(n, 3);
    for (char& c : text) {
        if (c == '\0') {
            c = '.';
        }
    }
    return text;
}

struct ExactCase {
    const char* file;
    int line;
    const char* name;
    long existing;        // bytes in the log before the write; -1: no log
    long backup;          // bytes in path.1 before the write; -1: none
    unsigned maxSize;
    std::size_t textSize;
    bool rotates;
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

const ExactCase kExactCases[] = {
    {__FILE__, __LINE__, "one_below", 10239, -1, 10240, 12, false},
    {__FILE__, __LINE__, "at_the_limit", 10240, -1, 10240, 12, true},
    {__FILE__, __LINE__, "one_above", 10241, -1, 10240, 12, true},
    {__FILE__, __LINE__, "at_the_limit_over_a_backup", 10240, 20000, 10240, 12, true},
    {__FILE__, __LINE__, "below_with_a_backup_left_alone", 10239, 20000, 10240, 12, false},
    // A line longer than the limit, into no file and into an almost full one.
    {__FILE__, __LINE__, "long_line_new_file", -1, -1, 10240, 10300, false},
    {__FILE__, __LINE__, "long_line_one_below", 10239, -1, 10240, 10300, false},
    // Longer than any stream buffer or fixed line buffer.
    {__FILE__, __LINE__, "very_long_line", 10239, -1, 10240, 70000, false},
    {__FILE__, __LINE__, "very_long_line_after_rotation", 10240, -1, 10240, 70000, true},
    {__FILE__, __LINE__, "empty_file_limit_zero", 0, -1, 0, 5, true},
};

class LoggerExactBytes : public LoggerTest, public testing::WithParamInterface<ExactCase> {};

TEST_P(LoggerExactBytes, FilesHoldExactlyTheOldBytesAndTheLine) {
    const ExactCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.file << ":" << c.line << " " << c.name);
    const std::string old = c.existing >= 0 ? mixedBytes(static_cast<std::size_t>(c.existing), 0) : "";
    const std::string oldBackup = c.backup >= 0 ? mixedBytes(static_cast<std::size_t>(c.backup), 1) : "";
    if (c.existing >= 0) {
        ASSERT_TRUE(writeFileBytes(path_, old));
    }
    if (c.backup >= 0) {
        ASSERT_TRUE(writeFileBytes(path_ + ".1", oldBackup));
    }
    const std::string text = lineText(c.textSize);
    const std::string line = std::string(kStamp) + ",[Limit] " + text + "\n";
    {
        const UtcZone utc;
        const FakeClock clock(kStampSeconds, 0);
        Logger logger;
        logger.init(path_.c_str(), c.maxSize, 2);
        logger.write("Limit", text.c_str());
    }
    std::set<std::string> expectedFiles{"app.log"};
    if (c.rotates) {
        EXPECT_TRUE(sameBytes(readFileBytes(path_), line));
        EXPECT_TRUE(sameBytes(readFileBytes(path_ + ".1"), old));
        expectedFiles.insert("app.log.1");
    } else {
        EXPECT_TRUE(sameBytes(readFileBytes(path_), old + line));
        if (c.backup >= 0) {
            EXPECT_TRUE(sameBytes(readFileBytes(path_ + ".1"), oldBackup));
            expectedFiles.insert("app.log.1");
        }
    }
    EXPECT_EQ(files(), expectedFiles);
}

INSTANTIATE_TEST_SUITE_P(Limits, LoggerExactBytes, testing::ValuesIn(kExactCases),
                         [](const testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

// The line that takes the file past the limit goes in whole; the next write
// moves the whole over-full file aside, byte for byte, and starts afresh.
TEST_F(LoggerTest, LinePastTheLimitIsKeptWholeAndMovedWhole) {
    const std::string old = mixedBytes(10200, 0);
    ASSERT_TRUE(writeFileBytes(path_, old));
    const std::string first = lineText(100);
    const std::string second = lineText(7);
    const std::string stamp(kStamp);
    {
        const UtcZone utc;
        const FakeClock clock(kStampSeconds, 0);
        Logger logger;
        logger.init(path_.c_str(), 10240, 2);
        logger.write("A", first.c_str());
        EXPECT_TRUE(sameBytes(readFileBytes(path_), old + stamp + ",[A] " + first + "\n"));
        logger.write("B", second.c_str());
    }
    EXPECT_TRUE(sameBytes(readFileBytes(path_ + ".1"), old + stamp + ",[A] " + first + "\n"));
    EXPECT_TRUE(sameBytes(readFileBytes(path_), stamp + ",[B] " + second + "\n"));
    EXPECT_EQ(files(), (std::set<std::string>{"app.log", "app.log.1"}));
}

}  // namespace
