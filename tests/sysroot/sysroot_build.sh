#!/usr/bin/env bash
# Builds and installs the tool the way firmware build systems do (Buildroot's
# cmake packages, Yocto's cmake class), then runs what was installed:
#
#   - a target root unpacked from Debian's armhf packages, holding TinyXML,
#     fetched by cmake/target-root.sh with an apt state of its own (this
#     machine needs no armhf architecture, its apt lists stay as they are);
#     nothing of this machine's root is seen by the build;
#   - a plain tool chain file with CMAKE_SYSROOT and CMAKE_FIND_ROOT_PATH
#     pointing into it, pkg-config pointed into it as Buildroot does;
#   - BUILD_TESTING=OFF, CMAKE_INSTALL_PREFIX=/usr, cmake --install with
#     DESTDIR.
#
# Checks that TinyXML came from the target root, that DESTDIR/usr/bin holds
# the ARM tool, and runs end-to-end scenarios on it under qemu-arm inside the
# e2e sandbox (it opens /dev/ttyS0: never run it outside).
#
#   sysroot_build.sh SOURCE_DIR WORK_DIR
#
# Exit: 0 pass, 1 fail, 77 skipped (the package registry cannot be reached,
# no namespaces; never skipped under CI=true).
set -u
SRC=$(readlink -f "$1")
WORK=$2
SKIP=77
fail() { echo "FAIL [sysroot]: $*"; exit 1; }
skip() {
    [[ ${CI:-} == true ]] && fail "$* (CI=true: this test must run)"
    echo "SKIP [sysroot]: $*"; exit $SKIP
}

mkdir -p "$WORK" && WORK=$(readlink -f "$WORK") || fail "cannot make $WORK"
SYSROOT=$WORK/sysroot BUILD=$WORK/build DEST=$WORK/dest
rm -rf "$SYSROOT" "$BUILD" "$DEST"

# The target's packages, the versions the registry serves now: TinyXML
# (headers, archive, pkg-config file). The C library and the C++ run-time are
# the tool chain's own, as with an external tool chain in Buildroot. The apt
# state is kept in $WORK/sysroot.apt between runs.
PACKAGES=(libtinyxml-dev libtinyxml2.6.2v5)
bash "$SRC/cmake/target-root.sh" --arch armhf --root "$SYSROOT" "${PACKAGES[@]}" >"$WORK/download.log" 2>&1
case $? in
    0) ;;
    2) skip "the package registry cannot be reached: $(cat "$WORK/download.log")" ;;
    *) cat "$WORK/download.log"; fail "cannot make the target root of ${PACKAGES[*]} (cmake/target-root.sh)" ;;
esac
[[ -f $SYSROOT/usr/lib/arm-linux-gnueabihf/libtinyxml.a ]] || fail "no libtinyxml.a in the unpacked root"

cat >"$WORK/toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_SYSROOT $SYSROOT)
set(CMAKE_FIND_ROOT_PATH $SYSROOT)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
TOOLCHAIN

export PKG_CONFIG_SYSROOT_DIR=$SYSROOT
export PKG_CONFIG_LIBDIR=$SYSROOT/usr/lib/arm-linux-gnueabihf/pkgconfig:$SYSROOT/usr/share/pkgconfig
cmake -S "$SRC" -B "$BUILD" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$WORK/toolchain.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
      >"$WORK/configure.log" 2>&1 || { cat "$WORK/configure.log"; fail "configure"; }
lib=$(sed -n 's/^TINYXML_LIBRARY:FILEPATH=//p' "$BUILD/CMakeCache.txt")
inc=$(sed -n 's/^TINYXML_INCLUDE_DIR:PATH=//p' "$BUILD/CMakeCache.txt")
[[ $lib == "$SYSROOT"/* ]] || fail "TinyXML library $lib is not from the target root $SYSROOT"
[[ $inc == "$SYSROOT"/* ]] || fail "TinyXML headers $inc are not from the target root $SYSROOT"
[[ -e $BUILD/tests ]] && fail "BUILD_TESTING=OFF still configures the tests"
cmake --build "$BUILD" -j "${SC_JOBS:-2}" >"$WORK/build.log" 2>&1 || { tail -n 40 "$WORK/build.log"; fail "build"; }
DESTDIR=$DEST cmake --install "$BUILD" >"$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; fail "install"; }

tool=$DEST/usr/bin/sensor_check
[[ -x $tool ]] || fail "nothing installed at usr/bin/sensor_check: $(cd "$DEST" && find . -type f | head)"
desc=$(file -b "$tool")
[[ $desc == *"ELF 32-bit LSB executable, ARM"* ]] || fail "installed file is not the ARM tool: $desc"

status=0
for scenario in type_not_16 malformed_config; do
    bash "$SRC/tests/e2e/e2e_driver.sh" --scenario "$scenario" --tool "$tool" \
         --sim "$BUILD/tools/sensor_sim/sensor_sim" --emulator qemu-arm --data "$SRC/tests/e2e/data"
    rc=$?
    ((rc == SKIP)) && exit $SKIP
    ((rc != 0)) && status=1
done
((status == 0)) && echo "PASS [sysroot]: $tool ($desc)"
exit $status
