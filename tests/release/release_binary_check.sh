#!/usr/bin/env bash
# Checks what the shipped binary is, as a camera would meet it: its ELF
# attributes (the oldest core it needs, how it passes floating-point
# arguments), that it is linked static and stripped, the oldest kernel its C
# library accepts, and its size; and that the build record beside it
# (cmake/build-record.sh) describes this very file, the tool chain installed
# here and the configured TinyXML, with all its fields.
#
#   release_binary_check.sh --binary PATH --record PATH --compiler PATH
#                           (--pin "PACKAGE:ARCH VERSION sha256 SUM" | --tinyxml PATH)
#                           --readelf PATH --cpu-arch NAME --float-abi soft|hard
#                           [--kernel X.Y.Z] [--max-bytes N]
#
# --cpu-arch is readelf's Tag_CPU_arch (v5TE, v7). --float-abi soft: no VFP
# argument tag and no FP architecture tag (a soft-float binary that used VFP
# instructions would die on a core without them); hard: arguments in VFP
# registers. --pin is the target root's TinyXML; --tinyxml the library a
# build without one links. The record is required: a check without it
# fails. Exit: 0 pass, 1 fail.
set -u
BINARY= READELF= CPU_ARCH= FLOAT_ABI= KERNEL= MAX_BYTES= RECORD= PIN= TINYXML= COMPILER=
while (($#)); do
    case $1 in
        --binary) BINARY=$2; shift 2 ;;
        --readelf) READELF=$2; shift 2 ;;
        --cpu-arch) CPU_ARCH=$2; shift 2 ;;
        --float-abi) FLOAT_ABI=$2; shift 2 ;;
        --kernel) KERNEL=$2; shift 2 ;;
        --max-bytes) MAX_BYTES=$2; shift 2 ;;
        --record) RECORD=$2; shift 2 ;;
        --pin) PIN=$2; shift 2 ;;
        --tinyxml) TINYXML=$2; shift 2 ;;
        --compiler) COMPILER=$2; shift 2 ;;
        *) echo "unknown argument: $1"; exit 1 ;;
    esac
done
problems=0
problem() { echo "FAIL [release binary]: $*"; problems=$((problems + 1)); }

[[ -f $BINARY ]] || { problem "no binary at $BINARY"; exit 1; }
attrs=$("$READELF" -A "$BINARY") || { problem "$READELF -A failed"; exit 1; }
headers=$("$READELF" -h -l -S "$BINARY") || { problem "$READELF -h -l -S failed"; exit 1; }
notes=$("$READELF" -n "$BINARY") || { problem "$READELF -n failed"; exit 1; }

tag() { sed -n "s/^ *$1: //p" <<<"$attrs"; }
[[ $(tag Tag_CPU_arch) == "$CPU_ARCH" ]] || problem "Tag_CPU_arch is '$(tag Tag_CPU_arch)', expected '$CPU_ARCH'"
case $FLOAT_ABI in
    soft)
        [[ -z $(tag Tag_ABI_VFP_args) ]] || problem "soft-float binary has Tag_ABI_VFP_args: $(tag Tag_ABI_VFP_args)"
        [[ -z $(tag Tag_FP_arch) ]] || problem "soft-float binary uses an FP unit: Tag_FP_arch: $(tag Tag_FP_arch)" ;;
    hard)
        [[ $(tag Tag_ABI_VFP_args) == "VFP registers" ]] || problem "hard-float binary has Tag_ABI_VFP_args '$(tag Tag_ABI_VFP_args)'" ;;
    *) problem "unknown --float-abi '$FLOAT_ABI'" ;;
esac
# Static: no program interpreter, no dynamic section. Stripped: no symbol
# table.
grep -q 'INTERP' <<<"$headers" && problem "linked dynamically (has a program interpreter)"
grep -q ' \.dynamic ' <<<"$headers" && problem "has a .dynamic section"
grep -q ' \.symtab ' <<<"$headers" && problem "not stripped (.symtab present)"
if [[ -n $KERNEL ]]; then
    abi=$(sed -n 's/^ *OS: Linux, ABI: //p' <<<"$notes")
    [[ $abi == "$KERNEL" ]] || problem "the C library asks for kernel '$abi', expected '$KERNEL'"
fi
size=$(stat -c %s "$BINARY")
if [[ -n $MAX_BYTES ]] && ((size > MAX_BYTES)); then
    problem "$size bytes, the goal is at most $MAX_BYTES"
fi
# The record. Its sum and size must be this file's (a record left from an
# earlier link names another binary); its compiler and tool chain packages
# those installed here (a record is written after each link, with the tool
# chain of that moment); its TinyXML the configured one; and every field
# must be there.
if [[ -z $RECORD ]]; then
    problem "no --record given: the build record is not checked"
elif [[ ! -f $RECORD ]]; then
    problem "no build record at $RECORD"
else
    # field NAME: the value on the field's line and its continuation lines
    # (" ..."), one a line; fails when there is no such field.
    field() {
        awk -v f="$1:" '/^[^ ]/ && $1 == f { on = 1; sub(/^[^:]*: ?/, ""); if ($0 != "") print; found = 1; next }
                        on && /^ / { sub(/^ /, ""); print; next } { on = 0 }
                        END { exit !found }' "$RECORD"
    }
    for f in Format Binary Checksums-Sha256 Compiler Tool-Chain Target-Root Build-Type \
             Compile-Flags Compile-Definitions Include-Directories Link-Flags Link-Libraries; do
        field "$f" >/dev/null || problem "the record has no $f field"
    done
    [[ $(field Format) == "sensor_check-buildinfo 2" ]] ||
        problem "the record's format is '$(field Format)', expected 'sensor_check-buildinfo 2'"
    sum=$(sha256sum "$BINARY") || problem "cannot read $BINARY"
    binary="${sum%% *} $size $(basename "$BINARY")"
    [[ $(field Checksums-Sha256) == "$binary" ]] ||
        problem "the record $RECORD says '$(field Checksums-Sha256)', the binary is '$binary'"
    if [[ -z $COMPILER ]]; then
        problem "no --compiler given: the record's tool chain is not checked"
    else
        cc=$(command -v "$COMPILER") && version=$("$cc" -dumpfullversion 2>/dev/null || "$cc" -dumpversion) ||
            problem "cannot ask $COMPILER its version"
        [[ $(field Compiler) == "$(basename "$COMPILER") ${version-}" ]] ||
            problem "the record's Compiler is '$(field Compiler)', the compiler is '$(basename "$COMPILER") ${version-}'"
    fi
    # " PACKAGE (= VERSION),": the version dpkg has installed now.
    while read -r pkg _ version; do
        [[ $pkg == unknown ]] && continue
        version=${version%,}
        version=${version%)}
        have=$(dpkg-query -W -f='${Version}' "$pkg" 2>/dev/null) || have="not installed"
        [[ $have == "$version" ]] ||
            problem "the record's Tool-Chain has $pkg $version, this machine has $have"
    done < <(field Tool-Chain)
    if [[ -n $PIN ]]; then
        read -r pin_pkg pin_version _ pin_sum <<<"$PIN"
        want="$pin_pkg (= $pin_version) sha256 $pin_sum"
    elif [[ -n $TINYXML ]]; then
        want="none (TinyXML: $TINYXML)"
    else
        problem "neither --pin nor --tinyxml given: the record's TinyXML is not checked"
    fi
    if [[ -n ${want-} ]]; then
        field Target-Root | grep -qxF -- "$want" ||
            problem "the record's Target-Root is '$(field Target-Root)', expected '$want'"
    fi
fi
((problems)) && { echo "--- readelf -A:"; echo "$attrs"; [[ -f $RECORD ]] && { echo "--- $RECORD:"; cat "$RECORD"; }; exit 1; }
echo "PASS [release binary]: $size bytes, Tag_CPU_arch $CPU_ARCH, float $FLOAT_ABI${KERNEL:+, kernel $KERNEL and up}${RECORD:+, record matches}"
exit 0
