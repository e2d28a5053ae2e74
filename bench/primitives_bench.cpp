// Each framework primitive beside its standard counterpart, in one program
// and one run, so that their ratio holds on any machine. Benchmarks come in
// pairs "ours/<figure>" and "ref/<figure>"; scripts/bench prints the ratios.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "technic/memory/SafePointer.h"
#include "technic/memory/TrackedAlloc.h"
#include "technic/sync/KvMutex.h"

namespace {

// A small object, so that the cost of allocation and handle counting outweighs that of filling it.
struct Payload {
    long a = 1;
    long b = 2;
};

// Times one allocation and release per pass, with the source position passed to new. DoNotOptimize
// makes the pointer count as used; without it the compiler may drop the new and delete pair
// altogether.
void ours_tracked_new_delete(benchmark::State& state) {
    for (auto _ : state) {
        Payload* p = new (__FILE__, __LINE__) Payload();
        benchmark::DoNotOptimize(p);
        delete p;
    }
}
void ref_tracked_new_delete(benchmark::State& state) {
    for (auto _ : state) {
        Payload* p = new Payload();
        benchmark::DoNotOptimize(p);
        delete p;
    }
}

// The handle is built from a separately allocated object and destroyed at the end of each pass, so
// both ends of its life are timed.
void ours_safe_pointer_create_destroy(benchmark::State& state) {
    for (auto _ : state) {
        SafePointer<Payload> p(new Payload());
        benchmark::DoNotOptimize(&p);
    }
}
// make_shared usually puts the object and its counts in one allocation, so this is the standard
// library's cheaper way to create a handle.
void ref_safe_pointer_create_destroy(benchmark::State& state) {
    for (auto _ : state) {
        std::shared_ptr<Payload> p = std::make_shared<Payload>();
        benchmark::DoNotOptimize(&p);
    }
}

// One object shared by both threads; each copies and drops its own handles.
SafePointer<Payload>* g_sharedSafe = nullptr;
// Both shared pointers are set and deleted by thread 0 alone; the other thread only reads them
// inside the timed loop.
std::shared_ptr<Payload>* g_sharedStd = nullptr;

// The library holds the threads at the start of the loop until all have arrived, and at its end
// until all are done. Thread 0 can therefore create the handle before the loop and delete it
// after, with no lock. Moving either step into the loop would break that.
void ours_safe_pointer_copy_two_threads(benchmark::State& state) {
    if (state.thread_index() == 0) {
        g_sharedSafe = new SafePointer<Payload>(new Payload());
    }
    for (auto _ : state) {
        SafePointer<Payload> copy(*g_sharedSafe);
        benchmark::DoNotOptimize(&copy);
    }
    if (state.thread_index() == 0) {
        delete g_sharedSafe;
    }
}
void ref_safe_pointer_copy_two_threads(benchmark::State& state) {
    if (state.thread_index() == 0) {
        g_sharedStd = new std::shared_ptr<Payload>(std::make_shared<Payload>());
    }
    for (auto _ : state) {
        std::shared_ptr<Payload> copy(*g_sharedStd);
        benchmark::DoNotOptimize(&copy);
    }
    // Reached only after both threads have left the loop, so no copy is still being made from the
    // handle.
    if (state.thread_index() == 0) {
        delete g_sharedStd;
    }
}

// The mutex is local to the call and used by one thread, so this is the cost without contention;
// its construction stays outside the timed loop.
void ours_mutex_lock_unlock(benchmark::State& state) {
    KvMutex mutex;
    for (auto _ : state) {
        mutex.lock(__FILE__, __LINE__);
        mutex.unlock(__FILE__, __LINE__);
    }
}
void ref_mutex_lock_unlock(benchmark::State& state) {
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
    }
}

// Each pass times construction and destruction together. Passing the address keeps the otherwise
// unused mutex from being optimised away.
void ours_mutex_construct(benchmark::State& state) {
    for (auto _ : state) {
        KvMutex mutex;
        benchmark::DoNotOptimize(&mutex);
    }
}
void ref_mutex_construct(benchmark::State& state) {
    for (auto _ : state) {
        std::mutex mutex;
        benchmark::DoNotOptimize(&mutex);
    }
}

}  // namespace

BENCHMARK(ours_tracked_new_delete);
BENCHMARK(ref_tracked_new_delete);
BENCHMARK(ours_safe_pointer_create_destroy);
BENCHMARK(ref_safe_pointer_create_destroy);
// Threads(2) runs the function in two threads at once, each with its own State, which is what
// makes the thread_index checks necessary. Both halves of the pair need the same thread count for
// their ratio to mean anything.
BENCHMARK(ours_safe_pointer_copy_two_threads)->Threads(2);
BENCHMARK(ref_safe_pointer_copy_two_threads)->Threads(2);
BENCHMARK(ours_mutex_lock_unlock);
BENCHMARK(ref_mutex_lock_unlock);
BENCHMARK(ours_mutex_construct);
BENCHMARK(ref_mutex_construct);

// Supplies main, which reads the library's command-line flags and runs the benchmarks registered
// above.
BENCHMARK_MAIN();
