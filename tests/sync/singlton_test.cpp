#include "technic/sync/Singlton.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "technic/sync/KvMutex.h"
#include "technic/sync/KvMutexChecker.h"
#include "technic/sync/KvMutexIDAlloc.h"
#include "tests/support/LockWatch.h"
#include "tests/support/SeamGate.h"

namespace {

using namespace std::chrono_literals;

// ---- creation ----

std::atomic<int> g_slowCreated{0};

class Slow : public Singlton<Slow> {
    friend class Singlton<Slow>;
    Slow() {
        ++g_slowCreated;
        // Widen the window in which other threads find no instance yet.
        std::this_thread::sleep_for(20ms);
    }

public:
    int value = 42;
};

TEST(Singlton, ThreadsRacingOnTheFirstCallCreateOneRegisteredOnce) {
    constexpr int kThreads = 8;
    const std::size_t registeredBefore = SingltonManager::getInstance()->size();
    std::atomic<bool> go{false};
    std::atomic<int> ready{0};
    std::vector<Slow*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (!go.load()) {
                std::this_thread::yield();
            }
            Slow* s = Singlton<Slow>::getInstance();
            seen[static_cast<std::size_t>(t)] = s;
            EXPECT_EQ(s->value, 42);  // fully constructed when seen
        });
    }
    while (ready.load() < kThreads) {
        std::this_thread::yield();
    }
    go = true;
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(g_slowCreated.load(), 1);
    for (Slow* s : seen) {
        EXPECT_EQ(s, seen[0]);
    }
    EXPECT_EQ(SingltonManager::getInstance()->size(), registeredBefore + 1);
    EXPECT_EQ(Singlton<Slow>::getInstance(), seen[0]);
}

// ---- creation and registration, made certain ----
// The first caller is kept inside the locked section (in T's constructor,
// or right after it took the manager's lock); the second must be found
// waiting in the lock of a mutex that the first holds. Without the lock
// the second walks in, whatever the timing.

SeamGate g_creationGate;
std::atomic<int> g_heldCreated{0};

class HeldInConstructor : public Singlton<HeldInConstructor> {
    friend class Singlton<HeldInConstructor>;
    HeldInConstructor() {
        ++g_heldCreated;
        g_creationGate.pass();
        value = 42;
    }

public:
    int value = 0;
};

TEST(Singlton, SecondCallerWaitsForTheCreationInProgress) {
    const std::size_t registeredBefore = SingltonManager::getInstance()->size();
    LockWatch watch;
    g_creationGate.close();
    HeldInConstructor* firstSeen = nullptr;
    HeldInConstructor* secondSeen = nullptr;
    std::atomic<bool> secondDone{false};
    std::thread first([&] { firstSeen = Singlton<HeldInConstructor>::getInstance(); });
    EXPECT_TRUE(g_creationGate.waitArrivals(1, [] { return false; }));
    std::thread second([&] {
        secondSeen = Singlton<HeldInConstructor>::getInstance();
        secondDone = true;
    });
    EXPECT_TRUE(watch.waitUntilBlocked(second.native_handle(), first.native_handle(),
                                       [&] { return g_creationGate.arrivals() > 1 || secondDone.load(); }));
    EXPECT_FALSE(secondDone.load());
    EXPECT_EQ(g_heldCreated.load(), 1);
    g_creationGate.open();
    first.join();
    second.join();
    EXPECT_EQ(g_heldCreated.load(), 1);
    ASSERT_NE(firstSeen, nullptr);
    EXPECT_EQ(secondSeen, firstSeen);
    EXPECT_EQ(secondSeen->value, 42);
    EXPECT_EQ(SingltonManager::getInstance()->size(), registeredBefore + 1);
}

class RegisteredFirst : public Singlton<RegisteredFirst> {
    friend class Singlton<RegisteredFirst>;
    RegisteredFirst() = default;
};

class RegisteredSecond : public Singlton<RegisteredSecond> {
    friend class Singlton<RegisteredSecond>;
    RegisteredSecond() = default;
};

TEST(SingltonManager, RegistrationWaitsWhileAnotherIsInside) {
    SingltonManager* manager = SingltonManager::getInstance();
    LockWatch watch;
    const std::vector<const void*> taken = watch.locksTakenBy([&] { manager->size(); });
    ASSERT_EQ(taken.size(), 1u) << "size() takes the manager's lock once";
    const std::size_t registeredBefore = manager->size();
    const LockWatch::Overlap o = watch.runOverlapped(
        taken[0], [] { Singlton<RegisteredFirst>::getInstance(); },
        [] { Singlton<RegisteredSecond>::getInstance(); });
    EXPECT_TRUE(o.parked) << "registering took no manager lock";
    EXPECT_EQ(o.secondWaitedOn, o.parked ? taken[0] : nullptr) << "the second registration did not wait for the manager";
    EXPECT_EQ(o.heldByFirst, o.parked);
    EXPECT_FALSE(o.secondFinishedEarly);
    EXPECT_EQ(manager->size(), registeredBefore + 2);
    EXPECT_NE(Singlton<RegisteredFirst>::existingInstance(), nullptr);
    EXPECT_NE(Singlton<RegisteredSecond>::existingInstance(), nullptr);
}

std::atomic<int> g_flakyAttempts{0};

class Flaky : public Singlton<Flaky> {
    friend class Singlton<Flaky>;
    Flaky() {
        if (++g_flakyAttempts == 1) {
            throw std::runtime_error("not yet");
        }
    }
};

TEST(Singlton, FailedCreationRegistersNothingAndTheNextCallCreates) {
    const std::size_t registeredBefore = SingltonManager::getInstance()->size();
    EXPECT_THROW(Singlton<Flaky>::getInstance(), std::runtime_error);
    EXPECT_EQ(SingltonManager::getInstance()->size(), registeredBefore);
    // The creation lock was released: this call does not hang.
    Flaky* f = Singlton<Flaky>::getInstance();
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(g_flakyAttempts.load(), 2);
    EXPECT_EQ(SingltonManager::getInstance()->size(), registeredBefore + 1);
    EXPECT_EQ(Singlton<Flaky>::getInstance(), f);
}

TEST(Singlton, MutexMachineryIsMadeOfRegisteredSingletons) {
    KvMutexIDAlloc* alloc = Singlton<KvMutexIDAlloc>::getInstance();
    EXPECT_EQ(Singlton<KvMutexIDAlloc>::getInstance(), alloc);
    NullKvMutexChecker* null = Singlton<NullKvMutexChecker>::getInstance();
    EXPECT_EQ(null->getTag(), 210);
    EXPECT_EQ(getMutexChecker(), null);
}

// ---- exit ----

int g_exitOrderFd = -1;

void note(const char* text) {
    if (g_exitOrderFd >= 0) {
        const ssize_t n = write(g_exitOrderFd, text, std::char_traits<char>::length(text));
        (void)n;
    }
}

class First : public Singlton<First> {
    friend class Singlton<First>;
    First() = default;
    ~First() override { note("First "); }
};

class Second : public Singlton<Second> {
    friend class Singlton<Second>;
    Second() = default;
    ~Second() override { note("Second "); }
};

// The ISinglton part is not at the start of the object, as with the null
// mutex checker: deletion must go through the right base.
struct OtherBase {
    virtual ~OtherBase() = default;
    long payload[4] = {1, 2, 3, 4};
};

class Third : public OtherBase, public Singlton<Third> {
    friend class Singlton<Third>;
    Third() = default;
    ~Third() override { note("Third "); }
};

// What a forked child notes from the start of body to the end of its static
// destruction: body runs, then std::exit(0) runs the static destructors, the
// singleton manager's among them, in a process of its own. Fails the test
// when the child cannot start or does not exit with 0.
std::string notesThroughExit(const std::function<void()>& body) {
    int p[2];
    if (pipe(p) != 0) {
        ADD_FAILURE() << "pipe failed";
        return "";
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        g_exitOrderFd = p[1];
        body();
        std::exit(0);
    }
    close(p[1]);
    std::string out;
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        close(p[0]);
        return out;
    }
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(p[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return out;
}

TEST(SingltonManager, DeletesTheLastCreatedFirstAtExit) {
    const std::string out = notesThroughExit([] {
        // Created in another order than declared.
        Singlton<Second>::getInstance();
        Singlton<Third>::getInstance();
        Singlton<First>::getInstance();
        note("exit ");
    });
    EXPECT_EQ(out, "exit First Third Second ");
}


// A static whose destructor was registered before the manager existed (at
// static initialisation, before main), so it runs after the manager has
// deleted the singletons, as a KvMutex in a static container would.
struct LateHolder {
    KvMutex* mutex = nullptr;
    ~LateHolder() {
        if (mutex == nullptr) {
            return;
        }
        note(Singlton<KvMutexIDAlloc>::existingInstance() == nullptr ? "allocator gone " : "allocator dangles ");
        note(Singlton<NullKvMutexChecker>::existingInstance() == nullptr ? "checker gone " : "checker dangles ");
        note(Singlton<First>::existingInstance() == nullptr ? "first gone " : "first dangles ");
        delete mutex;  // reads no freed allocator (ASan would stop here)
        // Still usable: what it needs is made again and lives to the end.
        KvMutex late;
        late.lock(__FILE__, __LINE__);
        late.unlock(__FILE__, __LINE__);
        note("done");
    }
} g_lateHolder;

TEST(SingltonManager, NoInstancePointerOutlivesItsSingleton) {
    const std::string out = notesThroughExit([] {
        Singlton<First>::getInstance();
        g_lateHolder.mutex = new KvMutex;
        g_lateHolder.mutex->lock(__FILE__, __LINE__);
        g_lateHolder.mutex->unlock(__FILE__, __LINE__);
    });
    EXPECT_EQ(out, "First allocator gone checker gone first gone done");
}

}  // namespace
