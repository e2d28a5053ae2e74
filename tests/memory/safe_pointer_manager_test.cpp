#include "technic/memory/SafePointerManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "technic/base/KvRuntimeError.h"
#include "tests/support/LockWatch.h"

namespace {

// Distinct fake object addresses; the registry never dereferences them.
void* fake(std::uintptr_t n) { return reinterpret_cast<void*>(0x1000u + n * 16u); }

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const KvRuntimeError& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

// ---- slot order ----
// Each test uses a registry of its own, so the order does not depend on what
// other tests left in the process-wide one.

TEST(SafePointerRegistry, FreshRegistryHandsOutSlotsFromOneUpwards) {
    SafePointerManager registry;
    EXPECT_EQ(registry.slotCount(), 128u);
    for (std::uint32_t expected = 1; expected <= 127; ++expected) {
        SafePointerReference* r = registry.alloc_reference(fake(expected), "T");
        ASSERT_EQ(r->getIndex(), expected);
        EXPECT_EQ(r->getCount(), 1);
        EXPECT_EQ(r->getPointer(), fake(expected));
    }
    EXPECT_EQ(registry.slotCount(), 128u);

    // Full but for the hint slot 0: grows by 128 and takes the first new slot.
    SafePointerReference* r = registry.alloc_reference(fake(128), "T");
    EXPECT_EQ(r->getIndex(), 128u);
    EXPECT_EQ(registry.slotCount(), 256u);
    EXPECT_EQ(registry.alloc_reference(fake(129), "T")->getIndex(), 129u);
    EXPECT_EQ(registry.inUseCount(), 129u);
}

TEST(SafePointerRegistry, SlotGivenBackIsNotHandedOutNext) {
    SafePointerManager registry;
    std::vector<SafePointerReference*> refs;
    for (int i = 1; i <= 10; ++i) {
        refs.push_back(registry.alloc_reference(fake(static_cast<std::uintptr_t>(i)), "T"));
    }
    SafePointerReference* five = refs[4];
    ASSERT_EQ(five->getIndex(), 5u);
    registry.free_reference(five, "T");
    EXPECT_EQ(five->getPointer(), nullptr);

    // Slot 5 is now the hint; slot 0 was never used and is free.
    EXPECT_EQ(registry.alloc_reference(fake(100), "T")->getIndex(), 0u);
    EXPECT_EQ(registry.alloc_reference(fake(101), "T")->getIndex(), 11u);
    // The same record object comes back once the hint has moved on.
    registry.free_reference(refs[0], "T");  // slot 1 becomes the hint
    SafePointerReference* again = registry.alloc_reference(fake(102), "T");
    EXPECT_EQ(again, five);
    EXPECT_EQ(again->getIndex(), 5u);
    EXPECT_EQ(again->getPointer(), fake(102));
    EXPECT_EQ(again->getCount(), 1);
}

// Search order around the hint: its own word (without the hint), then the
// words after it, then the words before it.
struct SearchCase {
    const char* file;
    int line;
    const char* name;
    std::vector<std::uint32_t> freeAfterFill;  // given back in this order; the last is the hint
    std::uint32_t expected;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name << " (" << c.file << ":" << c.line << ")"; }

class SafePointerRegistrySearch : public testing::TestWithParam<SearchCase> {};

TEST_P(SafePointerRegistrySearch, TakesTheFirstFreeSlotInOrder) {
    const SearchCase& c = GetParam();
    SafePointerManager registry;
    // Fill slots 1..255 (and therefore grow to 256); slot 0 stays the hint.
    std::vector<SafePointerReference*> bySlot(256, nullptr);
    for (std::uint32_t i = 1; i < 256; ++i) {
        SafePointerReference* r = registry.alloc_reference(fake(i), "T");
        bySlot[r->getIndex()] = r;
    }
    // Slot 0 (the first hint, never used) stays free throughout.

    for (std::uint32_t slot : c.freeAfterFill) {
        for (SafePointerReference*& r : bySlot) {
            if (r != nullptr && r->getIndex() == slot) {
                registry.free_reference(r, "T");
                r = nullptr;
            }
        }
    }
    EXPECT_EQ(registry.alloc_reference(fake(997), "T")->getIndex(), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Order, SafePointerRegistrySearch,
    testing::Values(SearchCase{__FILE__, __LINE__, "SameWordAsHint", {200, 40, 70, 68}, 70},
                    SearchCase{__FILE__, __LINE__, "SameWordLowestBitFirst", {71, 69, 70}, 69},
                    SearchCase{__FILE__, __LINE__, "WordsAfterHintBeforeWordsBefore", {10, 200, 70}, 200},
                    SearchCase{__FILE__, __LINE__, "NextWordAfterHint", {250, 230, 200}, 230},
                    SearchCase{__FILE__, __LINE__, "WrapsToWordZeroFirst", {150, 70, 250}, 0}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// ---- double give-back ----

TEST(SafePointerRegistry, SecondGiveBackRaisesDoubleFreeWithEightZeros) {
    SafePointerManager registry;
    SafePointerReference* r = registry.alloc_reference(fake(1), "T");
    SafePointerReference* other = registry.alloc_reference(fake(2), "T");
    registry.free_reference(r, "T");
    EXPECT_EQ(registry.inUseCount(), 1u);
    EXPECT_EQ(registry.names().count("T"), 1);

    EXPECT_EQ(errorOf([&] { registry.free_reference(r, "T"); }), "double free poniter(0x00000000)");
    // Nothing changed: the other record is still in use, the count stands.
    EXPECT_EQ(registry.inUseCount(), 1u);
    EXPECT_EQ(registry.names().count("T"), 1);
    EXPECT_EQ(other->getPointer(), fake(2));
    // And the registry lock was released (slot 1 is the hint, 0 is free).
    EXPECT_EQ(registry.alloc_reference(fake(3), "T")->getIndex(), 0u);
}

TEST(SafePointerRegistry, GiveBackOfARecordThatHoldsAPointerShowsItsLow32Bits) {
    SafePointerManager registry;
    SafePointerReference* r = registry.alloc_reference(fake(1), "T");
    registry.free_reference(r, "T");
    r->setPointer(reinterpret_cast<void*>(static_cast<std::uintptr_t>(0xABCDu)));
    EXPECT_EQ(errorOf([&] { registry.free_reference(r, "T"); }), "double free poniter(0x0000abcd)");
}

TEST(SafePointerRegistry, RecordOfAnotherRegistryIsNotInUseHere) {
    SafePointerManager mine;
    SafePointerManager theirs;
    SafePointerReference* r = theirs.alloc_reference(fake(7), "T");
    EXPECT_EQ(errorOf([&] { mine.free_reference(r, "T"); }), "double free poniter(0x00001070)");
    EXPECT_EQ(theirs.inUseCount(), 1u);
}

// ---- the limit ----

TEST(SafePointerRegistry, LimitAt20095RecordsNamesTheBigHolders) {
    SafePointerManager registry;
    for (std::uint32_t i = 0; i < 20090; ++i) {
        registry.alloc_reference(fake(i), "Many");
    }
    std::vector<SafePointerReference*> few;
    for (std::uint32_t i = 0; i < 5; ++i) {
        few.push_back(registry.alloc_reference(fake(30000 + i), "Few"));
    }
    EXPECT_EQ(registry.slotCount(), 20096u);
    EXPECT_EQ(registry.inUseCount(), 20095u);

    EXPECT_EQ(errorOf([&] { registry.alloc_reference(fake(50000), "Many"); }),
              "too much safe poniter(NameMapSize=2)(PointerCount=20095)(Many,20090)");
    // A name first met at the limit is not added either.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(errorOf([&] { registry.alloc_reference(fake(50000), "New"); }),
                  "too much safe poniter(NameMapSize=2)(PointerCount=20095)(Many,20090)");
    }
    // Nothing taken, nothing counted, no growth.
    EXPECT_EQ(registry.slotCount(), 20096u);
    EXPECT_EQ(registry.inUseCount(), 20095u);
    EXPECT_EQ(registry.names().count("Many"), 20090);

    // A give-back makes room: the freed slot becomes the hint, which frees
    // slot 0 for use. Then the table is at the limit again.
    registry.free_reference(few[0], "Few");
    EXPECT_EQ(registry.alloc_reference(fake(50001), "Few")->getIndex(), 0u);
    EXPECT_THROW(registry.alloc_reference(fake(50002), "Few"), KvRuntimeError);
    registry.free_reference(few[1], "Few");
    EXPECT_EQ(registry.alloc_reference(fake(50003), "Few"), few[0]);
}

// ---- names ----

TEST(SafePointerNameManager, NullEmptyAndAbsentNamesChangeNothing) {
    SafePointerNameManager names;
    names.inc_name(nullptr);
    names.inc_name("");
    names.dec_name(nullptr);
    names.dec_name("");
    names.dec_name("Absent");
    std::string out;
    names.report(out, 0);
    EXPECT_EQ(out, "(NameMapSize=0)(PointerCount=0)");
}

struct ReportCase {
    const char* file;
    int line;
    const char* name;
    std::vector<std::pair<std::string, int>> incs;  // name, times
    std::vector<std::string> decs;
    int threshold;
    std::string expected;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name << " (" << c.file << ":" << c.line << ")"; }

class SafePointerNameReport : public testing::TestWithParam<ReportCase> {};

TEST_P(SafePointerNameReport, AppendsHeaderAndEntriesAboveThreshold) {
    const ReportCase& c = GetParam();
    SafePointerNameManager names;
    for (const auto& inc : c.incs) {
        for (int i = 0; i < inc.second; ++i) {
            names.inc_name(inc.first.c_str());
        }
    }
    for (const std::string& dec : c.decs) {
        names.dec_name(dec.c_str());
    }
    std::string out = "prefix";
    names.report(out, c.threshold);
    EXPECT_EQ(out, "prefix" + c.expected) << c.name;
}

const std::string kLongName(300, 'n');

INSTANTIATE_TEST_SUITE_P(
    Table, SafePointerNameReport,
    testing::Values(
        ReportCase{__FILE__, __LINE__, "ZeroCountStillCountsAsName",
                   {{"A", 1}, {"B", 2}}, {"A"}, 0, "(NameMapSize=2)(PointerCount=2)(B,2)"},
        ReportCase{__FILE__, __LINE__, "ThresholdIsExclusiveButAllAreSummed",
                   {{"A", 50}, {"B", 51}, {"C", 3}}, {}, 50, "(NameMapSize=3)(PointerCount=104)(B,51)"},
        ReportCase{__FILE__, __LINE__, "ByteWiseNameOrder",
                   {{"b", 2}, {"B", 2}, {"a", 2}}, {}, 1, "(NameMapSize=3)(PointerCount=6)(B,2)(a,2)(b,2)"},
        ReportCase{__FILE__, __LINE__, "LongNameCutAt259",
                   {{kLongName, 2}}, {}, 1,
                   "(NameMapSize=1)(PointerCount=2)(" + std::string(258, 'n')}),
    [](const testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// ---- process-wide registry and threads ----

TEST(SafePointerRegistry, ProcessWideRegistryIsOneObject) {
    SafePointerManager* first = SafePointerManager::getInstance();
    std::atomic<SafePointerManager*> seen[4];
    std::vector<std::thread> threads;
    for (auto& s : seen) {
        threads.emplace_back([&s] { s = SafePointerManager::getInstance(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (auto& s : seen) {
        EXPECT_EQ(s.load(), first);
    }
}

TEST(SafePointerRegistry, ConcurrentUseNeverHandsOutARecordInUse) {
    SafePointerManager registry;
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::atomic<int> clashes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<SafePointerReference*> mine;
            for (int r = 0; r < kRounds; ++r) {
                for (int i = 0; i < 40; ++i) {
                    void* p = fake(static_cast<std::uintptr_t>(t * 100000 + r * 100 + i));
                    SafePointerReference* ref = registry.alloc_reference(p, t % 2 ? "Odd" : "Even");
                    ref->lock();
                    if (ref->getPointer() != p || ref->getCount() != 1) {
                        ++clashes;
                    }
                    ref->unlock();
                    mine.push_back(ref);
                }
                for (SafePointerReference* ref : mine) {
                    ref->lock();
                    ref->release_ref();
                    registry.free_reference(ref, t % 2 ? "Odd" : "Even");
                    ref->unlock();
                }
                mine.clear();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_EQ(registry.inUseCount(), 0u);
    EXPECT_EQ(registry.names().count("Odd"), 0);
    EXPECT_EQ(registry.names().count("Even"), 0);
}

// ---- the registry lock, made certain ----
// The registry lock is the one slotCount() takes, the name manager's the one
// names().count() takes. The first caller is stopped inside its registry
// section, right after it has taken the name manager's lock there
// (LockWatch); a second caller must then be found waiting in the registry
// lock, held by the first, and its change must follow the first's. Without
// the registry lock (or with one let go early) the first is not stopped, or
// the second gets past it and waits at the name manager's lock instead,
// whatever the timing.

enum class RegistryOp { Alloc, Free };

struct RegistryCase {
    const char* name;
    RegistryOp first;
    RegistryOp second;
    // Slot that each caller's alloc_reference hands out (-1: the caller
    // frees). Records of slots 1 and 2 are in use before the callers start;
    // the first frees slot 1, the second slot 2.
    int firstSlot;
    int secondSlot;
    std::size_t inUseAfter;
};

void PrintTo(const RegistryCase& c, std::ostream* os) { *os << c.name; }

const RegistryCase kRegistryCases[] = {
    {"AllocThenAlloc", RegistryOp::Alloc, RegistryOp::Alloc, 3, 4, 4},
    // Slot 1 given back becomes the hint, so the waiting alloc takes slot 0.
    {"FreeThenAlloc", RegistryOp::Free, RegistryOp::Alloc, -1, 0, 2},
    {"AllocThenFree", RegistryOp::Alloc, RegistryOp::Free, 3, -1, 2},
    {"FreeThenFree", RegistryOp::Free, RegistryOp::Free, -1, -1, 0},
};

class RegistryLockHeld : public testing::TestWithParam<RegistryCase> {};

TEST_P(RegistryLockHeld, SecondCallerWaitsAndFollowsTheFirst) {
    const RegistryCase& c = GetParam();
    SafePointerManager registry;
    SafePointerReference* held[2] = {registry.alloc_reference(fake(1), "T"), registry.alloc_reference(fake(2), "T")};
    ASSERT_EQ(held[0]->getIndex(), 1u);
    ASSERT_EQ(held[1]->getIndex(), 2u);
    LockWatch watch;
    const std::vector<const void*> registryLock = watch.locksTakenBy([&] { registry.slotCount(); });
    ASSERT_EQ(registryLock.size(), 1u) << "slotCount() takes the registry lock once";
    const std::vector<const void*> namesLock = watch.locksTakenBy([&] { registry.names().count("T"); });
    ASSERT_EQ(namesLock.size(), 1u) << "count() takes the name manager's lock once";
    ASSERT_NE(namesLock[0], registryLock[0]);

    SafePointerReference* got[2] = {nullptr, nullptr};
    auto run = [&](RegistryOp op, int who) {
        if (op == RegistryOp::Alloc) {
            got[who] = registry.alloc_reference(fake(static_cast<std::uintptr_t>(10 + who)), "T");
        } else {
            held[who]->release_ref();
            registry.free_reference(held[who], "T");
        }
    };
    const LockWatch::Overlap o =
        watch.runOverlapped(namesLock[0], [&] { run(c.first, 0); }, [&] { run(c.second, 1); });
    EXPECT_TRUE(o.parked) << "the first caller never got to the name manager";
    EXPECT_EQ(o.secondWaitedOn, o.parked ? registryLock[0] : nullptr)
        << "the second caller is not waiting in the registry lock";
    EXPECT_EQ(o.heldByFirst, o.parked);
    EXPECT_FALSE(o.secondFinishedEarly);

    const int slots[2] = {c.firstSlot, c.secondSlot};
    for (int who = 0; who < 2; ++who) {
        if (slots[who] < 0) {
            EXPECT_EQ(held[who]->getPointer(), nullptr) << who;
            continue;
        }
        ASSERT_NE(got[who], nullptr) << who;
        EXPECT_EQ(got[who]->getIndex(), static_cast<std::uint32_t>(slots[who])) << who;
        EXPECT_EQ(got[who]->getPointer(), fake(static_cast<std::uintptr_t>(10 + who))) << who;
        EXPECT_EQ(got[who]->getCount(), 1) << who;
    }
    EXPECT_EQ(registry.inUseCount(), c.inUseAfter);
    EXPECT_EQ(registry.names().count("T"), static_cast<int>(c.inUseAfter));
}

INSTANTIATE_TEST_SUITE_P(Ops, RegistryLockHeld, testing::ValuesIn(kRegistryCases),
                         [](const testing::TestParamInfo<RegistryCase>& info) { return std::string(info.param.name); });

// ---- records ----

TEST(SafePointerReference, AddRefRefusesACountOfZero) {
    SafePointerReference r(9);
    EXPECT_EQ(r.getIndex(), 9u);
    EXPECT_EQ(r.add_ref(), 0);
    EXPECT_EQ(r.getCount(), 0);
    r.setCountOne();
    EXPECT_EQ(r.add_ref(), 2);
    EXPECT_EQ(r.release_ref(), 1);
    EXPECT_EQ(r.release_ref(), 0);
    EXPECT_EQ(r.lock(), 0);
    EXPECT_EQ(r.unlock(), 0);
}

}  // namespace
