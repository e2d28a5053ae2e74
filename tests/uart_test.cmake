# Writes wait for the transmitter through the line-status request, which a
# pty lacks: the shim answers it for pty slaves.
target_link_libraries(${SC_TEST} PRIVATE pty_shim)
# The test serves termios requests of chosen descriptors from memory (a fake
# line) to see the exact settings requested and to make requests fail.
target_link_options(${SC_TEST} PRIVATE "-Wl,--wrap=tcgetattr" "-Wl,--wrap=tcsetattr")
