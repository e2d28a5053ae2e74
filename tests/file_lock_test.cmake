# The pause after an interrupted wait is the C library's sleep; the test
# wraps it to see the pause asked for without waiting it out.
target_link_options(${SC_TEST} PRIVATE "-Wl,--wrap=sleep")
