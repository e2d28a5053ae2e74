// Process-wide objects created on first use.
//
//   class Registry : public Singlton<Registry> {
//       friend class Singlton<Registry>;
//       Registry();
//   };
//   Registry* r = Singlton<Registry>::getInstance();
//
// Every singleton is created with new under its type's creation lock and
// registered with SingltonManager, which owns it from then on and deletes the
// singletons at process exit, the last created first. A singleton's
// destructor must not create or register another singleton. Deleting a
// singleton clears its instance pointer, so nothing can reach the freed
// object; code that still runs after the manager (a static destroyed later)
// should ask existingInstance(). A getInstance() after the manager has run
// creates a new instance that is never registered and lives until the
// process ends.
#ifndef TECHNIC_SINGLTON_H
#define TECHNIC_SINGLTON_H

#include <atomic>
#include <vector>

#include "technic/base/KvPthreadMutex.h"

// What SingltonManager deletes singletons through.
class ISinglton {
public:
    ISinglton() = default;
    virtual ~ISinglton();

    ISinglton(const ISinglton&) = delete;
    ISinglton& operator=(const ISinglton&) = delete;
};

// Owns every registered singleton. One instance, a function-local static;
// its destructor (at process exit) deletes the singletons in reverse order of
// registration.
class SingltonManager {
public:
    // The manager; created on first use (thread-safe), never null.
    static SingltonManager* getInstance();

    // Registers p (owned by the manager from now on). Throws std::bad_alloc
    // when the list cannot grow; p is then not registered. Once the manager
    // has deleted the singletons at exit, p is not registered and stays
    // alive.
    void add(ISinglton* p);

    // Number of registered singletons (diagnostics).
    std::size_t size();

    ~SingltonManager();
    SingltonManager(const SingltonManager&) = delete;
    SingltonManager& operator=(const SingltonManager&) = delete;

private:
    SingltonManager() = default;

    KvPthreadMutex lock_;
    std::vector<ISinglton*> list_;
};

// Base of a singleton class T (which derives from Singlton<T>). T must make
// its constructor reachable for Singlton<T> (friend) and should keep it from
// everybody else.
template <class T>
class Singlton : public ISinglton {
public:
    // The one T, created on the first call. Safe from any number of threads:
    // exactly one T is created and registered. Throws what creating T throws
    // (std::bad_alloc, T's constructor); no T is then stored, and the next
    // call tries again.
    static T* getInstance();

    // The one T when it exists, else null; creates nothing. Null before the
    // first getInstance() and again once the manager has deleted it.
    static T* existingInstance() { return instance_.load(std::memory_order_acquire); }

protected:
    Singlton() = default;
    // There is one T per type: whichever is deleted, the pointer to it must
    // not survive it (a KvMutex destroyed after the manager at exit read the
    // freed identity allocator through it).
    ~Singlton() override { instance_.store(nullptr, std::memory_order_release); }

private:
    // Constant-initialised: null before any dynamic initialisation.
    static std::atomic<T*> instance_;
    // Constructed during static initialisation (unordered with other units);
    // a singleton asked for before that is created without the lock.
    static KvPthreadMutex creationLock_;
};

template <class T>
std::atomic<T*> Singlton<T>::instance_{nullptr};

template <class T>
KvPthreadMutex Singlton<T>::creationLock_;

template <class T>
T* Singlton<T>::getInstance() {
    T* p = instance_.load(std::memory_order_acquire);
    if (p != nullptr) {
        return p;
    }
    KvPthreadMutexLock guard(creationLock_);
    p = instance_.load(std::memory_order_relaxed);
    if (p == nullptr) {
        p = new T();
        try {
            SingltonManager::getInstance()->add(static_cast<ISinglton*>(p));
        } catch (...) {
            // Not registered: nobody would ever delete it, so drop it now
            // and leave the instance unset.
            delete static_cast<ISinglton*>(p);
            throw;
        }
        instance_.store(p, std::memory_order_release);
    }
    return p;
}

#endif
