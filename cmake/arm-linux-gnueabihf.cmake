# Cross build for the camera: 32-bit ARM, hard float, glibc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Debian's multiarch layout: the ARM libraries live under this machine's own
# root, in /usr/lib/arm-linux-gnueabihf (found through CMAKE_LIBRARY_ARCHITECTURE),
# the tool chain's own files under /usr/arm-linux-gnueabihf.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /)
# pkg-config reads the ARM .pc files, not this machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The camera's glibc version is unknown: every ARM program is linked fully
# static, which also lets qemu-arm start it without a library prefix.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# This machine has no binfmt_misc: ARM programs are started through qemu-arm.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
