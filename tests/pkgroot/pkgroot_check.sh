#!/usr/bin/env bash
# Checks how configuring an ARM preset makes its target root
# (cmake/target-root.cmake, cmake/target-root.sh), in throw-away folders:
#
#   clean        from an empty folder: the root holds the pin, and this
#                machine's foreign dpkg architectures, apt lists and apt cache
#                are as they were (nothing is added or fetched there)
#   unreachable  sources at a closed port: "cannot be reached", and no word
#                of changing the pin
#   not_served   a version the registry does not serve: "no longer served",
#                where the pin is and that the shipped sum changes
#   wrong_sum    the pinned version with another sha256: refused, no root
#   concurrent   two configures of one build folder at once: both succeed,
#                the root holds the pin, no download folder is left
#   source_down  this machine's sources and one more at a closed port: a
#                version the answering sources do not serve is "no longer
#                served" (naming the source that did not answer), not "cannot
#                be reached"; the pinned version is fetched all the same
#   stale_lists  lists from an earlier update, every server unreachable (apt's
#                proxy at a closed port): "cannot be reached", although the
#                old lists name the package without the version asked for
#   sum_unreadable  sha256sum fails on the fetched .deb (a stand-in on PATH):
#                "cannot read", not a sum that differs from the pin
#   no_runtime   the build folder (of a preset without unit tests) holds no C
#                library fetched for unit tests (ARCH-runtime)
#
#   pkgroot_check.sh --case NAME --source-dir DIR --work DIR --arch ARCH
#                    --triplet TRIPLET --version V --sha256 SUM [--build-dir DIR]
#
# The cases after clean start from its apt lists (copied), so that they fetch
# only the registry's Release files; clean must have run before them. Works as
# root and as another user. Exit: 0 pass, 1 fail.
set -u
CASE= SRC= WORK= ARCH= TRIPLET= VERSION= SHA256= BUILD=
while (($#)); do
    case $1 in
        --case) CASE=$2; shift 2 ;;
        --source-dir) SRC=$2; shift 2 ;;
        --work) WORK=$2; shift 2 ;;
        --arch) ARCH=$2; shift 2 ;;
        --triplet) TRIPLET=$2; shift 2 ;;
        --version) VERSION=$2; shift 2 ;;
        --sha256) SHA256=$2; shift 2 ;;
        --build-dir) BUILD=$2; shift 2 ;;
        *) echo "unknown argument: $1"; exit 1 ;;
    esac
done
problems=0
problem() { echo "FAIL [pkgroot $CASE]: $*"; problems=$((problems + 1)); }
CLEAN=$WORK/clean/$ARCH-root
DIR=$WORK/$CASE
PIN_LINE="libtinyxml-dev:$ARCH $VERSION sha256 $SHA256"

# fetch ROOT VERSION SHA256 [SOURCES]: output in $out, status in $rc. The
# environment FETCH_ENV (VAR=VALUE...) is added to configuring's.
FETCH_ENV=()
fetch() {
    out=$(env "${FETCH_ENV[@]}" cmake -DSOURCE_DIR="$SRC" -DARCH="$ARCH" -DTRIPLET="$TRIPLET" -DROOT="$1" \
                -DVERSION="$2" -DSHA256="$3" -DSOURCES="${4-}" -P "$SRC/tests/pkgroot/fetch_root.cmake" 2>&1)
    rc=$?
}
# Starts ROOT's apt state from the clean case's lists.
seed() {
    [[ -d $CLEAN.apt/lists ]] || { problem "no lists at $CLEAN.apt/lists: run the clean case first"; exit 1; }
    mkdir -p "$1.apt" && cp -a "$CLEAN.apt/lists" "$1.apt/" || { problem "cannot copy the lists into $1.apt"; exit 1; }
}
# cmake wraps its messages: compared with the line breaks as spaces.
flat() { tr -s ' \n' '  ' <<<"$out"; }
has() { [[ $(flat) == *"$1"* ]] || problem "the message lacks \"$1\""; }
lacks() { [[ $(flat) == *"$1"* ]] && problem "the message says \"$1\""; }
holds_pin() {
    [[ -f $1/.sc-target-root && $(<"$1/.sc-target-root") == "$PIN_LINE" ]] ||
        problem "$1/.sc-target-root is '$(cat "$1/.sc-target-root" 2>&1)', expected '$PIN_LINE'"
    [[ -f $1/usr/lib/$TRIPLET/libtinyxml.a ]] || problem "no usr/lib/$TRIPLET/libtinyxml.a in $1"
    local left
    left=$(find "$1.apt" -maxdepth 1 -name 'run.*')
    [[ -z $left ]] && return 0
    problem "download folders left behind: $left"
}
# Writes an apt configuration that apt reads after this machine's
# (APT_CONFIG, in FETCH_ENV) from the lines given, and this machine's main
# configuration file first.
apt_config() {
    local main
    eval "$(apt-config shell main Dir::Etc::main/f)"
    {
        [[ -f $main ]] && echo "#include \"$main\";"
        printf '%s\n' "$@"
    } >"$DIR/apt.conf" || { problem "cannot write $DIR/apt.conf"; exit 1; }
    FETCH_ENV+=("APT_CONFIG=$DIR/apt.conf")
}
# Port 9 (discard) on this machine: a connection is refused at once.
CLOSED_PORT=http://127.0.0.1:9
KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg
machine_state() {
    echo "foreign architectures: $(dpkg --print-foreign-architectures | tr '\n' ' ')"
    ls -la --time-style=full-iso /var/lib/apt/lists/ /var/cache/apt/ 2>&1
}

rm -rf "$DIR" && mkdir -p "$DIR" || { problem "cannot make $DIR"; exit 1; }
case $CASE in
    clean)
        before=$(machine_state)
        fetch "$CLEAN" "$VERSION" "$SHA256"
        after=$(machine_state)
        ((rc == 0)) || problem "fetching into an empty folder failed: $out"
        holds_pin "$CLEAN"
        [[ $before == "$after" ]] ||
            problem "this machine's apt or dpkg state changed:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"
        ;;
    unreachable)
        echo "deb [signed-by=$KEYRING] $CLOSED_PORT/debian bookworm main" >"$DIR/sources.list"
        fetch "$DIR/$ARCH-root" "$VERSION" "$SHA256" "$DIR/sources.list"
        ((rc != 0)) || problem "fetching from a closed port succeeded"
        has "the package registry cannot be reached"
        has "127.0.0.1:9"
        lacks "no longer served"
        lacks "set a version"
        ;;
    not_served)
        seed "$DIR/$ARCH-root"
        fetch "$DIR/$ARCH-root" "$VERSION~gone" "$SHA256"
        ((rc != 0)) || problem "a version the registry does not serve was fetched"
        has "version $VERSION~gone of libtinyxml-dev:$ARCH is no longer served"
        has "it serves: "
        has "cmake/target-root.cmake"
        has "SC_${ARCH^^}_TINYXML_VERSION"
        has "The shipped binary's sum changes"
        lacks "cannot be reached"
        ;;
    wrong_sum)
        seed "$DIR/$ARCH-root"
        other=$(printf '%064d' 0)
        fetch "$DIR/$ARCH-root" "$VERSION" "$other"
        ((rc != 0)) || problem "a .deb whose sum is not the pin's was used"
        has "has sha256 $SHA256, its pin says $other"
        has "Not using them"
        lacks "no longer served"
        lacks "cannot be reached"
        [[ -e $DIR/$ARCH-root ]] && problem "a root was made from the refused .deb"
        ;;
    concurrent)
        seed "$DIR/$ARCH-root"
        pids=()
        for who in a b; do
            (fetch "$DIR/$ARCH-root" "$VERSION" "$SHA256"; echo "$out" >"$DIR/$who.out"; exit $rc) &
            pids+=($!)
        done
        wait "${pids[0]}"; rc_a=$?
        wait "${pids[1]}"; rc_b=$?
        ((rc_a == 0 && rc_b == 0)) || problem "two configures at once: exit $rc_a and $rc_b; $(cat "$DIR/a.out" "$DIR/b.out")"
        holds_pin "$DIR/$ARCH-root"
        # One fetched; the other waited for it and found the root made.
        fetched=$(grep -l "target root ($ARCH): libtinyxml-dev:$ARCH .* in " "$DIR/a.out" "$DIR/b.out" | wc -l)
        ((fetched == 1)) || problem "$fetched of two configures at once fetched the root, expected one (the other waits)"
        top=$(cd "$DIR/$ARCH-root" && ls -A | tr '\n' ' ')
        [[ $top == ".sc-target-root usr " ]] || problem "the root holds '$top', expected '.sc-target-root usr '"
        ;;
    source_down)
        # This machine's source parts, copied, and one more; its main sources
        # list is read as it is.
        seed "$DIR/$ARCH-root"
        eval "$(apt-config shell parts Dir::Etc::sourceparts/d)"
        mkdir -p "$DIR/parts" || { problem "cannot make $DIR/parts"; exit 1; }
        for f in "$parts"/*.list "$parts"/*.sources; do
            [[ -f $f ]] && cp "$f" "$DIR/parts/"
        done
        echo "deb [signed-by=$KEYRING] $CLOSED_PORT/debian bookworm main" >"$DIR/parts/zz-closed-port.list"
        apt_config "Dir::Etc::sourceparts \"$DIR/parts/\";"
        fetch "$DIR/$ARCH-root" "$VERSION~gone" "$SHA256"
        ((rc != 0)) || problem "a version the registry does not serve was fetched"
        has "version $VERSION~gone of libtinyxml-dev:$ARCH is no longer served"
        has "it serves: "
        has "$VERSION"
        has "could not fetch from other sources"
        has "$CLOSED_PORT/debian bookworm"
        has "set a version"
        lacks "cannot be reached"
        gone_out=$out
        fetch "$DIR/$ARCH-root" "$VERSION" "$SHA256"
        ((rc == 0)) || problem "with one source down, the pinned version from the others failed: $out"
        holds_pin "$DIR/$ARCH-root"
        out=$gone_out$'\n'"--- the pinned version:"$'\n'$out
        ;;
    stale_lists)
        seed "$DIR/$ARCH-root"
        apt_config "Acquire::http::Proxy \"$CLOSED_PORT/\";" "Acquire::https::Proxy \"$CLOSED_PORT/\";"
        fetch "$DIR/$ARCH-root" "$VERSION~gone" "$SHA256"
        ((rc != 0)) || problem "a version no list names was fetched"
        has "the package registry cannot be reached"
        has "127.0.0.1:9"
        lacks "no longer served"
        lacks "set a version"
        [[ -e $DIR/$ARCH-root ]] && problem "a root was made although nothing could be fetched"
        ;;
    sum_unreadable)
        seed "$DIR/$ARCH-root"
        mkdir -p "$DIR/bin" && printf '%s\n' '#!/bin/sh' 'echo "sha256sum: $1: Input/output error" >&2' 'exit 1' \
            >"$DIR/bin/sha256sum" && chmod +x "$DIR/bin/sha256sum" || { problem "cannot make $DIR/bin/sha256sum"; exit 1; }
        FETCH_ENV+=("PATH=$DIR/bin:$PATH")
        fetch "$DIR/$ARCH-root" "$VERSION" "$SHA256"
        ((rc != 0)) || problem "a .deb whose sum could not be read was used"
        has "cannot read"
        has "exit 1)"
        lacks "its pin says"
        lacks "other bytes"
        [[ -e $DIR/$ARCH-root ]] && problem "a root was made from a .deb whose sum could not be read"
        ;;
    no_runtime)
        [[ -n $BUILD && -f $BUILD/CMakeCache.txt ]] || { problem "no build folder given (--build-dir)"; exit 1; }
        grep -q '^SC_UNIT_TESTS:BOOL=OFF$' "$BUILD/CMakeCache.txt" ||
            problem "$BUILD is configured with unit tests; this case is for a build without"
        [[ -e $BUILD/$ARCH-runtime ]] && problem "a build without unit tests fetched their C library into $BUILD/$ARCH-runtime"
        out="(nothing is configured in this case)"
        ;;
    *) problem "unknown case"; exit 1 ;;
esac
if ((problems)); then
    echo "--- what configuring said:"; echo "${out-}"
    exit 1
fi
echo "PASS [pkgroot $CASE]"
