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
#   build-record.sh --tool-chain FILE --compiler PATH [-- COMPILER_FLAGS...]
#
# --flags names a file of "Field: value" lines (the compile and link flags)
# copied into the record with the source and build folders written as
# <source> and <build>. COMPILER_FLAGS (e.g. -march=armv5te) are passed when
# asking the compiler which files it uses.
#
# --tool-chain writes what the tool chain is, for the build to depend on: the
# --version of the compiler, assembler and linker and the sha256 of each of
# its files named above. FILE is rewritten only when that changed, so that
# its time tells the build when the tool chain did (an upgrade installs files
# with the package's older times). Exit: 0 written, 1 failed.
set -u
BINARY= OUT= COMPILER= FLAGS= SRC_DIR= BUILD_DIR= ROOT= TINYXML= ARCH= TOOL_CHAIN=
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
        --tool-chain) TOOL_CHAIN=$2; shift 2 ;;
        --) shift; CFLAGS=("$@"); break ;;
        *) echo "build-record.sh: unknown argument: $1" >&2; exit 1 ;;
    esac
done
fail() { echo "build-record.sh: $*; ${TOOL_CHAIN:-$OUT} not written" >&2; exit 1; }
# sha256 FILE: its sum alone.
sha256() {
    local line
    line=$(sha256sum "$1") || return 1
    echo "${line%% *}"
}
# first_line COMMAND...: the first line it prints, or fails with it.
first_line() {
    local out
    out=$("$@" 2>&1) || { echo "$out"; return 1; }
    echo "${out%%$'\n'*}"
}

# The files that turn sources into the binary: the driver as called (a
# symlink of its own package) and as resolved, the compiler proper,
# assembler, linker, C library, C++ run-time, libgcc.
cc=$(command -v "$COMPILER") || fail "compiler $COMPILER not found"
files=("$cc" "$(readlink -f "$cc")")
for prog in cc1plus collect2 as ld; do
    files+=("$("$cc" "${CFLAGS[@]}" -print-prog-name=$prog)")
done
for lib in crt1.o libc.a libstdc++.a libgcc.a libgcc_eh.a; do
    files+=("$("$cc" "${CFLAGS[@]}" -print-file-name=$lib)")
done

if [[ -n $TOOL_CHAIN ]]; then
    tmp=$TOOL_CHAIN.tmp.$$
    said=
    for prog in "$cc" as ld; do
        [[ $prog == "$cc" ]] || prog=$("$cc" "${CFLAGS[@]}" -print-prog-name=$prog)
        v=$(first_line "$prog" --version) || fail "$prog --version failed: $v"
        said+="$prog: $v"$'\n'
    done
    # A name the compiler does not find comes back as given; such a file is
    # not used.
    sums=()
    for f in "${files[@]}"; do
        [[ $f == /* && -e $f ]] || continue
        f=$(readlink -f "$f") || fail "cannot resolve $f"
        s=$(sha256 "$f") || fail "cannot read $f"
        sums+=("$s $f")
    done
    { printf '%s' "$said"; printf '%s\n' "${sums[@]}" | sort -u; } >"$tmp" ||
        { rm -f "$tmp"; fail "cannot write $tmp"; }
    if cmp -s "$tmp" "$TOOL_CHAIN"; then
        rm -f "$tmp"
    else
        mv -f "$tmp" "$TOOL_CHAIN" || { rm -f "$tmp"; fail "cannot write $TOOL_CHAIN"; }
        echo "build-record.sh: the tool chain is new to this build folder: everything it made is made again"
    fi
    exit 0
fi

[[ -f $BINARY ]] || fail "no binary at $BINARY"
[[ -f $FLAGS ]] || fail "no flags file at $FLAGS"
sum=$(sha256 "$BINARY") || fail "cannot read $BINARY"
size=$(stat -c %s "$BINARY") || fail "cannot stat $BINARY"

# The packages that hold the tool chain's files.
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
    echo "Format: sensor_check-buildinfo 2"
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
