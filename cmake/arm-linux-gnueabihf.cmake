# Cross build for the camera: 32-bit ARM, hard float, glibc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# TinyXML comes from a target root unpacked into the build folder, not from
# this machine (see target-root.cmake); the tool chain's own files are under
# /usr/arm-linux-gnueabihf. This machine's root is not searched: nothing of
# it may end up in the ARM build.
include(${CMAKE_CURRENT_LIST_DIR}/target-root.cmake)
sc_search_target_root(armhf)

# The camera's glibc version is unknown: every ARM program that may go onto a
# camera is linked fully static, which also lets qemu-arm start it without a
# library prefix. The unit tests are the exception: they run on a fetched
# libc6:armhf and its iconv converters, one build (tests/CMakeLists.txt).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# This machine has no binfmt_misc: ARM programs are started through qemu-arm;
# where unit tests are built, libc6:armhf is fetched for them
# (target-root.cmake).
sc_emulator_runtime(armhf)
