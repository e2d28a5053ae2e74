# The sensor is the in-process simulator on a pty; the shim answers the
# transmitter-empty poll that a pty cannot. Termios applies are wrapped so
# that a chosen set-up step can fail, and writes to a pty slave so that a
# send can fail.
target_link_libraries(${SC_TEST} PRIVATE sensor_sim_lib pty_shim)
target_link_options(${SC_TEST} PRIVATE "-Wl,--wrap=tcsetattr" "-Wl,--wrap=write")
