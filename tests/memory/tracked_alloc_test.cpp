#include "technic/memory/TrackedAlloc.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LockWatch.h"

// Huge requests must come back as failures, not end the process, under the
// sanitizers too.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
#endif
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

int threadId() { return static_cast<int>(syscall(SYS_gettid)); }

std::string hex8(const void* p) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p) & 0xFFFFFFFFu));
    return text;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

// The dump before any tracked allocation, taken before the first test runs.
std::string g_pristineDump;

class PristineDump : public testing::Environment {
public:
    void SetUp() override {
        testing::internal::CaptureStdout();
        dumpMemHistory();
        g_pristineDump = testing::internal::GetCapturedStdout();
    }
};
testing::Environment* const g_pristineEnv = testing::AddGlobalTestEnvironment(new PristineDump);

TEST(TrackedAlloc, ZeroSizeGivesOneByteRecord) {
    const int before = memhistory::nextIndex();
    char* p = new (__FILE__, __LINE__) char[0];
    char* q = new (__FILE__, __LINE__) char[0];
    const MemHistoryRecord r = memhistory::record(before);
    EXPECT_EQ(r.address, static_cast<void*>(p));
    EXPECT_EQ(r.size, 1);
    EXPECT_NE(p, q);  // distinct blocks
    void* single = operator new(0, __FILE__, __LINE__);
    EXPECT_EQ(memhistory::record((before + 2) % 100).size, 1);
    operator delete(single);
    delete[] p;
    delete[] q;
}

TEST(TrackedAlloc, RecordsCallSiteSizeAddressAndKernelThreadId) {
    struct Thing {
        long a[3];
    };
    const int before = memhistory::nextIndex();
    const int line = __LINE__ + 1;
    Thing* t = new ("unit/thing.cpp", line) Thing();
    const MemHistoryRecord r = memhistory::record(before);
    EXPECT_STREQ(r.file, "unit/thing.cpp");
    EXPECT_EQ(r.line, line);
    EXPECT_EQ(r.size, static_cast<int>(sizeof(Thing)));
    EXPECT_EQ(r.address, static_cast<void*>(t));
    EXPECT_EQ(r.threadId, threadId());
    EXPECT_EQ(memhistory::nextIndex(), (before + 1) % 100);
    delete t;
}

// The thread id is cached per thread; a forked child runs on a thread with
// another id and must record that one, not its parent's.
TEST(TrackedAlloc, ChildAfterForkRecordsItsOwnThreadId) {
    delete new (__FILE__, __LINE__) char;  // the parent's id is cached now
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int before = memhistory::nextIndex();
        char* p = new ("child.cpp", 1) char;
        const MemHistoryRecord r = memhistory::record(before);
        delete p;
        _exit(r.threadId == threadId() && r.threadId == static_cast<int>(getpid()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child recorded another thread's id";
}

TEST(TrackedAlloc, RingWrapsAfterOneHundred) {
    const int start = memhistory::nextIndex();
    std::vector<char*> blocks;
    for (int i = 0; i < 250; ++i) {
        blocks.push_back(new ("ring.cpp", i) char[static_cast<std::size_t>(i % 7 + 1)]);
        if (i == 99) {
            EXPECT_EQ(memhistory::nextIndex(), start);  // the 101st overwrites the first slot used
        }
    }
    EXPECT_EQ(memhistory::nextIndex(), (start + 50) % 100);
    // The ring holds the last 100 (150..249); the oldest sits at next.
    for (int k = 0; k < 100; ++k) {
        const int i = 150 + k;
        const MemHistoryRecord r = memhistory::record((start + i) % 100);
        EXPECT_EQ(r.line, i);
        EXPECT_EQ(r.address, static_cast<void*>(blocks[static_cast<std::size_t>(i)]));
        EXPECT_EQ(r.size, i % 7 + 1);
    }
    for (char* b : blocks) {
        delete[] b;
    }
}

TEST(TrackedAlloc, DumpBeforeAnyAllocationShowsInitialRecords) {
    const std::vector<std::string> got = lines(g_pristineDump);
    ASSERT_EQ(got.size(), 102u);
    EXPECT_EQ(got[0], "Mem History:");
    EXPECT_EQ(got[1], "\tFailed threadId=" + std::to_string(threadId()));
    for (std::size_t i = 2; i < got.size(); ++i) {
        EXPECT_EQ(got[i], "Latest newed Mem:address(0x00000000),alloc in NULL File line 0 size=0,pid=0");
    }
}

TEST(TrackedAlloc, DumpListsSlotsInOrderWithTheAllocatingThreadAsPid) {
    const int start = memhistory::nextIndex();
    std::vector<char*> blocks(100, nullptr);
    std::vector<int> owners(100, 0);
    // Half from this thread, half from another one.
    for (int i = 0; i < 100; ++i) {
        if (i % 2 == 0) {
            blocks[static_cast<std::size_t>(i)] = new ("dump.cpp", 1000 + i) char[static_cast<std::size_t>(i + 1)];
            owners[static_cast<std::size_t>(i)] = threadId();
        } else {
            std::thread([&, i] {
                blocks[static_cast<std::size_t>(i)] = new ("dump.cpp", 1000 + i) char[static_cast<std::size_t>(i + 1)];
                owners[static_cast<std::size_t>(i)] = threadId();
            }).join();
        }
    }
    ASSERT_EQ(memhistory::nextIndex(), start);
    testing::internal::CaptureStdout();
    EXPECT_EQ(dumpMemHistory(), 0);
    const std::vector<std::string> got = lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(got.size(), 102u);
    EXPECT_EQ(got[0], "Mem History:");
    EXPECT_EQ(got[1], "\tFailed threadId=" + std::to_string(threadId()));
    for (int slot = 0; slot < 100; ++slot) {
        const int i = (slot - start + 100) % 100;
        const std::size_t k = static_cast<std::size_t>(i);
        const std::string expected = "Latest newed Mem:address(0x" + hex8(blocks[k]) + "),alloc in dump.cpp line " +
                                     std::to_string(1000 + i) + " size=" + std::to_string(i + 1) +
                                     ",pid=" + std::to_string(owners[k]);
        EXPECT_EQ(got[static_cast<std::size_t>(slot) + 2], expected) << "slot " << slot;
    }
    // The other thread's id, not the process id.
    EXPECT_NE(owners[1], getpid());
    EXPECT_NE(owners[1], owners[0]);
    for (char* b : blocks) {
        delete[] b;
    }
}

TEST(TrackedAlloc, ThreadsLeaveAConsistentRing) {
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    const int start = memhistory::nextIndex();
    struct Made {
        void* address;
        int tid;
    };
    std::vector<std::vector<Made>> made(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            const int tid = threadId();
            for (int j = 0; j < kEach; ++j) {
                // line encodes thread and sequence; size too.
                void* p = operator new(static_cast<std::size_t>(t + 1), "mt.cpp", t * 10000 + j);
                made[static_cast<std::size_t>(t)].push_back({p, tid});
            }
        });
    }
    go = true;
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(memhistory::nextIndex(), (start + kThreads * kEach) % 100);
    std::vector<int> lastSeen(kThreads, -1);
    for (int s = 0; s < 100; ++s) {
        // Oldest first.
        const MemHistoryRecord r = memhistory::record((memhistory::nextIndex() + s) % 100);
        ASSERT_STREQ(r.file, "mt.cpp");
        const int t = r.line / 10000;
        const int j = r.line % 10000;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        const Made& m = made[static_cast<std::size_t>(t)][static_cast<std::size_t>(j)];
        // Every field belongs to the same allocation.
        EXPECT_EQ(r.address, m.address) << "slot " << s;
        EXPECT_EQ(r.threadId, m.tid) << "slot " << s;
        EXPECT_EQ(r.size, t + 1) << "slot " << s;
        // Per thread, the ring keeps allocation order.
        EXPECT_GT(j, lastSeen[static_cast<std::size_t>(t)]);
        lastSeen[static_cast<std::size_t>(t)] = j;
    }
    for (auto& list : made) {
        for (const Made& m : list) {
            operator delete(m.address);
        }
    }
}

// ---- the history lock, made certain ----
// The history lock is the one memhistory::nextIndex() takes. The first
// caller is stopped right after it has taken it (LockWatch); a second
// allocation must then wait in the lock, and its record must come after
// everything the first did under it. Without the lock the first is never
// stopped, or the second is found past the lock: both fail, whatever the
// timing.

enum class First { Single, Array, Dump };

struct HeldCase {
    const char* name;
    First first;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HistoryLockHeld : public testing::TestWithParam<HeldCase> {};

// Each run's second allocation names a line of its own, so that records of
// earlier runs in the ring are not taken for it.
int g_heldRuns = 0;

TEST_P(HistoryLockHeld, SecondAllocationWaitsAndRecordsAfterTheFirst) {
    const HeldCase& c = GetParam();
    LockWatch watch;
    const std::vector<const void*> taken = watch.locksTakenBy([] { memhistory::nextIndex(); });
    ASSERT_EQ(taken.size(), 1u) << "nextIndex() takes the history lock once";
    const int start = memhistory::nextIndex();
    const int secondLine = 1000 + ++g_heldRuns;
    if (c.first == First::Dump) {
        testing::internal::CaptureStdout();
    }
    // From here on this thread takes no tracked allocation and no history
    // read until the parked thread is let go: it would park itself.
    void* firstBlock = nullptr;
    void* secondBlock = nullptr;
    const LockWatch::Overlap o = watch.runOverlapped(
        taken[0],
        [&] {
            if (c.first == First::Single) {
                firstBlock = operator new(3, "held-first.cpp", 1);
            } else if (c.first == First::Array) {
                firstBlock = operator new[](5, "held-first.cpp", 2);
            } else {
                dumpMemHistory();
            }
        },
        [&] { secondBlock = operator new(7, "held-second.cpp", secondLine); });
    EXPECT_TRUE(o.parked) << "the first caller never took the history lock";
    EXPECT_EQ(o.secondWaitedOn, o.parked ? taken[0] : nullptr) << "the second allocation did not wait for the history";
    EXPECT_EQ(o.heldByFirst, o.parked);
    EXPECT_FALSE(o.secondFinishedEarly);
    std::string dump;
    if (c.first == First::Dump) {
        dump = testing::internal::GetCapturedStdout();
    }

    // The first's record (if any) in the slot the ring was at, the second's
    // in the next one.
    const int firstSlot = start;
    const int secondSlot = c.first == First::Dump ? start : (start + 1) % 100;
    EXPECT_EQ(memhistory::nextIndex(), (secondSlot + 1) % 100);
    if (c.first != First::Dump) {
        const MemHistoryRecord r = memhistory::record(firstSlot);
        EXPECT_STREQ(r.file, "held-first.cpp");
        EXPECT_EQ(r.address, firstBlock);
        EXPECT_EQ(r.size, c.first == First::Single ? 3 : 5);
    }
    const MemHistoryRecord r = memhistory::record(secondSlot);
    EXPECT_STREQ(r.file, "held-second.cpp");
    EXPECT_EQ(r.line, secondLine);
    EXPECT_EQ(r.address, secondBlock);
    EXPECT_EQ(r.size, 7);
    if (c.first == First::Dump) {
        // The dump held the lock for all of its lines: the allocation that
        // waited for it is not among them.
        const std::vector<std::string> got = lines(dump);
        EXPECT_EQ(got.size(), 102u);
        EXPECT_EQ(dump.find("held-second.cpp line " + std::to_string(secondLine) + " "), std::string::npos);
    }
    if (c.first == First::Array) {
        operator delete[](firstBlock);
    } else if (c.first == First::Single) {
        operator delete(firstBlock);
    }
    operator delete(secondBlock);
}

INSTANTIATE_TEST_SUITE_P(First, HistoryLockHeld,
                         testing::Values(HeldCase{"Single", First::Single}, HeldCase{"Array", First::Array},
                                         HeldCase{"Dump", First::Dump}),
                         [](const testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

// ---- failure ----

// More than the address space allows, on the 32-bit target as well as here.
std::size_t hugeSize() {
    volatile std::size_t huge = std::numeric_limits<std::size_t>::max() - 4096;
    return huge;
}

enum class Form { Single, Array };
enum class Catch { AsKvBadAlloc, AsStdBadAlloc };

struct BadAllocCase {
    const char* file;
    int line;
    const char* name;
    Form form;
    Catch as;
};

void PrintTo(const BadAllocCase& c, std::ostream* os) { *os << c.name << " (" << c.file << ":" << c.line << ")"; }

class TrackedAllocFailure : public testing::TestWithParam<BadAllocCase> {};

TEST_P(TrackedAllocFailure, ThrowsKvBadAllocAndRecordsNothing) {
    const BadAllocCase& c = GetParam();
    const int before = memhistory::nextIndex();
    const MemHistoryRecord oldRecord = memhistory::record(before);
    bool caught = false;
    testing::internal::CaptureStdout();
    auto allocate = [&] {
        if (c.form == Form::Single) {
            operator delete(operator new(hugeSize(), __FILE__, __LINE__));
        } else {
            operator delete[](operator new[](hugeSize(), __FILE__, __LINE__));
        }
    };
    if (c.as == Catch::AsKvBadAlloc) {
        try {
            allocate();
        } catch (const KvBadAlloc&) {
            caught = true;
        }
    } else {
        try {
            allocate();
        } catch (const std::bad_alloc&) {
            caught = true;
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(caught) << c.name;
    EXPECT_EQ(memhistory::nextIndex(), before);
    const MemHistoryRecord now = memhistory::record(before);
    EXPECT_EQ(now.address, oldRecord.address);
    EXPECT_EQ(now.line, oldRecord.line);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, TrackedAllocFailure,
    testing::Values(BadAllocCase{__FILE__, __LINE__, "SingleAsKvBadAlloc", Form::Single, Catch::AsKvBadAlloc},
                    BadAllocCase{__FILE__, __LINE__, "SingleAsStdBadAlloc", Form::Single, Catch::AsStdBadAlloc},
                    BadAllocCase{__FILE__, __LINE__, "ArrayAsKvBadAlloc", Form::Array, Catch::AsKvBadAlloc},
                    BadAllocCase{__FILE__, __LINE__, "ArrayAsStdBadAlloc", Form::Array, Catch::AsStdBadAlloc}),
    [](const testing::TestParamInfo<BadAllocCase>& info) { return std::string(info.param.name); });

TEST(TrackedAlloc, ThrowingConstructorGivesTheBlockBack) {
    struct Bomb {
        Bomb() { throw 7; }
    };
    const int before = memhistory::nextIndex();
    EXPECT_THROW(new (__FILE__, __LINE__) Bomb(), int);
    // Recorded (the allocation happened); the block went back to the
    // allocator through the matching placement delete (asan would see a leak).
    EXPECT_EQ(memhistory::nextIndex(), (before + 1) % 100);
}

}  // namespace
