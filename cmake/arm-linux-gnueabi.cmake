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

# TinyXML comes from a target root unpacked into the build folder (see
# armel-target-root.cmake); the tool chain's own files are under
# /usr/arm-linux-gnueabi. This machine's root is not searched: nothing of it
# may end up in the armel build.
get_property(_sc_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT _sc_in_try_compile)
  set(SC_TARGET_ROOT "${CMAKE_BINARY_DIR}/armel-root")
  include(${CMAKE_CURRENT_LIST_DIR}/armel-target-root.cmake)
  sc_armel_target_root("${SC_TARGET_ROOT}")
  set(CMAKE_FIND_ROOT_PATH "${SC_TARGET_ROOT}" /usr/arm-linux-gnueabi)
  # pkg-config reads the target root's .pc files and prefixes their paths
  # with it.
  set(ENV{PKG_CONFIG_LIBDIR} "${SC_TARGET_ROOT}/usr/lib/arm-linux-gnueabi/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${SC_TARGET_ROOT}")
else()
  set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The camera's glibc version is unknown: every ARM program is linked fully
# static, which also lets qemu-arm start it without a library prefix.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# This machine has no binfmt_misc: ARM programs are started through qemu-arm.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
