#!/usr/bin/env bash
# Fetches Debian packages of a foreign architecture (armel, armhf) and unpacks
# them into a target root, with an apt state of its own: its lists, cache and
# (empty) dpkg status live under --state. The machine's sources and trusted
# keys are read, nothing of the machine's is written: no dpkg architecture is
# added, its apt lists stay as they are, and no root is needed. Nothing is
# installed; the .debs are unpacked with dpkg-deb -x.
#
#   target-root.sh --arch ARCH --root DIR [--state DIR] [--sources FILE]
#                  [--debs-only] [--sha256 PACKAGE=SUM]... PACKAGE[=VERSION]...
#
# --state defaults to DIR.apt beside the root. --sources replaces the
# machine's sources (sources.list and sources.list.d) with one file.
# --debs-only leaves the .debs in DIR instead of unpacking them (for callers
# that unpack them elsewhere, or read their fields). A PACKAGE may carry
# ":ARCH"; architecture-independent packages are fetched all the same.
# A PACKAGE with a VERSION and a --sha256 is pinned: the .deb must have that
# sum. When the root already holds exactly the pinned packages, nothing is
# fetched. DIR/.sc-target-root lists what the root holds, one package a line:
# "PACKAGE:ARCH VERSION sha256 SUM".
#
# Concurrent runs for the same root wait for each other (DIR.lock); each run
# downloads into a folder of its own and replaces the root in one rename.
#
# Exit: 0 the root holds the packages; 1 another failure (usage, apt, unpack,
# a .deb that cannot be read); 2 the package registry cannot be reached (the
# sources whose lists name the package did not answer, or no list names it
# and a source did not answer); 3 a pinned version is not served (any more):
# the sources that list the package answered without it, whatever other
# sources did; 4 a .deb's sha256 is not its pin's. The messages say which.
set -u
ARCH= ROOT= STATE= SOURCES= DEBS_ONLY=0
declare -A SUM=()
WANT=()
usage() {
    echo "usage: target-root.sh --arch ARCH --root DIR [--state DIR] [--sources FILE] [--sha256 PACKAGE=SUM]... PACKAGE[=VERSION]..." >&2
    exit 1
}
while (($#)); do
    case $1 in
        --arch) ARCH=${2-}; shift 2 || usage ;;
        --root) ROOT=${2-}; shift 2 || usage ;;
        --state) STATE=${2-}; shift 2 || usage ;;
        --sources) SOURCES=${2-}; shift 2 || usage ;;
        --debs-only) DEBS_ONLY=1; shift ;;
        --sha256) [[ ${2-} == ?*=?* ]] || usage; SUM[${2%%=*}]=${2#*=}; shift 2 ;;
        -*) usage ;;
        *) WANT+=("$1"); shift ;;
    esac
done
[[ -n $ARCH && -n $ROOT && ${#WANT[@]} -gt 0 ]] || usage
WANT=("${WANT[@]/:$ARCH/}")
STATE=${STATE:-$ROOT.apt}
say() { echo "target root ($ARCH): $*" >&2; }
fail() { say "$*"; exit 1; }

mkdir -p "$(dirname "$ROOT")" "$STATE" || fail "cannot make the folders for $ROOT and $STATE"
exec 9>"$ROOT.lock" || fail "cannot open the lock file $ROOT.lock"
flock -w 1800 9 || fail "another configure of this build folder has held $ROOT.lock for 30 minutes; is one hanging?"
# The root holds exactly these pins already (a configure before, or the one
# this run waited for): nothing to do.
pinned=1 request=
for w in "${WANT[@]}"; do
    pkg=${w%%=*}
    [[ $w == *=* && -n ${SUM[$pkg]-} ]] || pinned=0
    request+="$pkg:$ARCH ${w#*=} sha256 ${SUM[$pkg]-}"$'\n'
done
if ((pinned)) && [[ -f $ROOT/.sc-target-root && $(<"$ROOT/.sc-target-root")$'\n' == "$request" ]]; then
    exit 0
fi

# The private apt state. The machine's configuration is read first; this file
# overrides where apt keeps its state and which architecture it lists, and
# drops the hooks that run after an update (PackageKit, AppStream), which
# would act on the machine's own lists.
mkdir -p "$STATE/lists/partial" "$STATE/cache/archives/partial" "$STATE/log" ||
    fail "cannot make the apt state folders under $STATE"
: >"$STATE/status" || fail "cannot write $STATE/status"
conf=$STATE/apt.conf
{
    echo '#clear APT::Update::Pre-Invoke;'
    echo '#clear APT::Update::Post-Invoke;'
    echo '#clear APT::Update::Post-Invoke-Success;'
    echo '#clear APT::Architectures;'
    echo "APT::Architecture \"$ARCH\";"
    echo "APT::Architectures { \"$ARCH\"; };"
    echo "Dir::State \"$STATE/\";"
    echo "Dir::State::lists \"$STATE/lists/\";"
    echo "Dir::State::status \"$STATE/status\";"
    echo "Dir::State::extended_states \"$STATE/extended_states\";"
    echo "Dir::Cache \"$STATE/cache/\";"
    echo "Dir::Cache::archives \"$STATE/cache/archives/\";"
    echo "Dir::Log \"$STATE/log/\";"
    echo 'Acquire::Languages "none";'
    # A source that cannot be fetched is an error, not a warning.
    echo 'APT::Update::Error-Mode "any";'
    if [[ -n $SOURCES ]]; then
        echo "Dir::Etc::sourcelist \"$(readlink -f "$SOURCES")\";"
        echo "Dir::Etc::sourceparts \"$STATE/no-sources.d/\";"
    fi
    # As root apt fetches as the user _apt, who cannot write into a build
    # folder under someone's home or /work.
    if [[ $(id -u) == 0 ]]; then echo 'APT::Sandbox::User "root";'; fi
} >"$conf" || fail "cannot write $conf"
if [[ -n $SOURCES ]]; then mkdir -p "$STATE/no-sources.d" || fail "cannot make $STATE/no-sources.d"; fi
apt_() { "$1" -c "$conf" -q "${@:2}"; }

# Words apt uses when it could not talk to a server at all.
UNREACHABLE='Could not connect|Could not resolve|Temporary failure resolving|Connection (refused|timed out|failed)|Unable to connect|No route to host|Network is unreachable'

update=$(apt_ apt-get update 2>&1)
update_rc=$?
update_errors=
if ((update_rc != 0)); then
    update_errors=$(grep -E '^(Err:|E:|W:)|^  ' <<<"$update" | head -n 12)
fi
# The sources this update could not fetch from, one "URI SUITE" a line, as
# apt names them ("Err:3 http://host/debian bookworm InRelease", or
# ".../debian bookworm/main armhf Packages"). Their lists, if any, are those
# of an earlier update.
failed_sources=$(sed -nE 's|^Err:[^ ]+ ([^ ]+) ([^/ ]+).*|\1 \2|p' <<<"$update" | sed -E 's|/+ | |' | sort -u)

# stop_unfetched WANTED: apt-get update failed, so WANTED cannot be fetched:
# exit 2 where a server could not be reached, 1 for any other failure.
stop_unfetched() {
    if grep -qE "$UNREACHABLE" <<<"$update_errors"; then
        say "the package registry cannot be reached, so $1 cannot be fetched. apt-get update said:"
        echo "$update_errors" >&2
        exit 2
    fi
    say "apt-get update failed, so $1 cannot be fetched:"
    echo "$update_errors" >&2
    exit 1
}

RUN=$(mktemp -d "$STATE/run.XXXXXX") || fail "cannot make a download folder under $STATE"
trap 'rm -rf "$RUN"' EXIT
mkdir -p "$RUN/debs" "$RUN/root" || fail "cannot make folders under $RUN"
record=
for w in "${WANT[@]}"; do
    pkg=${w%%=*}
    wanted=$pkg:$ARCH
    [[ $w == *=* ]] && wanted+="=${w#*=}"
    # What the lists name: "VERSION URI SUITE" a line (an update that failed
    # leaves a source's old lists, or none).
    listed=$(apt_ apt-cache madison "$pkg:$ARCH" 2>/dev/null |
        awk -F'|' '{gsub(/ /, "", $2); split($3, s, " "); sub(/\/.*/, "", s[2]); sub(/\/+$/, "", s[1]); print $2, s[1], s[2]}' |
        sort -u)
    served=$(cut -d' ' -f1 <<<"$listed" | sort -u)
    if [[ -z $served || ($w == *=* && $'\n'$served$'\n' != *$'\n'"${w#*=}"$'\n'*) ]]; then
        # Not listed. Where no list names the package, any source that failed
        # this update may be the one that serves it.
        if [[ -z $served ]]; then
            ((update_rc != 0)) && stop_unfetched "$wanted"
            say "the package registry does not serve $pkg:$ARCH at all."
            exit 1
        fi
        # Lists name it: the pin is gone if the sources that list it answered
        # this update. Another source's failure says nothing about them; a
        # failure of theirs (or one apt names no source of) leaves their
        # lists as they were before.
        if ((update_rc != 0)); then
            stale=$(cut -d' ' -f2- <<<"$listed" | sort -u | grep -Fxf <(printf '%s\n' "$failed_sources"))
            [[ -n $stale || -z $failed_sources ]] && stop_unfetched "$wanted"
        fi
        say "version ${w#*=} of $pkg:$ARCH is no longer served by the package registry (it serves: ${served//$'\n'/ })."
        if [[ -n $failed_sources ]]; then
            say "(apt-get update could not fetch from other sources, which list no version of $pkg:$ARCH here: ${failed_sources//$'\n'/; }.)"
        fi
        exit 3
    fi
    rm -f "$RUN"/debs/*.deb
    if ! out=$(cd "$RUN/debs" && apt_ apt-get download "$wanted" 2>&1); then
        if grep -qE "$UNREACHABLE" <<<"$out"; then
            say "the package registry cannot be reached, so $wanted cannot be fetched. apt-get download said:"
            grep -E '^(Err:|E:|W:)|^  ' <<<"$out" | head -n 12 >&2
            exit 2
        fi
        say "apt-get download $wanted failed:"
        echo "$out" >&2
        exit 1
    fi
    debs=("$RUN"/debs/*.deb)
    [[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "apt-get download $wanted left ${#debs[@]} files, expected one .deb"
    deb=${debs[0]}
    # The sum of sha256sum's own status: a read that failed is not a sum
    # that differs.
    sumline=$(sha256sum "$deb") || fail "cannot read $deb to take its sha256"
    got=${sumline%% *}
    [[ $got =~ ^[0-9a-f]{64}$ ]] || fail "sha256sum $deb said '$sumline', no sha256"
    if [[ -n ${SUM[$pkg]-} && $got != "${SUM[$pkg]}" ]]; then
        say "$(basename "$deb") has sha256 $got, its pin says ${SUM[$pkg]}: the registry serves other bytes under version ${w#*=}. Not using them."
        exit 4
    fi
    version=$(dpkg-deb -f "$deb" Version) || fail "cannot read the version of $deb"
    if ((DEBS_ONLY)); then
        mv "$deb" "$RUN/root/" || fail "cannot move $deb into $RUN/root"
    else
        dpkg-deb -x "$deb" "$RUN/root" || fail "cannot unpack $deb into $RUN/root"
    fi
    record+="$pkg:$ARCH $version sha256 $got"$'\n'
done
printf '%s' "$record" >"$RUN/root/.sc-target-root" || fail "cannot write $RUN/root/.sc-target-root"
rm -rf "$ROOT" && mv "$RUN/root" "$ROOT" || fail "cannot move the unpacked root to $ROOT"
while read -r line; do say "$line in $ROOT"; done <<<"${record%$'\n'}"
exit 0
