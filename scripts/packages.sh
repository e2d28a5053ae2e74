# The Debian packages the builds, the tests and the demo use, in groups.
# Sourced by scripts/test (every group) and scripts/demo (what the chosen
# demo needs). Installed with --no-install-recommends, so every package that
# is used is named here, even those a new machine already has.
#
#   host           the host tool, the sensor simulator and the private
#                  camera they run in (scripts/demo, the host preset)
#   armel          the armel-release build (ARMv5TE and up) and qemu-arm,
#                  which runs its programs here
#   armhf          the armhf and armhf-release builds (ARMv7) and qemu-arm
#                  (the ARM builds' TinyXML is not installed: configuring
#                  fetches it into the build folder, cmake/target-root.cmake,
#                  and the boards' kernels are fetched the same way; the
#                  machine needs no foreign architecture)
#   board          the emulated boards (scripts/demo --board, board tests)
#   test           what only the tests and benchmarks use: GoogleTest's
#                  libraries, the benchmark library, the fuzz and sanitizer
#                  compiler, the power-cut tests' file system tools, ccache
#   armv5          the ARMv5 board's kernel build (SC_BOARD_ARMV5=1)
declare -A SC_PACKAGES=(
    [host]="cmake ninja-build g++ pkg-config libtinyxml-dev googletest util-linux mount diffutils"
    [armel]="cmake ninja-build g++-arm-linux-gnueabi qemu-user"
    [armhf]="cmake ninja-build g++-arm-linux-gnueabihf qemu-user"
    [board]="qemu-system-arm device-tree-compiler python3"
    [test]="libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev llvm file ccache e2fsprogs dosfstools mtools"
    [armv5]="make flex bison bc"
)

# sc_packages GROUP...: the groups' packages, one a line, each once.
sc_packages() {
    local group p
    local -A seen=()
    for group in "$@"; do
        [[ -v SC_PACKAGES[$group] ]] || { echo "packages.sh: no package group $group" >&2; return 1; }
        for p in ${SC_PACKAGES[$group]}; do
            [[ -v seen[$p] ]] && continue
            seen[$p]=1
            echo "$p"
        done
    done
}

# sc_missing_packages PACKAGE...: those of them dpkg does not list as
# installed, one a line.
sc_missing_packages() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
    done
}

# sc_install_packages WHO PACKAGE...: installs the given packages (the
# missing ones: see sc_missing_packages), saying which. Not root: names them
# and the commands that install them, and fails; WHO starts each message.
# Returns 0 when there is nothing to install or all went in.
sc_install_packages() {
    local who=$1
    shift
    (($#)) || return 0
    if ((EUID != 0)); then
        echo "$who: these packages are missing: $*"
        echo "$who: install them as root, then run this again:"
        echo "    apt-get update"
        echo "    apt-get install -y --no-install-recommends $*"
        return 1
    fi
    echo "== installing (apt-get install --no-install-recommends): $*"
    export DEBIAN_FRONTEND=noninteractive
    if ! apt-get update -q; then
        echo "$who: apt-get update failed; the packages above are not installed"
        return 1
    fi
    if ! apt-get install -y -q --no-install-recommends "$@"; then
        echo "$who: apt-get install failed (see above); missing still: $(sc_missing_packages "$@" | paste -sd " ")"
        return 1
    fi
    return 0
}

# sc_ensure_packages WHO GROUP...: installs what the groups need and is
# missing (root), or says what and how (not root) and fails.
sc_ensure_packages() {
    local who=$1
    shift
    local group
    local -a all missing
    for group in "$@"; do
        [[ -v SC_PACKAGES[$group] ]] || { echo "$who: no package group $group (scripts/packages.sh)"; return 1; }
    done
    mapfile -t all < <(sc_packages "$@")
    mapfile -t missing < <(sc_missing_packages "${all[@]}")
    sc_install_packages "$who" "${missing[@]}"
}
