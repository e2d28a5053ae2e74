# The simulator itself, on a socket and on a device (a pty slave here).
target_link_libraries(${SC_TEST} PRIVATE sensor_sim_lib)
