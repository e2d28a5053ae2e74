# Cross build for cameras from ARMv5TE up: 32-bit ARM, soft-float EABI
# (armel), glibc. The same binary runs on ARMv5TE, ARMv6 and ARMv7 cores;
# atomics go through the kernel's helper page (__kuser_cmpxchg), which every
# ARM kernel but a v7 one built without CONFIG_KUSER_HELPERS provides.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
# The oldest core served; Debian's armel C library and C++ run-time are built
# for it as well, so nothing linked in needs a newer one.
set(CMAKE_C_FLAGS_INIT "-march=armv5te")
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te")

# TinyXML comes from a target root unpacked into the build folder, not from
# this machine (see target-root.cmake); the tool chain's own files are under
# /usr/arm-linux-gnueabi. This machine's root is not searched: nothing of
# it may end up in the armel build.
include(${CMAKE_CURRENT_LIST_DIR}/target-root.cmake)
sc_search_target_root(armel)

# The camera's glibc version is unknown: every ARM program is linked fully
# static, which also lets qemu-arm start it without a library prefix.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# This machine has no binfmt_misc: ARM programs are started through qemu-arm;
# where unit tests are built, the target's C library is fetched for them
# (target-root.cmake).
sc_emulator_runtime(armel)
