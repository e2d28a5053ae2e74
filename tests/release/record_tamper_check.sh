#!/usr/bin/env bash
# Shows that release_binary_check.sh refuses a build record that does not
# describe the binary: copies the binary and its record, spoils one thing in
# the copy of the record (or leaves it out), and runs the check on the
# copies. The intact case must pass; every other must fail, saying what is
# wrong.
#
#   record_tamper_check.sh --case NAME --work DIR --check SCRIPT -- CHECK_ARGS...
#
# CHECK_ARGS are release.binary's; their --binary and --record are replaced
# by the copies in DIR. Exit: 0 the check did as expected, 1 it did not.
set -u
CASE= WORK= CHECK=
while (($#)); do
    case $1 in
        --case) CASE=$2; shift 2 ;;
        --work) WORK=$2; shift 2 ;;
        --check) CHECK=$2; shift 2 ;;
        --) shift; break ;;
        *) echo "unknown argument: $1"; exit 1 ;;
    esac
done
fail() { echo "FAIL [record tampered: $CASE]: $*"; exit 1; }
args=("$@")
binary= record=
for ((i = 0; i < ${#args[@]}; i++)); do
    case ${args[i]} in
        --binary) binary=${args[i + 1]} ;;
        --record) record=${args[i + 1]} ;;
    esac
done
[[ -f $binary ]] || fail "no binary at '$binary' (build the release preset first)"
[[ -f $record ]] || fail "no build record at '$record' (build the release preset first)"
rm -rf "$WORK" && mkdir -p "$WORK" || fail "cannot make $WORK"
copy=$WORK/$(basename "$binary")
copy_record=$WORK/$(basename "$record")
cp "$binary" "$copy" && cp "$record" "$copy_record" || fail "cannot copy into $WORK"
for ((i = 0; i < ${#args[@]}; i++)); do
    case ${args[i]} in
        --binary) args[i + 1]=$copy ;;
        --record) args[i + 1]=$copy_record ;;
    esac
done

# spoil SED_SCRIPT: edits the copy of the record, which must change.
spoil() {
    sed -i -e "$1" "$copy_record" || fail "sed failed"
    ! cmp -s "$record" "$copy_record" || fail "'$1' changed nothing in the record: is its format another?"
}
zeros=$(printf '0%.0s' {1..64})
expect=
case $CASE in
    intact) ;;
    zero_sum)
        spoil "/^Checksums-Sha256:\$/{n;s/^ [0-9a-f]\{64\} / $zeros /}"
        expect="the record $copy_record says" ;;
    other_size)
        spoil '/^Checksums-Sha256:$/{n;s/^\( [0-9a-f]*\) \([0-9]*\)/\1 1\2/}'
        expect="the record $copy_record says" ;;
    other_name)
        spoil '/^Checksums-Sha256:$/{n;s/$/.old/}'
        expect="the record $copy_record says" ;;
    compiler)
        spoil 's/^\(Compiler: .*\)$/\1.1/'
        expect="the record's Compiler is" ;;
    tool_chain)
        # The first package of the tool chain at another version.
        spoil '/^Tool-Chain:$/{n;s/ (= \([^)]*\))/ (= \1+old)/}'
        expect="the record's Tool-Chain has" ;;
    pin)
        spoil "/^Target-Root:/,/^[^ ]/s/ sha256 [0-9a-f]\{64\}/ sha256 $zeros/"
        expect="the record's Target-Root is" ;;
    no_record)
        rm -f "$copy_record"
        expect="no build record at $copy_record" ;;
    no_record_argument)
        kept=()
        for ((i = 0; i < ${#args[@]}; i++)); do
            if [[ ${args[i]} == --record ]]; then ((i++)); else kept+=("${args[i]}"); fi
        done
        args=("${kept[@]}")
        expect="no --record given" ;;
    no_flags_field)
        spoil '/^Include-Directories:/,/^[^ ]/{/^Include-Directories:/d;/^ /d}'
        expect="the record has no Include-Directories field" ;;
    old_format)
        spoil 's/^Format: .*/Format: sensor_check-buildinfo 1/'
        expect="the record's format is 'sensor_check-buildinfo 1'" ;;
    *) fail "unknown case" ;;
esac

out=$(bash "$CHECK" "${args[@]}" 2>&1)
rc=$?
if [[ -z $expect ]]; then
    ((rc == 0)) || fail "the intact copy failed the check (exit $rc):"$'\n'"$out"
else
    ((rc == 1)) || fail "the check passed a spoilt record (exit $rc), expected a failure saying \"$expect\":"$'\n'"$out"
    grep -qF -- "FAIL [release binary]: $expect" <<<"$out" ||
        fail "the check failed, but did not say \"$expect\":"$'\n'"$out"
fi
echo "PASS [record tampered: $CASE]"
exit 0
