/*
 * Records which thread holds and which waits for a mutex, by standing in for the pthread lock and
 * unlock calls at link time. While a watch is armed, the lock wrapper tries first, lists the
 * thread as blocked if the mutex is busy, then lists it as holder and parks it if asked; the
 * unlock wrapper drops the holder entry. The LockWatch methods read these shared tables under the
 * spin lock, and parking is signalled through separate atomics.
 */
#include "tests/support/LockWatch.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

extern "C" {
int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
int __real_pthread_mutex_unlock(pthread_mutex_t* mutex);
}

namespace {

// The wrappers run under every lock of the executable, also before main and
// inside the C++ run time: the tables are plain arrays behind a spin lock,
// never a pthread mutex (which would come back here).
constexpr int kSlots = 64;

// One taken mutex. A recursive mutex locked twice has two entries, and each unlock removes one of
// them.
struct Held {
    const void* mutex;
    pthread_t holder;
};

struct Blocked {
    pthread_t thread;
    const void* mutex;
};

std::atomic<bool> g_armed{false};
std::atomic_flag g_spin = ATOMIC_FLAG_INIT;
Held g_held[kSlots];
int g_heldCount = 0;
Blocked g_blocked[kSlots];
int g_blockedCount = 0;

// locksTakenBy: the thread that records and what it took.
bool g_recording = false;
pthread_t g_recorder;
const void* g_taken[kSlots];
int g_takenCount = 0;

// parkAfterLocking.
std::atomic<const void*> g_parkAt{nullptr};
std::atomic<bool> g_parkClaimed{false};
std::atomic<bool> g_parked{false};
std::atomic<bool> g_parkReleased{false};
pthread_t g_parkedThread;

// Scope guard for the spin lock. It is not recursive: code that holds it must not call a function
// that takes it too, or the thread would spin forever.
class Spin {
public:
    Spin() {
        while (g_spin.test_and_set(std::memory_order_acquire)) {
            sched_yield();
        }
    }
    ~Spin() { g_spin.clear(std::memory_order_release); }
    Spin(const Spin&) = delete;
    Spin& operator=(const Spin&) = delete;
};

void clearTables() {
    Spin spin;
    g_heldCount = 0;
    g_blockedCount = 0;
    g_recording = false;
    g_takenCount = 0;
}

void noteBlocked(pthread_t self, const void* mutex) {
    Spin spin;
    if (g_blockedCount < kSlots) {
        g_blocked[g_blockedCount++] = Blocked{self, mutex};
    }
}

void forgetBlocked(pthread_t self) {
    Spin spin;
    for (int i = 0; i < g_blockedCount; ++i) {
        if (pthread_equal(g_blocked[i].thread, self)) {
            g_blocked[i] = g_blocked[--g_blockedCount];
            return;
        }
    }
}

void noteHeld(pthread_t self, const void* mutex) {
    Spin spin;
    if (g_heldCount < kSlots) {
        g_held[g_heldCount++] = Held{mutex, self};
    }
    // Unlike g_held, this list keeps a mutex after its unlock, so it shows the whole sequence of
    // locks.
    if (g_recording && pthread_equal(g_recorder, self) && g_takenCount < kSlots) {
        g_taken[g_takenCount++] = mutex;
    }
}

void forgetHeld(const void* mutex) {
    Spin spin;
    for (int i = 0; i < g_heldCount; ++i) {
        if (g_held[i].mutex == mutex) {
            g_held[i] = g_held[--g_heldCount];
            return;
        }
    }
}

void parkIfAsked(pthread_t self, const void* mutex) {
    // The exchange lets a single thread claim the parking place, so later takers of the same mutex
    // pass by. The address is tested first, because a lock of some other mutex must not use up the
    // claim.
    if (g_parkAt.load(std::memory_order_acquire) != mutex || g_parkClaimed.exchange(true)) {
        return;
    }
    {
        // Written before g_parked turns true, so whoever sees that flag can read the thread's id.
        Spin spin;
        g_parkedThread = self;
    }
    g_parked.store(true, std::memory_order_release);
    while (!g_parkReleased.load(std::memory_order_acquire)) {
        usleep(200);
    }
}

// Joins the two tables by mutex: waiter must be listed as blocked on one that holder is listed as
// holding. Both are read under one hold of the spin lock, so the answer describes a single moment.
bool blockedBy(pthread_t waiter, pthread_t holder) {
    Spin spin;
    for (int i = 0; i < g_blockedCount; ++i) {
        if (!pthread_equal(g_blocked[i].thread, waiter)) {
            continue;
        }
        for (int j = 0; j < g_heldCount; ++j) {
            if (g_held[j].mutex == g_blocked[i].mutex && pthread_equal(g_held[j].holder, holder)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (!g_armed.load(std::memory_order_acquire)) {
        return __real_pthread_mutex_lock(mutex);
    }
    const pthread_t self = pthread_self();
    int result = pthread_mutex_trylock(mutex);
    if (result == EBUSY) {
        // Has to be noted before the real call, because the thread can note nothing while it
        // sleeps in there.
        noteBlocked(self, mutex);
        result = __real_pthread_mutex_lock(mutex);
        forgetBlocked(self);
    }
    // An error such as EDEADLK goes back to the caller with nothing noted as held.
    if (result == 0) {
        noteHeld(self, mutex);
        parkIfAsked(self, mutex);
    }
    return result;
}

extern "C" int __wrap_pthread_mutex_unlock(pthread_mutex_t* mutex) {
    // Forgotten before the release: once released, another thread may take
    // it and be noted as its holder.
    if (g_armed.load(std::memory_order_acquire)) {
        forgetHeld(mutex);
    }
    return __real_pthread_mutex_unlock(mutex);
}

LockWatch::LockWatch() {
    clearTables();
    g_parkAt.store(nullptr);
    g_parkClaimed.store(false);
    g_parked.store(false);
    g_parkReleased.store(false);
    g_armed.store(true, std::memory_order_release);
}

LockWatch::~LockWatch() {
    // Comes first because a parked thread would otherwise sleep on with its mutex held, and a join
    // on it would never return.
    releaseParked();
    g_armed.store(false, std::memory_order_release);
    g_parkAt.store(nullptr);
    clearTables();
}

std::vector<const void*> LockWatch::locksTakenBy(const std::function<void()>& work) {
    {
        Spin spin;
        g_recording = true;
        g_recorder = pthread_self();
        g_takenCount = 0;
    }
    // Runs outside the spin lock, since locks taken in work reach noteHeld, which needs it.
    work();
    Spin spin;
    g_recording = false;
    return std::vector<const void*>(g_taken, g_taken + g_takenCount);
}

void LockWatch::parkAfterLocking(const void* mutex) {
    // The flags of an earlier parking are reset before the address is published, so a thread that
    // sees the new address also sees fresh flags.
    g_parkClaimed.store(false);
    g_parked.store(false);
    g_parkReleased.store(false);
    g_parkAt.store(mutex, std::memory_order_release);
}

bool LockWatch::waitParked(const std::function<bool()>& gaveUp) const {
    bool parked = false;
    waitForState([&] {
        parked = g_parked.load(std::memory_order_acquire);
        return parked || gaveUp();
    });
    return parked;
}

pthread_t LockWatch::parkedThread() const {
    Spin spin;
    return g_parkedThread;
}

void LockWatch::releaseParked() { g_parkReleased.store(true, std::memory_order_release); }

const void* LockWatch::blockedOn(pthread_t waiter, pthread_t* holder) const {
    Spin spin;
    for (int i = 0; i < g_blockedCount; ++i) {
        if (!pthread_equal(g_blocked[i].thread, waiter)) {
            continue;
        }
        // A mutex can lack a holder entry for a moment, since the unlock wrapper forgets it before
        // the real release. The answer is then null, and a polling caller simply asks again.
        for (int j = 0; j < g_heldCount; ++j) {
            if (g_held[j].mutex == g_blocked[i].mutex) {
                *holder = g_held[j].holder;
                return g_blocked[i].mutex;
            }
        }
    }
    return nullptr;
}

bool LockWatch::waitUntilBlocked(pthread_t waiter, pthread_t holder, const std::function<bool()>& gaveUp) const {
    bool blocked = false;
    waitForState([&] {
        blocked = blockedBy(waiter, holder);
        return blocked || gaveUp();
    });
    return blocked;
}

LockWatch::Overlap LockWatch::runOverlapped(const void* mutex, const std::function<void()>& first,
                                            const std::function<void()>& second) {
    Overlap overlap;
    parkAfterLocking(mutex);
    std::atomic<bool> firstDone{false};
    std::atomic<bool> secondDone{false};
    std::thread firstThread([&] {
        first();
        firstDone = true;
    });
    overlap.parked = waitParked([&] { return firstDone.load(); });
    std::thread secondThread([&] {
        second();
        secondDone = true;
    });
    if (overlap.parked) {
        pthread_t holder = pthread_self();
        waitForState([&] {
            overlap.secondWaitedOn = blockedOn(secondThread.native_handle(), &holder);
            return overlap.secondWaitedOn != nullptr || secondDone.load();
        });
        overlap.heldByFirst = overlap.secondWaitedOn != nullptr && pthread_equal(holder, firstThread.native_handle());
        // Read before the release below; afterwards the second can finish in any case and the
        // value would tell nothing.
        overlap.secondFinishedEarly = secondDone.load();
    }
    // Must precede the joins: the first may still be parked and the second waiting for its mutex,
    // so neither would end.
    releaseParked();
    firstThread.join();
    secondThread.join();
    return overlap;
}
