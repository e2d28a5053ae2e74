#!/usr/bin/env bash
# Writes the record of what went into a built binary, in the manner of a
# Debian .buildinfo: the binary's sha256 and size, the Debian packages of the
# tool chain that compiled and linked it (the compiler, binutils, the C
# library, libstdc++ and libgcc, found from the files the compiler uses), the
# target root's packages with their .deb sums, and the compile and link flags.
# Run after each link, so the record always describes the file beside it.
#
#   build-record.sh --binary FILE --out FILE --compiler PATH --flags FILE
#                   --source-dir DIR --build-dir DIR [--target-root DIR]
#                   [--tinyxml PATH] [--arch NAME] [-- COMPILER_FLAGS...]
#
# --flags names a file of "Field: value" lines (the compile and link flags)
# copied into the record with the source and build folders written as
# <source> and <build>. COMPILER_FLAGS (e.g. -march=armv5te) are passed when
# asking the compiler which files it uses. Exit: 0 written, 1 failed.
set -u
BINARY= OUT= COMPILER= FLAGS= SRC_DIR= BUILD_DIR= ROOT= TINYXML= ARCH=
CFLAGS=()
while (($#)); do
    case $1 in
        --binary) BINARY=$2; shift 2 ;;
        --out) OUT=$2; shift 2 ;;
        --compiler) COMPILER=$2; shift 2 ;;
        --flags) FLAGS=$2; shift 2 ;;
        --source-dir) SRC_DIR=$2; shift 2 ;;
        --build-dir) BUILD_DIR=$2; shift 2 ;;
        --target-root) ROOT=$2; shift 2 ;;
        --tinyxml) TINYXML=$2; shift 2 ;;
        --arch) ARCH=$2; shift 2 ;;
        --) shift; CFLAGS=("$@"); break ;;
        *) echo "build-record.sh: unknown argument: $1" >&2; exit 1 ;;
    esac
done
fail() { echo "build-record.sh: $*; $OUT not written" >&2; exit 1; }
[[ -f $BINARY ]] || fail "no binary at $BINARY"
[[ -f $FLAGS ]] || fail "no flags file at $FLAGS"

sum=$(sha256sum "$BINARY" | cut -d' ' -f1) || fail "cannot read $BINARY"
size=$(stat -c %s "$BINARY") || fail "cannot stat $BINARY"

# The files that turn sources into the binary, and the packages that hold
# them: the driver as called (a symlink of its own package) and as resolved,
# the compiler proper, assembler, linker, C library, C++ run-time, libgcc.
cc=$(command -v "$COMPILER") || fail "compiler $COMPILER not found"
files=("$cc" "$(readlink -f "$cc")")
for prog in cc1plus collect2 as ld; do
    files+=("$("$cc" "${CFLAGS[@]}" -print-prog-name=$prog)")
done
for lib in crt1.o libc.a libstdc++.a libgcc.a libgcc_eh.a; do
    files+=("$("$cc" "${CFLAGS[@]}" -print-file-name=$lib)")
done
packages=()
for f in "${files[@]}"; do
    for path in "$f" "$(readlink -f "$f")"; do
        [[ $path == /* && -e $path ]] || continue
        owner=$(dpkg -S "$path" 2>/dev/null | sed -n '1s/: .*//p')
        [[ -n $owner ]] && packages+=(${owner//,/ })
    done
done
tool_chain=
if ((${#packages[@]})); then
    while read -r p; do
        v=$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null) || v=unknown
        tool_chain+=$'\n'" $p (= $v),"
    done < <(printf '%s\n' "${packages[@]}" | sort -u)
    tool_chain=${tool_chain%,}
else
    tool_chain=$'\n'" unknown (no Debian package owns the tool chain's files)"
fi
version=$("$cc" -dumpfullversion 2>/dev/null || "$cc" -dumpversion)

if [[ -n $ROOT ]]; then
    [[ -f $ROOT/.sc-target-root ]] || fail "no $ROOT/.sc-target-root: what the target root holds is unknown"
    target_root=$(sed 's/^\([^ ]*\) \([^ ]*\) sha256 \(.*\)$/ \1 (= \2) sha256 \3/' "$ROOT/.sc-target-root")
    target_root=$'\n'"$target_root"
else
    target_root=" none (TinyXML: ${TINYXML:-unknown})"
fi

tmp=$OUT.tmp.$$
{
    echo "Format: sensor_check-buildinfo 1"
    echo "Binary: $(basename "$BINARY")"
    [[ -n $ARCH ]] && echo "Architecture: $ARCH"
    echo "Checksums-Sha256:"
    echo " $sum $size $(basename "$BINARY")"
    echo "Compiler: $(basename "$cc") $version"
    echo "Tool-Chain:$tool_chain"
    echo "Target-Root:$target_root"
    # Longest prefix first: the build folder is usually inside the sources.
    sed -e "s|$BUILD_DIR|<build>|g" -e "s|$SRC_DIR|<source>|g" -e 's/  */ /g' -e 's/ *$//' "$FLAGS"
} >"$tmp" && mv -f "$tmp" "$OUT" || { rm -f "$tmp"; fail "cannot write $tmp"; }
exit 0
