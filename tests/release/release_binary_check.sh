#!/usr/bin/env bash
# Checks what the shipped binary is, as a camera would meet it: its ELF
# attributes (the oldest core it needs, how it passes floating-point
# arguments), that it is linked static and stripped, the oldest kernel its C
# library accepts, and its size; and that the build record beside it
# (cmake/build-record.sh) describes this very file and the configured
# TinyXML pin.
#
#   release_binary_check.sh --binary PATH --readelf PATH --cpu-arch NAME
#                           --float-abi soft|hard [--kernel X.Y.Z] [--max-bytes N]
#                           [--record PATH [--pin "PACKAGE:ARCH VERSION sha256 SUM"]]
#
# --cpu-arch is readelf's Tag_CPU_arch (v5TE, v7). --float-abi soft: no VFP
# argument tag and no FP architecture tag (a soft-float binary that used VFP
# instructions would die on a core without them); hard: arguments in VFP
# registers. Exit: 0 pass, 1 fail.
set -u
BINARY= READELF= CPU_ARCH= FLOAT_ABI= KERNEL= MAX_BYTES= RECORD= PIN=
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
# The record: the sum and size must be this file's (a record left from an
# earlier link names another binary), and its TinyXML the configured pin.
if [[ -n $RECORD ]]; then
    if [[ ! -f $RECORD ]]; then
        problem "no build record at $RECORD"
    else
        sum=$(sha256sum "$BINARY" | cut -d' ' -f1)
        # The line after "Checksums-Sha256:": " SUM SIZE NAME".
        recorded=$(sed -n '/^Checksums-Sha256:$/{n;s/^ //p;q}' "$RECORD")
        [[ $recorded == "$sum $size $(basename "$BINARY")" ]] ||
            problem "the record $RECORD says '$recorded', the binary is '$sum $size $(basename "$BINARY")'"
        if [[ -n $PIN ]]; then
            read -r pin_pkg pin_version _ pin_sum <<<"$PIN"
            want=" $pin_pkg (= $pin_version) sha256 $pin_sum"
            roots=$(sed -n '/^Target-Root:/,/^[^ ]/{/^ /p}' "$RECORD")
            grep -qxF -- "$want" <<<"$roots" ||
                problem "the record's Target-Root is '${roots# }', the configured pin is '${want# }'"
        fi
    fi
fi
((problems)) && { echo "--- readelf -A:"; echo "$attrs"; [[ -f $RECORD ]] && { echo "--- $RECORD:"; cat "$RECORD"; }; exit 1; }
echo "PASS [release binary]: $size bytes, Tag_CPU_arch $CPU_ARCH, float $FLOAT_ABI${KERNEL:+, kernel $KERNEL and up}${RECORD:+, record matches}"
exit 0
