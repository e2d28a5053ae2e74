# writeFileAtomically asks sc_atomic_file_fault before each step: the test
# makes chosen steps fail (tests/support/AtomicFileFault.h).
target_link_options(${SC_TEST} PRIVATE "-Wl,--wrap=sc_atomic_file_fault")
