// AtomicFileFault: makes one step of writeFileAtomically fail, for a scope.
// The test must link with -Wl,--wrap=sc_atomic_file_fault (sc_add_test
// ... WRAP sc_atomic_file_fault); this unit defines the wrapper.
//
//   {
//       AtomicFileFault fault("rename", 1, ENOSPC);
//       writeFileAtomically(path, text).message();   // "rename: No space left on device"
//       fault.seen();                                 // 1: times "rename" was asked
//   }
//   writeFileAtomically(path, text).ok();             // true again
//
// One fault at a time per process; not for use from several threads.
#ifndef TESTS_SUPPORT_ATOMICFILEFAULT_H
#define TESTS_SUPPORT_ATOMICFILEFAULT_H

#include <cerrno>

class AtomicFileFault {
public:
    // The nth time (from 1) that `step` is asked, it fails with `error`.
    explicit AtomicFileFault(const char* step, int nth = 1, int error = EIO);
    ~AtomicFileFault();
    AtomicFileFault(const AtomicFileFault&) = delete;
    AtomicFileFault& operator=(const AtomicFileFault&) = delete;

    // How many times the step was asked so far.
    int seen() const;
};

#endif
