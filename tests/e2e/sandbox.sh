# Simulated camera for running the real sensor_check on this machine.
#
# Sourced by the end-to-end driver and by scripts/demo. The tool reads and
# writes fixed camera paths (/mnt/mtd/..., /hd1/..., /dev/ttyS0); none of them
# may be touched on the machine that runs the tests. So every run happens in a
# private mount namespace (and its own pid namespace, so that every process of
# the run dies with it), where a tmpfs holds a chroot-style tree:
#
#   root/usr, root/etc          read-only binds of the host's
#   root/bin, root/lib*, ...    the host's /usr-merge symlinks (or read-only binds)
#   root/dev/{null,zero,...}    binds of the host's nodes; root/dev/pts bound
#   root/dev/ttyS0              bind of a pty slave (only when asked for)
#   root/proc, root/tmp         fresh
#   root/mnt/mtd/..., root/hd1/moduleConfig, root/mnt/mtd/log
#
# Everything the tool writes lands in the tmpfs, which disappears with the
# namespace. Functions return non-zero and print one line on failure.
#
# Every scenario builds this anew, several at a time on a small machine: the
# functions start as few programs as they can (each costs about as much as
# a mount), using the shell's own tests and expansions instead.

SC_SKIP_CODE=77

# The unshare command line for this user: root gets plain mount and pid
# namespaces; anyone else also needs a user namespace in which to be root.
sc_unshare_cmd() {
    local cmd=(unshare)
    [[ $EUID != 0 ]] && cmd+=(--user --map-root-user)
    cmd+=(--mount --pid --fork --kill-child --propagation private --mount-proc)
    printf '%s\n' "${cmd[@]}"
}

# Succeeds when the namespaces can be made here; otherwise prints why.
sc_namespace_probe() {
    local -a cmd
    mapfile -t cmd < <(sc_unshare_cmd)
    local err
    if ! err=$("${cmd[@]}" true 2>&1); then
        echo "mount namespaces are not available here (${cmd[*]}: ${err%%$'\n'*})"
        return 1
    fi
    return 0
}

# Runs "$@" in fresh namespaces. The mount namespace of the caller is passed
# down so that the inside can prove it is not the caller's.
sc_run_in_namespace() {
    local -a cmd
    mapfile -t cmd < <(sc_unshare_cmd)
    local userns=
    [[ $EUID != 0 ]] && userns=1
    SC_OUTER_MNTNS=$(readlink /proc/self/ns/mnt) SC_IN_USERNS=$userns "${cmd[@]}" "$@"
}

# Refuses to go on unless this process sits in a mount namespace other than
# the caller's and every mount in it is private, so that no mount made from
# here on can reach the machine's own tree.
sc_check_private_namespace() {
    local here
    here=$(readlink /proc/self/ns/mnt) || { echo "cannot read own mount namespace"; return 1; }
    if [[ -z ${SC_OUTER_MNTNS:-} || $here == "$SC_OUTER_MNTNS" ]]; then
        echo "refusing to run: not in a mount namespace of its own"
        return 1
    fi
    local listing target propagation shared=()
    listing=$(findmnt -n -r -o TARGET,PROPAGATION) || { echo "cannot list the mounts"; return 1; }
    while read -r target propagation; do
        [[ $propagation != private ]] && shared+=("$target")
    done <<<"$listing"
    if ((${#shared[@]})); then
        echo "refusing to run: mounts not private in this namespace: ${shared[*]:0:3}"
        return 1
    fi
    return 0
}

# Read-only bind of host directory $1 onto $2 (both existing directories).
_sc_bind_ro() {
    mount --bind "$1" "$2" || return 1
    if ! mount -o remount,bind,ro "$2" 2>/dev/null; then
        # In a user namespace the flags of the host's mount are locked and the
        # remount may be refused; the host's files stay the host user's there.
        [[ $EUID == 0 && -z ${SC_IN_USERNS:-} ]] && { echo "cannot make $2 read-only"; return 1; }
    fi
    return 0
}

# Builds the camera tree on a new tmpfs at directory $1 (which must exist and
# be empty). Sets SC_BASE, SC_ROOT (the chroot) and SC_WORK (harness files,
# outside the chroot).
sc_make_camera_root() {
    SC_BASE=$1
    sc_check_private_namespace || return 1
    local inside
    inside=$(shopt -s nullglob dotglob; echo "$SC_BASE"/*)
    [[ -d $SC_BASE && -z $inside ]] || { echo "$SC_BASE is not an empty directory"; return 1; }
    mount -t tmpfs -o size=64m,mode=0755 sc-camera "$SC_BASE" || { echo "cannot mount tmpfs on $SC_BASE"; return 1; }
    [[ $(findmnt -n -o FSTYPE --mountpoint "$SC_BASE") == tmpfs ]] || { echo "$SC_BASE is not the tmpfs"; return 1; }
    SC_ROOT=$SC_BASE/root
    SC_WORK=$SC_BASE/work

    # The directories and mount points first, in one go.
    local d dirs=(usr etc) links=() nodes=()
    for d in bin sbin lib lib32 lib64 libx32; do
        if [[ -L /$d ]]; then
            links+=("/$d")
        elif [[ -d /$d ]]; then
            dirs+=("$d")
        fi
    done
    dirs+=(tmp proc dev dev/pts mnt/mtd/code/factory_setting mnt/mtd/log hd1/moduleConfig)
    mkdir -p "$SC_WORK" "${dirs[@]/#/$SC_ROOT/}" && chmod 1777 "$SC_ROOT/tmp" || return 1
    # The host's /usr-merge symlinks, copied as they are.
    if ((${#links[@]})); then
        cp -d "${links[@]}" "$SC_ROOT/" || return 1
    fi
    # A private /dev: only the harmless nodes, and later the simulated line.
    for d in null zero random urandom; do
        nodes+=("$SC_ROOT/dev/$d")
    done
    touch "${nodes[@]}" || return 1

    for d in "${dirs[@]}"; do
        case $d in
            tmp | proc | dev | dev/pts | mnt/* | hd1/*) ;;
            *) _sc_bind_ro "/$d" "$SC_ROOT/$d" || return 1 ;;
        esac
    done
    mount -t proc proc "$SC_ROOT/proc" || { echo "cannot mount proc"; return 1; }
    for d in null zero random urandom; do
        mount --bind "/dev/$d" "$SC_ROOT/dev/$d" || { echo "cannot bind /dev/$d"; return 1; }
    done
    mount --bind /dev/pts "$SC_ROOT/dev/pts" || { echo "cannot bind /dev/pts"; return 1; }
    return 0
}

# Takes /dev/null out of the camera (a minimal /dev early at boot has none).
sc_drop_dev_null() {
    umount "$SC_ROOT/dev/null" && rm "$SC_ROOT/dev/null" || { echo "cannot remove the camera's /dev/null"; return 1; }
    [[ ! -e $SC_ROOT/dev/null ]] || { echo "the camera still has /dev/null"; return 1; }
}

# Puts a small tmpfs of $1 bytes on the camera's configuration directory, so
# that writing there runs out of space.
sc_small_config_fs() {
    mount -t tmpfs -o "size=$1,mode=0755" sc-small "$SC_ROOT/hd1/moduleConfig" || { echo "cannot mount small tmpfs"; return 1; }
}

# Makes the pty slave $1 the camera's /dev/ttyS0 (inside the chroot only).
sc_bind_serial() {
    local slave=$1
    if [[ ! $slave =~ ^/dev/pts/[0-9]+$ || ! -c $slave ]]; then
        echo "not a pty slave: $slave"
        return 1
    fi
    local major=$((16#$(stat -L -c %t "$slave")))
    if ((major < 136 || major > 143)); then
        echo "$slave has major $major, not a pty slave"
        return 1
    fi
    touch "$SC_ROOT/dev/ttyS0" && mount --bind "$slave" "$SC_ROOT/dev/ttyS0" || { echo "cannot bind $slave"; return 1; }
    [[ $(stat -c %t:%T "$SC_ROOT/dev/ttyS0") == $(stat -L -c %t:%T "$slave") ]] || { echo "ttyS0 bind check failed"; return 1; }
    return 0
}

# Starts the sensor simulator: sc_start_sim EMULATOR SIM ARGS... (EMULATOR
# may be empty). Sets SC_SIM_PID and SC_SIM_PTY. The simulator prints
# "PTY <slave>" as its first line; its output goes to $SC_WORK/sim.out/err.
sc_start_sim() {
    local emu=$1 sim=$2
    shift 2
    local -a run=()
    [[ -n $emu ]] && run+=("$emu")
    run+=("$sim" "$@")
    : >"$SC_WORK/sim.out"  # there to be read before the simulator opens it
    "${run[@]}" >"$SC_WORK/sim.out" 2>"$SC_WORK/sim.err" &
    SC_SIM_PID=$!
    local i line
    for ((i = 0; i < 200; i++)); do
        # read succeeds only on a whole line.
        if read -r line <"$SC_WORK/sim.out" && [[ $line == "PTY "* ]]; then
            SC_SIM_PTY=${line#PTY }
            return 0
        fi
        kill -0 "$SC_SIM_PID" 2>/dev/null || break
        sleep 0.05
    done
    echo "sensor simulator did not start: $(head -c 300 "$SC_WORK/sim.err")"
    return 1
}

sc_stop_sim() {
    if [[ -n ${SC_SIM_PID:-} ]]; then
        kill "$SC_SIM_PID" 2>/dev/null
        wait "$SC_SIM_PID" 2>/dev/null
        SC_SIM_PID=
    fi
}
