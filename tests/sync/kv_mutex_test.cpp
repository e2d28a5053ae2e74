#include "technic/sync/KvMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "technic/sync/KvMutexChecker.h"
#include "technic/sync/KvMutexIDAlloc.h"
#include "technic/base/KvPthreadMutex.h"
#include "tests/support/LockWatch.h"
#include "tests/support/SeamGate.h"

// Reaches the inner mutex so that a test can take it out of the initialised
// state and put it back.
struct KvMutexTestAccess {
    static KvPthreadMutex* inner(KvMutex& m) { return m.mutex_; }
};

namespace {

using namespace std::chrono_literals;

struct CheckerCall {
    bool isLock;
    KvMutex* mutex;
    std::string file;
    int line;
    unsigned id;
};

// Records every call; installed for the life of the object.
class RecordingChecker : public IKvMutexChecker {
public:
    RecordingChecker() : IKvMutexChecker(7) { setMutexChecker(this); }
    ~RecordingChecker() override { setMutexChecker(nullptr); }

    void checkLock(KvMutex* mutex, const char* file, int line, unsigned id) override {
        std::lock_guard<std::mutex> g(m_);
        calls.push_back({true, mutex, file, line, id});
    }
    void checkUnlock(KvMutex* mutex, const char* file, int line, unsigned id) override {
        std::lock_guard<std::mutex> g(m_);
        calls.push_back({false, mutex, file, line, id});
    }

    std::vector<CheckerCall> calls;

private:
    std::mutex m_;
};

// True when another thread can take and release m within a few seconds; a
// mutex left held makes it false instead of hanging the test.
bool lockableFromOtherThread(KvMutex& m) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> f = done->get_future();
    std::thread([&m, done] {
        m.lock(__FILE__, __LINE__);
        m.unlock(__FILE__, __LINE__);
        done->set_value();
    }).detach();
    return f.wait_for(10s) == std::future_status::ready;
}

std::string lineOfFile(const std::string& path, int wanted) {
    std::ifstream in(path);
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) {
        if (n == wanted) {
            return text;
        }
    }
    return "";
}

unsigned low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p) & 0xFFFFFFFFu); }

// ---- KvPthreadMutex ----

TEST(KvPthreadMutex, InitOnHeldMutexReturnsMinusOneAndKeepsItHeld) {
    LockWatch watch;
    KvPthreadMutex m;
    ASSERT_EQ(m.lock(), 0);
    EXPECT_EQ(m.init(), -1);
    EXPECT_TRUE(m.isInitialized());
    EXPECT_EQ(m.getKey(), 0x55AA55AAu);

    // Still held: another thread has to wait until this one unlocks.
    std::atomic<bool> got{false};
    std::thread other([&] {
        m.lock();
        got = true;
        m.unlock();
    });
    EXPECT_TRUE(watch.waitUntilBlocked(other.native_handle(), pthread_self(), [&] { return got.load(); }));
    EXPECT_FALSE(got.load());
    EXPECT_EQ(m.unlock(), 0);
    other.join();
    EXPECT_TRUE(got.load());
}

TEST(KvPthreadMutex, DestroyedMutexRefusesAtOnce) {
    alignas(KvPthreadMutex) unsigned char storage[sizeof(KvPthreadMutex)];
    KvPthreadMutex* m = new (storage) KvPthreadMutex();
    ASSERT_EQ(m->lock(), 0);
    ASSERT_EQ(m->unlock(), 0);
    m->~KvPthreadMutex();

    EXPECT_FALSE(m->isInitialized());
    EXPECT_EQ(m->getKey(), 0u);
    EXPECT_EQ(m->lock(), -2);
    EXPECT_EQ(m->unlock(), -2);

    // init() brings it back.
    EXPECT_EQ(m->init(), 0);
    EXPECT_EQ(m->lock(), 0);
    EXPECT_EQ(m->unlock(), 0);
    m->~KvPthreadMutex();
}

TEST(KvPthreadMutexLock, HoldsForTheScopeAndReleasesEarlyOnce) {
    KvPthreadMutex m;
    {
        KvPthreadMutexLock guard(m);
        guard.unlock();
        // Released early: this thread can take it again.
        ASSERT_EQ(m.lock(), 0);
        ASSERT_EQ(m.unlock(), 0);
    }
    // The guard's destructor must not have unlocked a second time, which
    // would release a lock someone else holds.
    ASSERT_EQ(m.lock(), 0);
    {
        alignas(KvPthreadMutex) unsigned char storage[sizeof(KvPthreadMutex)];
        KvPthreadMutex* dead = new (storage) KvPthreadMutex();
        dead->~KvPthreadMutex();
        KvPthreadMutexLock noLock(*dead);  // nothing held, nothing released
    }
    EXPECT_EQ(m.unlock(), 0);
}

// ---- identities ----

TEST(KvMutexIdentity, LowestFreeIdentityIsHandedOutAndReused) {
    // No KvMutex is alive between tests, so numbering starts at 0.
    auto a = std::make_unique<KvMutex>();
    auto b = std::make_unique<KvMutex>();
    EXPECT_EQ(a->getId(), 0u);
    EXPECT_EQ(b->getId(), 1u);
    a.reset();
    KvMutex c;
    EXPECT_EQ(c.getId(), 0u);
    KvMutex d;
    EXPECT_EQ(d.getId(), 2u);
}

TEST(KvMutexIdentity, FreeingAnIdentityNotInUseChangesNothing) {
    KvMutex a;  // 0
    KvMutex b;  // 1
    KvMutexIDAlloc* alloc = Singlton<KvMutexIDAlloc>::getInstance();
    const int words = alloc->wordCount();
    alloc->freeID(7);            // never handed out
    alloc->freeID(1u << 30);     // far beyond the bitmap
    EXPECT_EQ(alloc->wordCount(), words);

    // A toggled bit 7 would make 7 look taken and hand out 8 after 6.
    std::vector<std::unique_ptr<KvMutex>> more;
    for (unsigned expected = 2; expected <= 9; ++expected) {
        more.push_back(std::make_unique<KvMutex>());
        EXPECT_EQ(more.back()->getId(), expected);
    }
}

TEST(KvMutexIdentity, FullBitmapGrowsByTenWordsAndHandsOutTheNextBlock) {
    KvMutexIDAlloc* alloc = Singlton<KvMutexIDAlloc>::getInstance();
    std::vector<std::unique_ptr<KvMutex>> alive;
    alive.push_back(std::make_unique<KvMutex>());
    const int words = alloc->wordCount();
    ASSERT_GE(words, 10);
    ASSERT_EQ(words % 10, 0);
    const unsigned capacity = static_cast<unsigned>(words) * 32u;

    // Fill every identity of the present bitmap (0 .. capacity-1).
    while (alive.size() < capacity) {
        alive.push_back(std::make_unique<KvMutex>());
        ASSERT_EQ(alive.back()->getId(), alive.size() - 1);
    }
    EXPECT_EQ(alloc->wordCount(), words);

    // In a fresh process: 320 alive, the 321st gets 320 and 20 words.
    alive.push_back(std::make_unique<KvMutex>());
    EXPECT_EQ(alive.back()->getId(), capacity);
    EXPECT_EQ(alloc->wordCount(), words + 10);

    // The bitmap never shrinks; freed identities are reused lowest first.
    alive[5].reset();
    alive[3].reset();
    KvMutex again;
    EXPECT_EQ(again.getId(), 3u);
    alive.clear();
    EXPECT_EQ(alloc->wordCount(), words + 10);
}

TEST(KvMutexIdentity, ConcurrentAllocAndFreeNeverHandOutOneIdentityTwice) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    constexpr int kBatch = 20;
    std::mutex liveLock;
    std::set<unsigned> live;
    std::atomic<int> duplicates{0};
    std::atomic<bool> go{false};

    auto worker = [&] {
        while (!go.load()) {
            std::this_thread::yield();
        }
        for (int r = 0; r < kRounds; ++r) {
            std::vector<std::unique_ptr<KvMutex>> batch;
            for (int i = 0; i < kBatch; ++i) {
                batch.push_back(std::make_unique<KvMutex>());
                std::lock_guard<std::mutex> g(liveLock);
                if (!live.insert(batch.back()->getId()).second) {
                    ++duplicates;
                }
            }
            for (auto& m : batch) {
                {
                    std::lock_guard<std::mutex> g(liveLock);
                    live.erase(m->getId());
                }
                m.reset();
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(worker);
    }
    go = true;
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(duplicates.load(), 0);
    // Everything was given back: numbering starts at 0 again.
    KvMutex first;
    EXPECT_EQ(first.getId(), 0u);
}

// ---- locking ----

TEST(KvMutex, GuardsExcludeEachOtherSoNoUpdateIsLost) {
    constexpr int kThreads = 4;
    constexpr int kIncrements = 5000;
    KvMutex m;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kIncrements; ++i) {
                KvMutexGuard guard(m, __FILE__, __LINE__);
                const long seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kIncrements);
}

// ---- exclusion, made certain ----
// One thread holds the lock and stays inside; a second asks for it. The
// second must be found blocked in the lock of a mutex the first holds, and
// never inside; once the first leaves, the second gets in. Without the lock
// the second walks in, whatever the timing.

struct LockPair {
    KvPthreadMutex plain;
    KvMutex checked;
};

struct ExclusionCase {
    const char* name;
    // Takes the lock in its form, runs inside, lets go.
    void (*run)(LockPair& locks, const std::function<void()>& inside);
};

void PrintTo(const ExclusionCase& c, std::ostream* os) { *os << c.name; }

const ExclusionCase kExclusionCases[] = {
    {"KvPthreadMutex",
     [](LockPair& l, const std::function<void()>& inside) {
         l.plain.lock();
         inside();
         l.plain.unlock();
     }},
    {"KvPthreadMutexLock",
     [](LockPair& l, const std::function<void()>& inside) {
         KvPthreadMutexLock guard(l.plain);
         inside();
     }},
    {"KvMutex",
     [](LockPair& l, const std::function<void()>& inside) {
         l.checked.lock(__FILE__, __LINE__);
         inside();
         l.checked.unlock(__FILE__, __LINE__);
     }},
    {"KvMutexGuard",
     [](LockPair& l, const std::function<void()>& inside) {
         KvMutexGuard guard(l.checked, __FILE__, __LINE__);
         inside();
     }},
};

class Exclusion : public testing::TestWithParam<ExclusionCase> {};

TEST_P(Exclusion, SecondWaitsWhileTheFirstIsInside) {
    const ExclusionCase& c = GetParam();
    LockPair locks;
    LockWatch watch;
    std::atomic<bool> firstIn{false};
    std::atomic<bool> leave{false};
    std::atomic<bool> secondIn{false};
    std::atomic<bool> firstInWhileSecondIn{false};
    std::thread first([&] {
        c.run(locks, [&] {
            firstIn = true;
            waitForState([&] { return leave.load(); });
            firstIn = false;
        });
    });
    EXPECT_TRUE(waitForState([&] { return firstIn.load(); }));
    std::thread second([&] {
        c.run(locks, [&] {
            firstInWhileSecondIn = firstIn.load();
            secondIn = true;
        });
    });
    EXPECT_TRUE(watch.waitUntilBlocked(second.native_handle(), first.native_handle(),
                                       [&] { return secondIn.load(); }));
    EXPECT_FALSE(secondIn.load());
    leave = true;
    first.join();
    second.join();
    EXPECT_TRUE(secondIn.load());
    EXPECT_FALSE(firstInWhileSecondIn.load());
}

INSTANTIATE_TEST_SUITE_P(Forms, Exclusion, testing::ValuesIn(kExclusionCases),
                         [](const testing::TestParamInfo<ExclusionCase>& info) { return std::string(info.param.name); });

// Stops the first thread that reaches the chosen call of the checker, so
// that the test can look at the mutex from outside while a checker runs.
class GateChecker : public IKvMutexChecker {
public:
    GateChecker(bool atLock, SeamGate& gate) : IKvMutexChecker(4), atLock_(atLock), gate_(gate) {
        setMutexChecker(this);
    }
    ~GateChecker() override { setMutexChecker(nullptr); }
    void checkLock(KvMutex*, const char*, int, unsigned) override {
        ++locks;
        if (atLock_) {
            gate_.pass();
        }
    }
    void checkUnlock(KvMutex*, const char*, int, unsigned) override {
        if (!atLock_) {
            gate_.pass();
        }
    }
    std::atomic<int> locks{0};

private:
    const bool atLock_;
    SeamGate& gate_;
};

// A checker is told of a lock after it is taken and of an unlock before it
// is released: while the first thread is held in either call, a second
// thread waits in the lock and has reached neither call.
TEST(KvMutexChecker, CallsRunInsideTheLockedSection) {
    for (const bool atLock : {true, false}) {
        SCOPED_TRACE(atLock ? "held in checkLock" : "held in checkUnlock");
        SeamGate gate;
        gate.close();
        GateChecker checker(atLock, gate);
        KvMutex m;
        LockWatch watch;
        std::atomic<bool> secondDone{false};
        std::thread first([&] { KvMutexGuard guard(m, __FILE__, __LINE__); });
        EXPECT_TRUE(gate.waitArrivals(1, [] { return false; }));
        std::thread second([&] {
            KvMutexGuard guard(m, __FILE__, __LINE__);
            secondDone = true;
        });
        EXPECT_TRUE(watch.waitUntilBlocked(second.native_handle(), first.native_handle(),
                                           [&] { return gate.arrivals() > 1 || checker.locks.load() > 1; }));
        EXPECT_EQ(gate.arrivals(), 1);
        EXPECT_EQ(checker.locks.load(), 1);
        gate.open();
        first.join();
        second.join();
        EXPECT_TRUE(secondDone.load());
        EXPECT_EQ(checker.locks.load(), 2);
    }
}

TEST(KvMutexChecker, NullCheckerIsInForceUntilAnotherIsInstalled) {
    IKvMutexChecker* null = getMutexChecker();
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(null->getTag(), 210);
    EXPECT_EQ(null, Singlton<NullKvMutexChecker>::getInstance());
    {
        RecordingChecker recorder;
        EXPECT_EQ(getMutexChecker(), &recorder);
        EXPECT_EQ(getMutexChecker()->getTag(), 7);
    }
    EXPECT_EQ(getMutexChecker(), null);
}

TEST(KvMutexChecker, SeesLockAndUnlockWithTheCallersPositionAndIdentity) {
    RecordingChecker recorder;
    KvMutex m;
    const int lockLine = __LINE__ + 1;
    m.lock("caller.cpp", lockLine);
    m.unlock("other.cpp", 99);
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_TRUE(recorder.calls[0].isLock);
    EXPECT_EQ(recorder.calls[0].mutex, &m);
    EXPECT_EQ(recorder.calls[0].file, "caller.cpp");
    EXPECT_EQ(recorder.calls[0].line, lockLine);
    EXPECT_EQ(recorder.calls[0].id, m.getId());
    EXPECT_FALSE(recorder.calls[1].isLock);
    EXPECT_EQ(recorder.calls[1].file, "other.cpp");
    EXPECT_EQ(recorder.calls[1].line, 99);
    EXPECT_EQ(recorder.calls[1].id, m.getId());
}

TEST(KvMutexGuard, UnlocksWhenTheScopeIsLeftByAnExceptionWithItsOwnPosition) {
    RecordingChecker recorder;
    KvMutex m;
    int guardLine = 0;
    try {
        guardLine = __LINE__ + 1;
        KvMutexGuard guard(m, __FILE__, guardLine);
        throw std::logic_error("leave");
    } catch (const std::logic_error&) {
    }
    EXPECT_TRUE(lockableFromOtherThread(m));

    ASSERT_GE(recorder.calls.size(), 2u);
    const CheckerCall& lock = recorder.calls[0];
    const CheckerCall& unlock = recorder.calls[1];
    EXPECT_TRUE(lock.isLock);
    EXPECT_EQ(lock.file, __FILE__);
    EXPECT_EQ(lock.line, guardLine);

    // The unlock names the guard's destructor in technic/sync/KvMutex.h.
    EXPECT_FALSE(unlock.isLock);
    const std::string suffix = "technic/sync/KvMutex.h";
    ASSERT_GE(unlock.file.size(), suffix.size());
    EXPECT_EQ(unlock.file.substr(unlock.file.size() - suffix.size()), suffix);
    EXPECT_NE(lineOfFile(unlock.file, unlock.line).find("~KvMutexGuard()"), std::string::npos)
        << unlock.file << ":" << unlock.line;
}

// Counts the threads between checkLock and checkUnlock. The checker is told
// of a lock after it is taken and of an unlock before it is released, so with
// one mutex that count can never exceed one.
class OverlapChecker : public IKvMutexChecker {
public:
    OverlapChecker() : IKvMutexChecker(3) { setMutexChecker(this); }
    ~OverlapChecker() override { setMutexChecker(nullptr); }
    void checkLock(KvMutex*, const char*, int, unsigned) override {
        if (inside.fetch_add(1) != 0) {
            ++overlaps;
        }
        std::this_thread::yield();
    }
    void checkUnlock(KvMutex*, const char*, int, unsigned) override {
        std::this_thread::yield();
        inside.fetch_sub(1);
    }
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
};

TEST(KvMutexChecker, CallsRunOnlyWhileTheMutexIsHeld) {
    OverlapChecker checker;
    KvMutex m;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                KvMutexGuard guard(m, __FILE__, __LINE__);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(checker.overlaps.load(), 0);
}

// ---- a mutex whose inner mutex is not initialised ----

struct NotInitializedCase {
    const char* file;
    int line;
    const char* op;  // "lock" or "unlock"
    std::uint32_t key;      // what the storage holds instead of the live key
    const char* keyText;    // as the message must show it
};

// Puts key into the key word of destroyed storage (the word follows the
// pthread mutex); the caller checks it arrived with getKey().
void storeKey(KvPthreadMutex* storage, std::uint32_t key) {
    std::memcpy(reinterpret_cast<char*>(storage) + sizeof(pthread_mutex_t), &key, sizeof key);
}

void PrintTo(const NotInitializedCase& c, std::ostream* os) {
    *os << c.op << " with key " << c.keyText << " (" << c.file << ":" << c.line << ")";
}

class KvMutexNotInitialized : public testing::TestWithParam<NotInitializedCase> {};

TEST_P(KvMutexNotInitialized, ThrowsTheTextAndTouchesNothing) {
    const NotInitializedCase& c = GetParam();
    RecordingChecker recorder;
    KvMutex m;
    KvPthreadMutex* inner = KvMutexTestAccess::inner(m);
    inner->~KvPthreadMutex();  // key 0
    storeKey(inner, c.key);
    ASSERT_EQ(inner->getKey(), c.key);

    char expected[256];
    std::snprintf(expected, sizeof expected, "Mutex(0x%x) not initialized(Key=%s),%s at line 4321 of some/file.cpp ",
                  low32(&m), c.keyText, c.op);
    std::string what;
    try {
        if (std::string(c.op) == "lock") {
            m.lock("some/file.cpp", 4321);
        } else {
            m.unlock("some/file.cpp", 4321);
        }
    } catch (const std::runtime_error& e) {
        what = e.what();
    }
    EXPECT_EQ(what, expected) << "case at " << c.file << ":" << c.line;
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_FALSE(inner->isInitialized());

    storeKey(inner, 0);
    new (inner) KvPthreadMutex();  // back for the destructor
}

// The key is printed in hexadecimal: from 10 on, decimal would differ.
INSTANTIATE_TEST_SUITE_P(Ops, KvMutexNotInitialized,
                         testing::Values(NotInitializedCase{__FILE__, __LINE__, "lock", 0, "0"},
                                         NotInitializedCase{__FILE__, __LINE__, "unlock", 0, "0"},
                                         NotInitializedCase{__FILE__, __LINE__, "lock", 0xC0FFEEu, "c0ffee"},
                                         NotInitializedCase{__FILE__, __LINE__, "unlock", 0x1Au, "1a"}));

TEST(KvMutexNotInitializedText, LongFileNameIsCutAt255Characters) {
    KvMutex m;
    KvPthreadMutex* inner = KvMutexTestAccess::inner(m);
    inner->~KvPthreadMutex();
    const std::string longName(400, 'f');
    std::string what;
    try {
        m.lock(longName.c_str(), 1);
    } catch (const std::runtime_error& e) {
        what = e.what();
    }
    new (inner) KvPthreadMutex();
    EXPECT_EQ(what.size(), 255u);
    EXPECT_EQ(what.rfind("Mutex(0x", 0), 0u);
}

TEST(KvMutexGuard, ConstructorThatThrowsLeavesNothingToUnlock) {
    RecordingChecker recorder;
    KvMutex m;
    KvPthreadMutex* inner = KvMutexTestAccess::inner(m);
    inner->~KvPthreadMutex();
    bool thrown = false;
    try {
        KvMutexGuard guard(m, __FILE__, __LINE__);
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    new (inner) KvPthreadMutex();
    EXPECT_TRUE(thrown);
    EXPECT_TRUE(recorder.calls.empty());
}

// A checker that throws must not leave the mutex held.
class ThrowingChecker : public IKvMutexChecker {
public:
    ThrowingChecker() : IKvMutexChecker(1) { setMutexChecker(this); }
    ~ThrowingChecker() override { setMutexChecker(nullptr); }
    void checkLock(KvMutex*, const char*, int, unsigned) override { throw std::logic_error("lock order"); }
    void checkUnlock(KvMutex*, const char*, int, unsigned) override {}
};

TEST(KvMutexChecker, ThrowingCheckerLeavesTheMutexFree) {
    KvMutex m;
    {
        ThrowingChecker checker;
        EXPECT_THROW(m.lock(__FILE__, __LINE__), std::logic_error);
    }
    EXPECT_TRUE(lockableFromOtherThread(m));
}

}  // namespace
