#!/usr/bin/env bash
# Shows that a build made like a release (tests/release/stale, with
# cmake/target-root.cmake and cmake/build-record.cmake) keeps no object and
# no binary from before a change of what goes into them, and that the record
# then describes the new binary. It builds once, then makes each change in
# turn and builds, with a build after each in which nothing changed:
#
#   pin       a new TinyXML pin, its package unpacked with the package's old
#             file times (as dpkg-deb -x leaves them): the program must be
#             compiled and linked again and hold the new header's and
#             library's marks
#   compiler  the compiler driver changed (an upgrade)
#   linker    what the linker's --version says changed (binutils upgrade)
#   libc      the C library archive the compiler links changed
#   nothing   no change: nothing compiled, nothing linked
#
# After a change of the tool chain every object (the program's and that of
# its library in another folder) is compiled again. The tool chain is a
# wrapper of this machine's g++ that names a linker and a C library of its
# own when asked for them (-print-prog-name=ld, -print-file-name=libc.a), so
# that they can change. After every build the record names the binary.
#
#   stale_build_check.sh --source-dir DIR --work DIR
#
# Exit: 0 pass, 1 fail.
set -u
SRC= WORK=
while (($#)); do
    case $1 in
        --source-dir) SRC=$2; shift 2 ;;
        --work) WORK=$2; shift 2 ;;
        *) echo "unknown argument: $1"; exit 1 ;;
    esac
done
fail() { echo "FAIL [stale build]: $*"; exit 1; }
problems=0 step=0
problem() { echo "FAIL [stale build]: $*"; problems=$((problems + 1)); }
HERE=$(cd "$(dirname "$0")" && pwd)
TRIPLET=fake-linux-gnu
OLD='2001-01-01 00:00:00'
rm -rf "$WORK" && mkdir -p "$WORK/bin" "$WORK/lib" || fail "cannot make $WORK"
BUILD=$WORK/build

# The tool chain, release N.
compiler() {
    cat >"$WORK/bin/g++" <<EOF || fail "cannot write $WORK/bin/g++"
#!/bin/sh
# The test's tool chain, release $1: this machine's g++ with a linker and a C
# library of its own.
case " \$* " in
    *" -print-prog-name=ld "*) echo "$WORK/bin/ld"; exit 0 ;;
    *" -print-file-name=libc.a "*) echo "$WORK/lib/libc.a"; exit 0 ;;
esac
exec g++ "\$@"
EOF
    chmod +x "$WORK/bin/g++" || fail "cannot chmod $WORK/bin/g++"
}
linker() {
    printf '#!/bin/sh\n[ "$1" = --version ] && { echo "GNU ld (test) 2.40.%s"; exit 0; }\nexec ld "$@"\n' "$1" \
        >"$WORK/bin/ld" && chmod +x "$WORK/bin/ld" || fail "cannot write $WORK/bin/ld"
}
libc() { echo "the test's C library, release $1" >"$WORK/lib/libc.a" || fail "cannot write $WORK/lib/libc.a"; }

# The TinyXML package of pin N, unpacked into DIR with the package's times.
pin_sum() { printf "%064d" "$1"; }
package() {
    local n=$1 dir=$2
    mkdir -p "$dir/usr/include" "$dir/usr/lib/$TRIPLET" || fail "cannot make $dir"
    printf '#pragma once\nconst char sc_tinyxml_header_mark[] = "tinyxml-header-v%s";\nconst char* sc_tinyxml_library_mark();\n' "$n" \
        >"$dir/usr/include/tinyxml.h" || fail "cannot write tinyxml.h"
    printf 'const char* sc_tinyxml_library_mark() { return "tinyxml-library-v%s"; }\n' "$n" >"$WORK/lib$n.cpp" &&
        g++ -c -o "$WORK/lib$n.o" "$WORK/lib$n.cpp" &&
        ar rcs "$dir/usr/lib/$TRIPLET/libtinyxml.a" "$WORK/lib$n.o" || fail "cannot make the library of pin $n"
    echo "libtinyxml-dev:fake 2.6.2-$n sha256 $(pin_sum "$n")" >"$dir/.sc-target-root" || fail "cannot write $dir/.sc-target-root"
    find "$dir" -exec touch -h -d "$OLD" {} + || fail "cannot set the times in $dir"
}
pin() {
    printf 'set(SC_FAKE_TINYXML_VERSION 2.6.2-%s)\nset(SC_FAKE_TINYXML_SHA256 %s)\n' "$1" "$(pin_sum "$1")" \
        >"$WORK/pin.cmake" || fail "cannot write $WORK/pin.cmake"
}

# build NAME: builds, the commands run in $WORK/NAME.log.
build() {
    cmake --build "$BUILD" -v >"$WORK/$1.log" 2>&1 || { cat "$WORK/$1.log"; fail "build $1 failed"; }
}
# compiled NAME OBJECT, linked NAME: whether build NAME made them.
compiled() { grep -q -- "-o $2 -c " "$WORK/$1.log"; }
linked() { grep -q -- "-o prog " "$WORK/$1.log"; }
# record_matches WHEN: the record names the binary beside it.
record_matches() {
    local sum line
    [[ -f $BUILD/prog.buildinfo ]] || { problem "$1: no record at $BUILD/prog.buildinfo"; return; }
    sum=$(sha256sum "$BUILD/prog") || { problem "$1: cannot read $BUILD/prog"; return; }
    line=$(sed -n '/^Checksums-Sha256:$/{n;s/^ //p;q}' "$BUILD/prog.buildinfo")
    [[ $line == "${sum%% *} $(stat -c %s "$BUILD/prog") prog" ]] ||
        problem "$1: the record says '$line', the binary is '${sum%% *}'"
}
# holds WHEN MARK: the binary holds MARK.
holds() { grep -aq -- "$2" "$BUILD/prog" || problem "$1: the binary does not hold '$2'"; }

compiler 1
linker 1
libc 1
pin 1
package 1 "$BUILD/fake-root"
package 2 "$WORK/package-2"
cmake -S "$HERE/stale" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSC_SOURCE_DIR="$SRC" \
      -DSC_PIN_FILE="$WORK/pin.cmake" -DCMAKE_CXX_COMPILER="$WORK/bin/g++" >"$WORK/configure.log" 2>&1 ||
    { cat "$WORK/configure.log"; fail "configuring failed"; }
build first
record_matches first
holds first tinyxml-header-v1
holds first tinyxml-library-v1

# Each change, then a build with nothing changed.
for change in nothing pin nothing compiler nothing linker nothing libc nothing; do
    case $change in
        pin)
            # What configuring does for a new pin: the root replaced by the
            # new package, unpacked with its own times.
            rm -rf "$BUILD/fake-root" && cp -a "$WORK/package-2" "$BUILD/fake-root" || fail "cannot replace the root"
            pin 2 ;;
        compiler) compiler 2 ;;
        linker) linker 2 ;;
        libc) libc 2 ;;
    esac
    step=$((step + 1))
    name=$step-$change
    build "$name"
    if [[ $change == nothing ]]; then
        compiled "$name" CMakeFiles/prog.dir/prog.cpp.o && problem "$name: prog.cpp was compiled again"
        compiled "$name" part/CMakeFiles/part.dir/part.cpp.o && problem "$name: part.cpp was compiled again"
        linked "$name" && problem "$name: prog was linked again"
    else
        compiled "$name" CMakeFiles/prog.dir/prog.cpp.o || problem "$name: prog.cpp was not compiled again"
        linked "$name" || problem "$name: prog was not linked again"
        if [[ $change != pin ]]; then
            compiled "$name" part/CMakeFiles/part.dir/part.cpp.o ||
                problem "$name: part.cpp (in another folder) was not compiled again"
        fi
    fi
    record_matches "$name"
    if [[ $change == pin ]]; then
        holds "$name" tinyxml-header-v2
        holds "$name" tinyxml-library-v2
        grep -qxF " libtinyxml-dev:fake (= 2.6.2-2) sha256 $(pin_sum 2)" "$BUILD/prog.buildinfo" ||
            problem "$name: the record does not name the new pin: $(grep -A1 '^Target-Root' "$BUILD/prog.buildinfo")"
    fi
done
if ((problems)); then
    for log in "$WORK"/*.log; do
        echo "--- $(basename "$log"):"
        cat "$log"
    done
    exit 1
fi
echo "PASS [stale build]: a new pin, compiler, linker and C library each rebuilt the objects and the binary and rewrote the record; nothing new rebuilt nothing"
exit 0
