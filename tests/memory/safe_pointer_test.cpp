#include "technic/memory/SafePointer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "technic/base/KvRuntimeError.h"
#include "technic/memory/SafePointerManager.h"

// Reaches inside handles and records to provoke the failures a handle can
// only meet when something else has gone wrong.
// A type at global scope, whose standard name is short and known.
struct Gadget {
    int value = 0;
};

struct SafePointerTestAccess {
    template <class T>
    static SafePointerReference*& reference(SafePointer<T>& p) {
        return p.reference_;
    }
    template <class T>
    static T* pointer(SafePointer<T>& p) {
        return p.pointer_;
    }
    static std::atomic<std::int32_t>& count(SafePointerReference& r) { return r.count_; }
    static KvPthreadMutex& lock(SafePointerReference& r) { return r.lock_; }
};

namespace {

using namespace std::chrono_literals;
using Access = SafePointerTestAccess;

// Counts its live instances and destructions.
struct Widget {
    static std::atomic<int> alive;
    static std::atomic<int> destroyed;
    explicit Widget(int v = 0) : value(v) { ++alive; }
    ~Widget() {
        --alive;
        ++destroyed;
    }
    int value;
};
std::atomic<int> Widget::alive{0};
std::atomic<int> Widget::destroyed{0};

class SafePointerTest : public testing::Test {
protected:
    void SetUp() override {
        Widget::alive = 0;
        Widget::destroyed = 0;
        inUseBefore_ = SafePointerManager::getInstance()->inUseCount();
    }
    void TearDown() override {
        // Every test gives back what it took.
        EXPECT_EQ(SafePointerManager::getInstance()->inUseCount(), inUseBefore_);
        EXPECT_EQ(Widget::alive.load(), 0);
    }
    std::size_t inUseBefore_ = 0;
};

int countOf(SafePointer<Widget>& p) { return Access::reference(p)->getCount(); }

// True when another thread can take and release the record within a few
// seconds; a record left locked makes it false instead of hanging the test.
bool lockableFromOtherThread(SafePointerReference* r) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> f = done->get_future();
    std::thread([r, done] {
        r->lock();
        r->unlock();
        done->set_value();
    }).detach();
    return f.wait_for(10s) == std::future_status::ready;
}

std::string reportText(const char* message) {
    return std::string("SafePointer Report:") + typeid(Widget).name() + " " + message;
}

// ---- ownership ----

TEST_F(SafePointerTest, CopiesShareOneCountAndTheLastDestructionDeletesOnce) {
    SafePointerReference* record = nullptr;
    {
        SafePointer<Widget> a(new Widget(5));
        record = Access::reference(a);
        EXPECT_EQ(record->getCount(), 1);
        {
            SafePointer<Widget> b(a);
            SafePointer<Widget> c(b);
            EXPECT_EQ(record->getCount(), 3);
            EXPECT_EQ(c->value, 5);
        }
        EXPECT_EQ(record->getCount(), 1);
        EXPECT_EQ(Widget::destroyed.load(), 0);
    }
    EXPECT_EQ(Widget::destroyed.load(), 1);
    // Given back: the record holds no pointer any more.
    EXPECT_EQ(record->getPointer(), nullptr);
}

TEST_F(SafePointerTest, SelfAssignmentChangesNothingEvenForTheOnlyHandle) {
    SafePointer<Widget> a(new Widget(1));
    SafePointer<Widget>& same = a;
    a = same;
    EXPECT_EQ(countOf(a), 1);
    EXPECT_EQ(Widget::destroyed.load(), 0);
    EXPECT_EQ(a->value, 1);
}

TEST_F(SafePointerTest, AssignmentReleasesTheOldObjectAndSharesTheNewOne) {
    SafePointer<Widget> a(new Widget(1));
    SafePointer<Widget> b(new Widget(2));
    a = b;
    EXPECT_EQ(Widget::destroyed.load(), 1);
    EXPECT_EQ(Widget::alive.load(), 1);
    EXPECT_EQ(a->value, 2);
    EXPECT_EQ(Access::reference(a), Access::reference(b));
    EXPECT_EQ(countOf(b), 2);
}

// A node of a chain that holds the next node.
struct Link {
    static std::atomic<int> destroyed;
    ~Link() { ++destroyed; }
    SafePointer<Link> next;
};
std::atomic<int> Link::destroyed{0};

// head = head->next releases head's node first, which destroys the very
// handle being assigned from (and with it the last hold on the next node).
// The source is read before the release, so this ends in a clean error
// instead of reading a destroyed handle.
TEST_F(SafePointerTest, AssignFromAHandleInsideTheReleasedObjectFailsCleanly) {
    Link::destroyed = 0;
    SafePointer<Link> head(new Link);
    head->next = SafePointer<Link>(new Link);
    std::string what;
    try {
        head = head->next;
    } catch (const KvRuntimeError& e) {
        what = e.what();
    }
    EXPECT_EQ(what, "not valid pointer in inc_reference ");
    EXPECT_EQ(Link::destroyed.load(), 2);
    EXPECT_EQ(Access::pointer(head), nullptr);
}

// Keeping another handle to the next node makes the same step work.
TEST_F(SafePointerTest, AdvancingAChainWhileHoldingTheNextNodeWorks) {
    Link::destroyed = 0;
    SafePointer<Link> head(new Link);
    head->next = SafePointer<Link>(new Link);
    SafePointer<Link> second(head->next);
    head = second;
    EXPECT_EQ(Link::destroyed.load(), 1);
    EXPECT_EQ(Access::reference(head)->getCount(), 2);
}

TEST_F(SafePointerTest, AssigningBetweenHandlesOfOneObjectKeepsTheCount) {
    SafePointer<Widget> a(new Widget(1));
    SafePointer<Widget> b(a);
    a = b;
    EXPECT_EQ(countOf(a), 2);
    EXPECT_EQ(Widget::destroyed.load(), 0);
}

TEST_F(SafePointerTest, EmptyHandleCanBeDestroyedAndAssignedTo) {
    SafePointer<Widget> empty;
    SafePointer<Widget> b(new Widget(3));
    empty = b;
    EXPECT_EQ(empty->value, 3);
    EXPECT_EQ(countOf(b), 2);
}

TEST_F(SafePointerTest, HandlesInAVectorKeepTheCount) {
    SafePointer<Widget> a(new Widget(1));
    {
        std::vector<SafePointer<Widget>> many;
        for (int i = 0; i < 40; ++i) {
            many.push_back(a);  // reallocations copy and destroy handles
        }
        EXPECT_EQ(countOf(a), 41);
    }
    EXPECT_EQ(countOf(a), 1);
    EXPECT_EQ(Widget::destroyed.load(), 0);
}

// The registry counts live records per type name for its limit report: the
// last handle of an object gives the name back, by destruction or by
// assignment, and only then. Each type keeps its own count (the registry
// remembers where each type's count is).
TEST_F(SafePointerTest, TheLastHandleOfAnObjectGivesItsTypeNameBack) {
    const SafePointerNameManager& names = SafePointerManager::getInstance()->names();
    const char* const name = typeid(Widget).name();
    const char* const gadgets = typeid(Gadget).name();
    const int before = names.count(name);
    const int gadgetsBefore = names.count(gadgets);
    {
        SafePointer<Widget> a(new Widget(1));
        SafePointer<Gadget> g(new Gadget);
        SafePointer<Widget> b(new Widget(2));
        EXPECT_EQ(names.count(name), before + 2);
        EXPECT_EQ(names.count(gadgets), gadgetsBefore + 1);
        {
            SafePointer<Widget> copy(a);
            EXPECT_EQ(names.count(name), before + 2);
        }
        EXPECT_EQ(names.count(name), before + 2);
        a = b;  // a's object goes with its last handle
        EXPECT_EQ(names.count(name), before + 1);
        g = SafePointer<Gadget>(new Gadget);
        EXPECT_EQ(names.count(name), before + 1);
        EXPECT_EQ(names.count(gadgets), gadgetsBefore + 1);
    }
    EXPECT_EQ(names.count(name), before);
    EXPECT_EQ(names.count(gadgets), gadgetsBefore);
}

TEST(SafePointerReportName, IsTheStandardTypeNameAsItStands) {
    SafePointer<Gadget> empty;
    testing::internal::CaptureStdout();
    std::string what;
    try {
        (void)empty.operator->();
    } catch (const KvRuntimeError& e) {
        what = e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SafePointer Report:6Gadget Use NULL pointer ->\n");
    EXPECT_EQ(what, "SafePointer Report:6Gadget Use NULL pointer ->");
}

// ---- failures that print the report line ----

struct ReportCase {
    const char* file;
    int line;
    const char* name;
    const char* message;
    // Provokes the failure; the handles involved are cleaned up by the case.
    std::function<void()> provoke;
    int destroyedAfter;  // objects deleted by the time the exception is out
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name << " (" << c.file << ":" << c.line << ")"; }

class SafePointerReport : public SafePointerTest, public testing::WithParamInterface<ReportCase> {};

TEST_P(SafePointerReport, PrintsTheLineAndThrowsTheSameText) {
    const ReportCase& c = GetParam();
    const std::string expected = reportText(c.message);
    testing::internal::CaptureStdout();
    std::string what = "<nothing thrown>";
    try {
        c.provoke();
    } catch (const KvRuntimeError& e) {
        what = e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(what, expected) << "case " << c.name << " at " << c.file << ":" << c.line;
    EXPECT_EQ(out, expected + "\n") << "case " << c.name << " at " << c.file << ":" << c.line;
    EXPECT_EQ(Widget::destroyed.load(), c.destroyedAfter) << "case " << c.name;
}

// Breaks source's record in one way for the duration of f, then mends it.
void withBrokenRecord(SafePointer<Widget>& source, const std::function<void(SafePointerReference&)>& breakIt,
                      const std::function<void(SafePointerReference&)>& mend, const std::function<void()>& f) {
    SafePointerReference& r = *Access::reference(source);
    breakIt(r);
    try {
        f();
    } catch (...) {
        mend(r);
        throw;
    }
    mend(r);
}

void noRecord(SafePointer<Widget>& source, const std::function<void()>& f) {
    SafePointerReference* saved = Access::reference(source);
    Access::reference(source) = nullptr;
    try {
        f();
    } catch (...) {
        Access::reference(source) = saved;
        throw;
    }
    Access::reference(source) = saved;
}

void lockNotInitialized(SafePointer<Widget>& source, const std::function<void()>& f) {
    withBrokenRecord(
        source, [](SafePointerReference& r) { Access::lock(r).~KvPthreadMutex(); },
        [](SafePointerReference& r) { new (&Access::lock(r)) KvPthreadMutex(); }, f);
}

void countZero(SafePointer<Widget>& source, const std::function<void()>& f) {
    withBrokenRecord(
        source, [](SafePointerReference& r) { Access::count(r) = 0; },
        [](SafePointerReference& r) { Access::count(r) = 1; }, f);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SafePointerReport,
    testing::Values(
        ReportCase{__FILE__, __LINE__, "NullRawPointer", "Construct from NULL original pointer",
                   [] { SafePointer<Widget> p(static_cast<Widget*>(nullptr)); }, 0},
        ReportCase{__FILE__, __LINE__, "CopyEmpty", "Construct from NULL <T>pointer",
                   [] {
                       SafePointer<Widget> empty;
                       SafePointer<Widget> copy(empty);
                   },
                   0},
        ReportCase{__FILE__, __LINE__, "AssignEmpty", "Assigned NULL <T>pointer",
                   [] {
                       SafePointer<Widget> empty;
                       SafePointer<Widget> a(new Widget);
                       try {
                           a = empty;
                       } catch (...) {
                           // Unchanged: a still holds its object.
                           EXPECT_EQ(Widget::destroyed.load(), 0);
                           EXPECT_EQ(Access::reference(a)->getCount(), 1);
                           throw;
                       }
                   },
                   1},
        ReportCase{__FILE__, __LINE__, "ArrowOnEmpty", "Use NULL pointer ->",
                   [] {
                       SafePointer<Widget> empty;
                       empty->value = 1;
                   },
                   0},
        ReportCase{__FILE__, __LINE__, "CopyWithoutRecord", "Already destructed 1",
                   [] {
                       SafePointer<Widget> src(new Widget);
                       noRecord(src, [&] { SafePointer<Widget> copy(src); });
                   },
                   1},
        ReportCase{__FILE__, __LINE__, "CopyRecordLockNotInitialized", "Already destructed 2",
                   [] {
                       SafePointer<Widget> src(new Widget);
                       lockNotInitialized(src, [&] { SafePointer<Widget> copy(src); });
                   },
                   1},
        ReportCase{__FILE__, __LINE__, "CopyCountZero", "Already destructed 3",
                   [] {
                       SafePointer<Widget> src(new Widget);
                       countZero(src, [&] { SafePointer<Widget> copy(src); });
                   },
                   1},
        // Assignment releases the target's own object first, so the target
        // ends up empty.
        ReportCase{__FILE__, __LINE__, "AssignWithoutRecord", "Already destructed 1",
                   [] {
                       SafePointer<Widget> src(new Widget);
                       SafePointer<Widget> target(new Widget);
                       noRecord(src, [&] {
                           try {
                               target = src;
                           } catch (...) {
                               EXPECT_EQ(Access::pointer(target), nullptr);
                               throw;
                           }
                       });
                   },
                   2},
        ReportCase{__FILE__, __LINE__, "AssignRecordLockNotInitialized", "Already destructed 2",
                   [] {
                       SafePointer<Widget> src(new Widget);
                       SafePointer<Widget> target(new Widget);
                       lockNotInitialized(src, [&] { target = src; });
                   },
                   2},
        ReportCase{__FILE__, __LINE__, "AssignCountZero", "Already destructed 3",
                   [] {
                       SafePointer<Widget> src(new Widget);
                       SafePointer<Widget> target(new Widget);
                       countZero(src, [&] { target = src; });
                   },
                   2}),
    [](const testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// The target's object is shared: releasing it leaves it alive with another
// holder. When sharing the source then fails, the target must be empty, or
// its destruction deletes the object that the other holder still uses.
TEST_F(SafePointerTest, FailedAssignmentOverASharedObjectLeavesTheTargetEmpty) {
    using Breaker = void (*)(SafePointer<Widget>&, const std::function<void()>&);
    const struct {
        const char* name;
        Breaker breakSource;
    } cases[] = {{"no record", noRecord}, {"lock not initialised", lockNotInitialized}, {"count 0", countZero}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int destroyedBefore = Widget::destroyed.load();
        SafePointer<Widget> other(new Widget(7));
        SafePointer<Widget> src(new Widget(8));
        {
            SafePointer<Widget> target(other);
            ASSERT_EQ(countOf(other), 2);
            testing::internal::CaptureStdout();
            EXPECT_THROW(c.breakSource(src, [&] { target = src; }), KvRuntimeError);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(Access::pointer(target), nullptr);
            EXPECT_EQ(countOf(other), 1);
            EXPECT_EQ(countOf(src), 1);
        }
        // The target's destruction took nothing with it.
        EXPECT_EQ(Widget::destroyed.load(), destroyedBefore);
        EXPECT_EQ(other->value, 7);
        EXPECT_EQ(Access::reference(other)->getPointer(), static_cast<void*>(Access::pointer(other)));
    }
    EXPECT_EQ(Widget::destroyed.load(), 6);
}

// The report for "->" on an empty handle prints only once (the line in the
// captured output above); the record-based failures print nothing.

// ---- records that hold another pointer: exception alone ----

TEST_F(SafePointerTest, CopyFromMismatchedRecordThrowsWithoutPrintingAndUnlocks) {
    SafePointer<Widget> src(new Widget);
    SafePointerReference* r = Access::reference(src);
    void* real = r->getPointer();
    Widget other;
    r->setPointer(&other);
    testing::internal::CaptureStdout();
    std::string what;
    try {
        SafePointer<Widget> copy(src);
    } catch (const KvRuntimeError& e) {
        what = e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(what, "not valid pointer in inc_reference ");
    EXPECT_TRUE(lockableFromOtherThread(r));
    EXPECT_EQ(r->getCount(), 1);
    r->setPointer(real);
}

TEST_F(SafePointerTest, AssignmentOverMismatchedRecordThrowsWithoutPrintingAndUnlocks) {
    SafePointer<Widget> target(new Widget(1));
    SafePointer<Widget> src(new Widget(2));
    SafePointerReference* r = Access::reference(target);
    void* real = r->getPointer();
    Widget other;
    r->setPointer(&other);
    testing::internal::CaptureStdout();
    std::string what;
    try {
        target = src;
    } catch (const KvRuntimeError& e) {
        what = e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(what, "not valid pointer in dec_reference");
    EXPECT_TRUE(lockableFromOtherThread(r));
    // Nothing was released or shared.
    EXPECT_EQ(r->getCount(), 1);
    EXPECT_EQ(countOf(src), 1);
    EXPECT_EQ(Widget::destroyed.load(), 0);
    r->setPointer(real);
    EXPECT_EQ(target->value, 1);
}

TEST_F(SafePointerTest, MismatchedRecordAtDestructionEndsTheProgram) {
    EXPECT_DEATH(
        {
            SafePointer<Widget>* p = new SafePointer<Widget>(new Widget);
            static Widget other;
            Access::reference(*p)->setPointer(&other);
            delete p;
        },
        "not valid pointer in dec_reference");
}

// ---- registry errors pass through ----

TEST_F(SafePointerTest, DoubleGiveBackPassesThroughTheLastReleaseAndUnlocks) {
    Widget* object = new Widget;
    SafePointer<Widget> a(object);
    SafePointer<Widget> b(new Widget);
    SafePointerReference* r = Access::reference(a);
    // Someone else gave the record back behind the handle's back.
    SafePointerManager::getInstance()->free_reference(r, typeid(Widget).name());
    r->setPointer(object);

    char expected[64];
    std::snprintf(expected, sizeof expected, "double free poniter(0x%08x)",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(object) & 0xFFFFFFFFu));
    testing::internal::CaptureStdout();
    std::string what;
    try {
        a = b;
    } catch (const KvRuntimeError& e) {
        what = e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(what, expected);
    EXPECT_TRUE(lockableFromOtherThread(r));
    // The object went with the last release; a is empty, b untouched.
    EXPECT_EQ(Widget::destroyed.load(), 1);
    EXPECT_THROW(a->value = 1, KvRuntimeError);
    EXPECT_EQ(countOf(b), 1);
    r->setPointer(nullptr);
}

TEST_F(SafePointerTest, RegistryLimitPassesThroughAndLeavesTheObjectToTheCaller) {
    SafePointerManager* registry = SafePointerManager::getInstance();
    std::vector<SafePointer<Widget>> held;
    Widget* refused = nullptr;
    std::string what;
    testing::internal::CaptureStdout();
    for (;;) {
        Widget* w = new Widget;
        try {
            held.emplace_back(w);
        } catch (const KvRuntimeError& e) {
            what = e.what();
            refused = w;
            break;
        }
        ASSERT_LE(held.size(), 20095u);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(registry->slotCount(), 20096u);
    EXPECT_EQ(registry->inUseCount(), 20095u);
    const std::string entry = std::string("(") + typeid(Widget).name() + "," + std::to_string(held.size()) + ")";
    EXPECT_EQ(what.rfind("too much safe poniter(NameMapSize=", 0), 0u) << what;
    EXPECT_NE(what.find(")(PointerCount=20095)"), std::string::npos) << what;
    EXPECT_NE(what.find(entry), std::string::npos) << what;

    // Not deleted: still the caller's.
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(Widget::destroyed.load(), 0);
    delete refused;
    const int handed = static_cast<int>(held.size());
    EXPECT_EQ(handed, 20095 - static_cast<int>(inUseBefore_));
    held.clear();
    EXPECT_EQ(Widget::destroyed.load(), handed + 1);
    SafePointer<Widget> fine(new Widget);
}

// ---- threads ----

// Threads that make, share and release objects of their own: every object
// deleted once, every record and every name count given back, none lost
// between threads.
TEST_F(SafePointerTest, ConcurrentMakingAndReleasingGivesEverythingBack) {
    const SafePointerNameManager& names = SafePointerManager::getInstance()->names();
    const char* const name = typeid(Widget).name();
    const int before = names.count(name);
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&go, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            std::vector<SafePointer<Widget>> kept;
            for (int i = 0; i < kRounds; ++i) {
                SafePointer<Widget> made(new Widget(t));
                kept.push_back(made);
                if (kept.size() == 8) {
                    kept.clear();
                }
                EXPECT_EQ(made->value, t);
            }
        });
    }
    go = true;
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(Widget::destroyed.load(), kThreads * kRounds);
    EXPECT_EQ(names.count(name), before);
}

TEST_F(SafePointerTest, ConcurrentCopiesAndDestructionDeleteExactlyOnce) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<SafePointer<Widget>> handles;
        {
            SafePointer<Widget> first(new Widget(trial));
            for (int t = 0; t < kThreads; ++t) {
                handles.push_back(first);
            }
        }
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            SafePointer<Widget>* mine = &handles[static_cast<std::size_t>(t)];
            threads.emplace_back([mine, &go, trial] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                for (int i = 0; i < kRounds / 20; ++i) {
                    SafePointer<Widget> copy(*mine);
                    SafePointer<Widget> other;
                    other = copy;
                    EXPECT_EQ(other->value, trial);
                }
                // Every thread lets go of its handle at once; exactly one
                // of them deletes.
                mine->~SafePointer<Widget>();
                new (mine) SafePointer<Widget>();
            });
        }
        go = true;
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(Widget::destroyed.load(), trial + 1);
        EXPECT_EQ(Widget::alive.load(), 0);
    }
}

// Two threads take and drop references of one record as fast as they can,
// one of them often the only holder when it drops its own (a copy made on
// another thread at the moment of the last release: the misuse the registry
// is there to report). A copy either lands before the release, which then
// leaves it alive, or finds the count at 0 and is refused; when the count
// is 0 a thread puts a new object in the record (count 0 to 1). No release
// ever goes below 0. A release made of a read of 1 and a later store of 0
// wiped out a copy added in between: the copier's own release then went to
// -1, with the object already gone. The threads meet before each stretch of
// turns, so that they run side by side even on a busy machine, where one of
// them can otherwise finish before the other starts.
TEST(SafePointerReferenceRace, CopiesRacingTheLastReleaseAreKeptOrRefusedNeverLost) {
    // Stretches run until the threads have met this often (a release that
    // left the other thread's reference behind), however busy the machine;
    // the read-and-store release lost about one copy in 40 such meetings.
    constexpr long kMeetingsWanted = 200000;
    constexpr int kMaxStretches = 20000;
    constexpr int kTurns = 25000;  // per stretch and thread
    SafePointerReference record(0);
    std::atomic<std::int32_t>& count = Access::count(record);
    std::atomic<int> arrived{0};
    std::atomic<long> meetings{0};
    std::atomic<bool> enough{false};
    auto takeAndDrop = [&](bool judge) {
        int below = 0;
        int meets = 0;
        // Both threads at a line, running: the wait spins without giving the
        // processor away, so that neither is still asleep when the other
        // starts.
        auto meet = [&] {
            ++meets;
            arrived.fetch_add(1, std::memory_order_acq_rel);
            while (arrived.load(std::memory_order_acquire) < 2 * meets) {
            }
        };
        for (int stretch = 0; stretch < kMaxStretches; ++stretch) {
            meet();
            if (enough.load(std::memory_order_acquire)) {
                break;  // both see the same answer: it was set before both arrived
            }
            long met = 0;
            for (int turn = 0; turn < kTurns; ++turn) {
                std::int32_t gone = 0;
                if (!count.compare_exchange_strong(gone, 1, std::memory_order_acq_rel) && record.add_ref() == 0) {
                    continue;  // refused: the object went just now
                }
                const int left = record.release_ref();
                below += left < 0 ? 1 : 0;
                met += left > 0 ? 1 : 0;
            }
            meetings.fetch_add(met, std::memory_order_acq_rel);
            meet();  // both counts are in
            if (judge && meetings.load(std::memory_order_acquire) >= kMeetingsWanted) {
                enough.store(true, std::memory_order_release);
            }
        }
        return below;
    };
    std::future<int> other = std::async(std::launch::async, takeAndDrop, false);
    const int below = takeAndDrop(true) + other.get();
    ASSERT_GE(meetings.load(), kMeetingsWanted) << "the threads hardly ever ran side by side";
    EXPECT_EQ(below, 0) << "releases below 0: copies lost to a release";
    EXPECT_EQ(record.getCount(), 0);
}

}  // namespace
