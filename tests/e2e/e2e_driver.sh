#!/usr/bin/env bash
# End-to-end run of the real sensor_check on a simulated camera (see
# sandbox.sh): one scenario per call, so that ctest runs them in parallel.
#
#   e2e_driver.sh --scenario NAME --tool PATH [--shim-tool PATH]
#                 [--quick-tool PATH] [--preload LIB] [--probe PATH]
#                 [--v7-probe PATH] --sim PATH [--emulator PATH] --data DIR
#
# --tool is the shipped binary; --shim-tool the same sources linked with the
# pty line-status shim, used where the run reaches the version query (a pty
# has no line-status register); --quick-tool that again with the query's
# drain cut to half a second and no pause after a failed attempt (see
# tools/quick_line), for the scenarios that are not about those waits;
# --preload runs --tool with a preloaded shim instead. --probe is the system-control probe, run in the tool's place by
# the scenarios that check the framework's own camera paths. --emulator
# (qemu-arm) starts the ARM programs; QEMU_CPU, when set, reaches them (the
# tool and the simulator) and names the emulated core. --v7-probe is a
# program built for ARMv7 that the scenarios named core_* run in the tool's
# place to show that the core is applied.
#
#   e2e_driver.sh --list
#
# prints the scenario names, one a line.
#
# Exit: 0 pass, 1 fail, 77 skipped (no namespaces here; never under CI=true).
#
#   e2e_driver.sh --print-scenario NAME
#
# prints what the scenario sets (camera files, sensor, expectations) as lines
# "VARIABLE<TAB>base64 of the value" (arrays: the elements joined by NUL), so
# that the emulated board (tests/board) runs the same scenarios.
set -u

# Every scenario, in the order ctest lists them (tests/e2e/CMakeLists.txt
# reads this list), and starts them when it knows no better: the longest
# first (real waits, big files), so that none of them is left to run alone
# at the end. Those named preload_* need --preload, those named core_*
# --v7-probe and --emulator.
SCENARIOS=(
    sensor_vanishes reply_rest_after_budget silent_sensor short_reply_then_retry big_config_memory_limit
    groups_30000 leftover_bytes_drained version_106 preload_version_103
    oversized_config deep_nesting cut_multibyte_tail
    type_not_16 no_group_for_code version_105 version_103
    no_factory_file no_serial_device serial_not_a_terminal
    bad_reply_then_retry malformed_config
    binary_config crlf_bom_config full_config_fs system_control_paths
    config_fifo config_directory config_dev_zero factory_fifo
    core_v7_probe
    stdin_closed stdout_closed stderr_closed version_0106 leftover_in_pieces_drained
    split_fifo_8_8_6 split_fifo_8_8_6_slow split_4_byte_pieces split_single_bytes split_14_8
    no_dev_null_stdin_closed no_dev_null_stdout_closed no_dev_null_stderr_closed
    no_dev_null_version_103
)
if [[ ${1-} == --list ]]; then
    printf '%s\n' "${SCENARIOS[@]}"
    exit 0
fi

SELF=$(readlink -f "$0")
HERE=${SELF%/*}
# shellcheck source=sandbox.sh
. "$HERE/sandbox.sh"

SCENARIO= TOOL= SHIM_TOOL= QUICK_TOOL= PRELOAD= PROBE= V7_PROBE= SIM= EMULATOR= DATA= INNER=
while (($#)); do
    case $1 in
        --scenario) SCENARIO=$2; shift 2 ;;
        --tool) TOOL=$2; shift 2 ;;
        --shim-tool) SHIM_TOOL=$2; shift 2 ;;
        --quick-tool) QUICK_TOOL=$2; shift 2 ;;
        --preload) PRELOAD=$2; shift 2 ;;
        --probe) PROBE=$2; shift 2 ;;
        --v7-probe) V7_PROBE=$2; shift 2 ;;
        --sim) SIM=$2; shift 2 ;;
        --emulator) EMULATOR=$2; shift 2 ;;
        --data) DATA=$2; shift 2 ;;
        --inner) INNER=$2; shift 2 ;;
        --print-scenario) SCENARIO=$2; PRINT=1; shift 2 ;;
        *) echo "unknown argument: $1"; exit 1 ;;
    esac
done

fail() { echo "FAIL [$SCENARIO]: $*"; exit 1; }

# Times in whole microseconds, in the shell itself (a scenario runs on a busy
# machine next to others; every program started costs). usecs_of NAME TEXT
# sets NAME from seconds such as "2.9"; now_usecs NAME from the clock.
usecs_of() {
    local whole=${2%%.*} frac=
    [[ $2 == *.* ]] && frac=${2#*.}
    frac=${frac}000000
    printf -v "$1" '%d' $((10#${whole:-0} * 1000000 + 10#${frac:0:6}))
}
now_usecs() {
    printf -v "$1" '%d' $((10#${EPOCHREALTIME//[!0-9]/}))
}

# ---------------------------------------------------------------- scenarios
# Each sets what the camera holds, how the sensor behaves and what the run
# must leave behind. Defaults first.
scenario_defaults() {
    TOOL_KIND=shipped          # shipped | shim | quick | preload | probe | v7probe
    FACTORY=machineinfo.ini    # data file, or empty for no factory file
    CONFIG=type16.xml
    SERIAL=yes                 # yes: /dev/ttyS0 is the simulator's pty; no: none;
                               # null: /dev/null stands there (not a terminal)
    SIM_ARGS=(--version 106)
    SMALL_FS=                  # size of a tmpfs on /hd1/moduleConfig
    RUN=finish                 # finish | silent (stopped after 2 queries) |
                               # vanish (stopped VANISH_SECS after the sensor left)
    VANISH_SECS=9
    EXP_STDOUT=
    EXP_STDERR=
    EXP_STDERR_RE=             # instead of EXP_STDERR: an extended regular
                               # expression the whole of standard error matches
    EXP_STATUS=0
    EXP_CONFIG=unchanged       # unchanged | data file with the exact bytes |
                               # gen:KIND (generated like CONFIG=gen:KIND)
    MEM_LIMIT_MB=              # address-space limit of the tool (native,
                               # unsanitised builds only: qemu and the
                               # sanitizers reserve far more address space)
    EXP_QUERIES=0
    EXP_SIM_LOG=               # a pattern the simulator's log must match
    EXP_RX_BYTES=              # bytes the sensor must have received in all
                               # (empty: not checked)
    CLOSED_FD=                 # 0, 1 or 2: the tool starts with it closed
    DEV_NULL=yes               # no: the camera's /dev has no null (a minimal
                               # /dev early at boot)
    MIN_SECS=0 MAX_SECS=60
}

scenario() {
    scenario_defaults
    case $1 in
        type_not_16)
            CONFIG=type24.xml ;;
        no_group_for_code)
            FACTORY=machineinfo_other_code.ini ;;
        # The scenarios that reach the version query run the quick tool,
        # except those about the real waits: version_106 (the 3 s drain
        # before the query), leftover_bytes_drained (bytes that come during
        # the drain), sensor_vanishes (the pace of failed attempts) and
        # preload_version_103 (the shipped binary).
        version_106)
            TOOL_KIND=shim
            SIM_ARGS=(--version 106)
            EXP_STDOUT=$'Clear UART buffer\nsend success\nversion = 106\nnew version sensor'
            EXP_QUERIES=1 MIN_SECS=2.9 MAX_SECS=8 ;;
        version_105)
            TOOL_KIND=quick
            SIM_ARGS=(--version 105)
            EXP_STDOUT=$'Clear UART buffer\nsend success\nversion = 105\n'
            EXP_CONFIG=type16.rewritten.xml EXP_QUERIES=1 ;;
        version_103)
            TOOL_KIND=quick
            SIM_ARGS=(--version 103)
            EXP_STDOUT=$'Clear UART buffer\nsend success\nversion = 103\n'
            EXP_CONFIG=type16.rewritten.xml EXP_QUERIES=1 ;;
        preload_version_103)
            TOOL_KIND=preload
            SIM_ARGS=(--version 103)
            EXP_STDOUT=$'Clear UART buffer\nsend success\nversion = 103\n'
            EXP_CONFIG=type16.rewritten.xml EXP_QUERIES=1 ;;
        no_factory_file)
            FACTORY=
            EXP_STDOUT=$'getHardwareInfo error\n' ;;
        no_serial_device)
            SERIAL=no
            EXP_STDOUT=$'open UART error\n' ;;
        serial_not_a_terminal)
            SERIAL=null MAX_SECS=20
            EXP_STDOUT=$'open UART error\n'
            EXP_STDERR=$'getattr error: Inappropriate ioctl for device\n' ;;
        short_reply_then_retry)
            TOOL_KIND=quick
            SIM_ARGS=(--version 103 --script short:10,ok)
            EXP_STDOUT=$'Clear UART buffer\nsend success\nUART recv failed,recv len=10\n'
            EXP_STDOUT+=$'recv:0xfe 0x4 0x2 0x10 0x90 0x51 0x54 0x52 0x35 0x33 \n'
            EXP_STDOUT+=$'Clear UART buffer\nsend success\nversion = 103\n'
            EXP_CONFIG=type16.rewritten.xml EXP_QUERIES=2 ;;
        leftover_bytes_drained)
            TOOL_KIND=shim
            SIM_ARGS=(--version 103 --leftover "aa 55 01 fe 04")
            EXP_SIM_LOG='^leftover aa 55 01 fe 04$'
            EXP_STDOUT=$'Clear UART buffer\nsend success\nversion = 103\n'
            EXP_CONFIG=type16.rewritten.xml EXP_QUERIES=1 ;;
        bad_reply_then_retry)
            TOOL_KIND=quick
            SIM_ARGS=(--script bad:0=aa/19=00,ok:104)
            EXP_STDOUT=$'Clear UART buffer\nsend success\n1szRecvData[0]=aa,expRecv[0]=fe\n'
            EXP_STDOUT+=$'2szRecvData[19]=0,expRecv[19]=ff\n'
            EXP_STDOUT+=$'Clear UART buffer\nsend success\nversion = 104\n'
            EXP_CONFIG=type16.rewritten.xml EXP_QUERIES=2 ;;
        malformed_config)
            CONFIG=malformed.xml ;;
        binary_config)
            CONFIG=binary.xml ;;
        # Hostile configurations: made at run time (gen:...) or special
        # files at the path; all end quietly within seconds.
        deep_nesting)
            CONFIG=gen:deep MAX_SECS=10 ;;
        cut_multibyte_tail)
            CONFIG=gen:cut MAX_SECS=10 ;;
        oversized_config)
            CONFIG=gen:oversized MAX_SECS=10 ;;
        groups_30000)
            TOOL_KIND=quick
            CONFIG=gen:groups30000
            SIM_ARGS=(--version 106)
            EXP_STDOUT=$'Clear UART buffer\nsend success\nversion = 106\nnew version sensor'
            EXP_QUERIES=1 MIN_SECS=2.9 MAX_SECS=15 ;;
        big_config_memory_limit)
            # A valid 3.5 MB file (many other models before the camera's),
            # rewritten right within a 96 MiB address space.
            TOOL_KIND=quick
            CONFIG=gen:big
            SIM_ARGS=(--version 103)
            EXP_STDOUT=$'Clear UART buffer\nsend success\nversion = 103\n'
            EXP_CONFIG=gen:big.rewritten EXP_QUERIES=1 MEM_LIMIT_MB=96 MAX_SECS=30 ;;
        config_fifo)
            CONFIG=special:fifo EXP_CONFIG=kept MAX_SECS=10 ;;
        config_directory)
            CONFIG=special:directory EXP_CONFIG=kept MAX_SECS=10 ;;
        config_dev_zero)
            CONFIG=special:devzero EXP_CONFIG=kept MAX_SECS=10 ;;
        factory_fifo)
            FACTORY=special:fifo MAX_SECS=10
            EXP_STDOUT=$'getHardwareInfo error\n' ;;
        crlf_bom_config)
            TOOL_KIND=quick
            CONFIG=type16_crlf_bom.xml
            SIM_ARGS=(--version 104)
            EXP_STDOUT=$'Clear UART buffer\nsend success\nversion = 104\n'
            EXP_CONFIG=type16_spaces.rewritten.xml EXP_QUERIES=1 ;;
        full_config_fs)
            TOOL_KIND=quick
            SMALL_FS=4k
            SIM_ARGS=(--version 103)
            EXP_STDOUT=$'Clear UART buffer\nsend success\nversion = 103\n'
            EXP_QUERIES=1 ;;
        silent_sensor)
            TOOL_KIND=quick
            SIM_ARGS=(--silent)
            RUN=silent EXP_QUERIES=2 ;;
        sensor_vanishes)
            # The sensor answers one query badly and is gone: the line fails
            # at once from then on. The retries go on, every message kept,
            # but paced: an attempt takes at least 3 s.
            TOOL_KIND=shim
            SIM_ARGS=(--script bad:19=00 --max-queries 1)
            RUN=vanish EXP_QUERIES=1
            EXP_STDOUT=$'Clear UART buffer\nsend success\n2szRecvData[19]=0,expRecv[19]=ff\n' ;;
        system_control_paths)
            # The daemon's socket and the reboot log are where the camera has
            # them: the probe serves the socket and reads the log there.
            TOOL_KIND=probe SERIAL=no
            EXP_STDOUT=$'daemon: /factory_setting/reboot.sh &\ndaemon: sh /factory_setting/RestartProgram.sh &\n'
            EXP_STDOUT+=$'log: [Reboot] e2e reboot\nlog: [Restart] e2e restart\n' ;;
        core_v7_probe)
            # An ARMv7 program in the tool's place: it must die of SIGILL
            # (status 132) on a core older than ARMv7, run on a newer one.
            TOOL_KIND=v7probe SERIAL=no MAX_SECS=20
            case ${QEMU_CPU:-} in
                # qemu's own report; "core dumped" or "no core" as the
                # core-size limit allows.
                arm9* | arm10* | arm11* | pxa* | sa1*)
                    EXP_STATUS=132
                    EXP_STDERR_RE='^qemu: uncaught target signal 4 \(Illegal instruction\) - (core dumped|no core)$' ;;
                *) EXP_STDOUT=$'v7 instructions ran: 0x5a7\n' ;;
            esac ;;
        # Started with a standard descriptor closed (a boot script's
        # "sensor_check >&-"): the serial line must not take its number, so
        # the sensor receives the 11-byte query and nothing else, and the
        # rewrite is the same.
        stdin_closed | stdout_closed | stderr_closed)
            TOOL_KIND=quick
            SIM_ARGS=(--version 103)
            case $1 in
                stdin_closed) CLOSED_FD=0 ;;
                stdout_closed) CLOSED_FD=1 ;;
                stderr_closed) CLOSED_FD=2 ;;
            esac
            EXP_STDOUT=$'Clear UART buffer\nsend success\nversion = 103\n'
            [[ $CLOSED_FD == 1 ]] && EXP_STDOUT=
            EXP_CONFIG=type16.rewritten.xml EXP_QUERIES=1 EXP_RX_BYTES=11 ;;
        # The same without /dev/null in the camera (a minimal /dev early at
        # boot), so nothing can be put on the closed descriptor from there.
        # Against a silent sensor the tool keeps the line open until it is
        # stopped, and while it runs the driver sees that none of its
        # descriptors 0, 1, 2 is the line (and that none is left closed).
        no_dev_null_stdin_closed | no_dev_null_stdout_closed | no_dev_null_stderr_closed)
            TOOL_KIND=quick DEV_NULL=no
            SIM_ARGS=(--silent)
            RUN=silent EXP_QUERIES=1
            case $1 in
                no_dev_null_stdin_closed) CLOSED_FD=0 ;;
                no_dev_null_stdout_closed) CLOSED_FD=1 ;;
                no_dev_null_stderr_closed) CLOSED_FD=2 ;;
            esac ;;
        # A whole run so: the progress lines once went down the line as
        # bytes ("Clear UART buffer", "send success", "version = 103").
        no_dev_null_version_103)
            TOOL_KIND=quick DEV_NULL=no CLOSED_FD=1
            SIM_ARGS=(--version 103)
            EXP_CONFIG=type16.rewritten.xml EXP_QUERIES=1 EXP_RX_BYTES=11 ;;
        # Versions are decimal: a leading zero is not octal (0106 is 106).
        version_0106)
            TOOL_KIND=quick
            SIM_ARGS=(--version 0106)
            EXP_STDOUT=$'Clear UART buffer\nsend success\nversion = 106\nnew version sensor'
            EXP_QUERIES=1 EXP_RX_BYTES=11 ;;
        # A reply comes in as many pieces as the UART driver hands over: a
        # 16550 under the 8250 driver (receive trigger 8) gives 8 + 8 + 6
        # about 0.7 ms apart at 115200 baud, a UART without a FIFO single
        # bytes, the ARMv6 mini UART 14 + 8 now and then. Each is taken in
        # the first attempt.
        split_fifo_8_8_6 | split_fifo_8_8_6_slow | split_4_byte_pieces | split_single_bytes | split_14_8)
            TOOL_KIND=quick
            case $1 in
                split_fifo_8_8_6) SIM_ARGS=(--version 103 --chunk-size 8 --chunk-gap-us 700) ;;
                split_fifo_8_8_6_slow) SIM_ARGS=(--version 103 --chunk-size 8 --chunk-delay-ms 5) ;;
                split_4_byte_pieces) SIM_ARGS=(--version 103 --chunk-size 4 --chunk-delay-ms 2) ;;
                split_single_bytes) SIM_ARGS=(--version 103 --chunk-size 1 --chunk-delay-ms 1) ;;
                split_14_8) SIM_ARGS=(--version 103 --chunks 14 --chunk-delay-ms 1) ;;
            esac
            EXP_STDOUT=$'Clear UART buffer\nsend success\nversion = 103\n'
            EXP_CONFIG=type16.rewritten.xml EXP_QUERIES=1 EXP_RX_BYTES=11 ;;
        # The rest of the first reply comes 3.5 s after its start, past the
        # 3 s wait: the attempt fails with the 11 bytes that came in time,
        # and the next attempt's drain drops the late ones (the real waits).
        reply_rest_after_budget)
            TOOL_KIND=shim
            SIM_ARGS=(--version 103 --script split:11:3500,ok)
            EXP_STDOUT=$'Clear UART buffer\nsend success\nUART recv failed,recv len=11\n'
            EXP_STDOUT+=$'recv:0xfe 0x4 0x2 0x10 0x90 0x51 0x54 0x52 0x35 0x33 0x30 \n'
            EXP_STDOUT+=$'Clear UART buffer\nsend success\nversion = 103\n'
            EXP_CONFIG=type16.rewritten.xml EXP_QUERIES=2 MIN_SECS=8.9 MAX_SECS=20 ;;
        # Bytes left on the line come in four pieces 300 ms apart during the
        # drain: all of them are dropped, none reaches the reply.
        leftover_in_pieces_drained)
            TOOL_KIND=shim
            SIM_ARGS=(--version 103 --leftover "aa 55 01 fe 04 02 10 90" --leftover-chunk-size 2 --leftover-gap-ms 300)
            EXP_SIM_LOG='^leftover aa 55 01 fe 04 02 10 90$'
            EXP_STDOUT=$'Clear UART buffer\nsend success\nversion = 103\n'
            EXP_CONFIG=type16.rewritten.xml EXP_QUERIES=1 MIN_SECS=2.9 MAX_SECS=8 ;;
        *) return 1 ;;
    esac
    return 0
}

if [[ -n ${PRINT:-} ]]; then
    scenario "$SCENARIO" || { echo "unknown scenario: $SCENARIO" >&2; exit 1; }
    for v in TOOL_KIND FACTORY CONFIG SERIAL SMALL_FS RUN EXP_STDOUT EXP_STDERR EXP_CONFIG EXP_QUERIES \
             EXP_SIM_LOG EXP_RX_BYTES CLOSED_FD MIN_SECS MAX_SECS MEM_LIMIT_MB; do
        printf '%s\t%s\n' "$v" "$(printf '%s' "${!v}" | base64 -w0)"
    done
    printf 'SIM_ARGS\t%s\n' "$( ((${#SIM_ARGS[@]})) && printf '%s\0' "${SIM_ARGS[@]}" | head -c -1 | base64 -w0)"
    exit 0
fi

# ---------------------------------------------------------------- outer side
if [[ -z $INNER ]]; then
    [[ -n $SCENARIO ]] && scenario "$SCENARIO" || { echo "unknown scenario: $SCENARIO"; exit 1; }
    [[ -x $TOOL && -x $SIM && -d $DATA ]] || fail "missing --tool, --sim or --data"
    if ! reason=$(sc_namespace_probe); then
        if [[ ${CI:-} == true ]]; then
            fail "$reason (CI=true: the end-to-end tests must run)"
        fi
        echo "SKIP [$SCENARIO]: $reason"
        exit $SC_SKIP_CODE
    fi
    base=$(mktemp -d "${TMPDIR:-/tmp}/sc-e2e.XXXXXX") || fail "mktemp"
    args=(--scenario "$SCENARIO" --tool "$TOOL" --sim "$SIM" --data "$DATA" --inner "$base")
    [[ -n $SHIM_TOOL ]] && args+=(--shim-tool "$SHIM_TOOL")
    [[ -n $QUICK_TOOL ]] && args+=(--quick-tool "$QUICK_TOOL")
    [[ -n $PRELOAD ]] && args+=(--preload "$PRELOAD")
    [[ -n $PROBE ]] && args+=(--probe "$PROBE")
    [[ -n $V7_PROBE ]] && args+=(--v7-probe "$V7_PROBE")
    [[ -n $EMULATOR ]] && args+=(--emulator "$EMULATOR")
    sc_run_in_namespace bash "$SELF" "${args[@]}"
    rc=$?
    # The tmpfs went with the namespace; only the empty mount point is left.
    rmdir "$base" 2>/dev/null || echo "note: $base not empty after the run"
    exit $rc
fi

# ---------------------------------------------------------------- inner side
# Pid 1 of a new pid namespace: every process still running when this shell
# ends is killed with it, and every mount made here goes with the namespace.
scenario "$SCENARIO" || fail "unknown scenario"
# SC_E2E_TIME_FACTOR (a whole number) widens each scenario's time limit, not
# its lower bound: the armel build runs the same work about twice as slowly
# under qemu-arm as the armhf one (its atomics and thread pointer go through
# the kernel's helper page, which qemu serves outside its translated code),
# and a limit is there to catch a run that does not end, not to time it.
if [[ -n ${SC_E2E_TIME_FACTOR:-} ]]; then
    [[ $SC_E2E_TIME_FACTOR =~ ^[1-9][0-9]*$ ]] || fail "SC_E2E_TIME_FACTOR must be a whole number"
    MAX_SECS=$((${MAX_SECS%%.*} * SC_E2E_TIME_FACTOR))
fi
case $TOOL_KIND in
    shim) RUN_TOOL=$SHIM_TOOL ;;
    quick) RUN_TOOL=$QUICK_TOOL ;;
    probe) RUN_TOOL=$PROBE ;;
    v7probe) RUN_TOOL=$V7_PROBE
        [[ -n $EMULATOR ]] || fail "the core_* scenarios need --emulator" ;;
    *) RUN_TOOL=$TOOL ;;
esac
[[ -x $RUN_TOOL ]] || fail "no tool for kind $TOOL_KIND"
if [[ -n $EMULATOR ]]; then
    EMULATOR=$(command -v "$EMULATOR") || fail "emulator not found"
    [[ $EMULATOR == /usr/* ]] || fail "emulator $EMULATOR is not under /usr (not visible in the camera)"
fi

sc_make_camera_root "$INNER" || fail "cannot build the camera root"
if [[ $DEV_NULL == no ]]; then
    sc_drop_dev_null || fail "cannot take /dev/null out of the camera"
fi

cleanup() {
    [[ -n ${TOOL_PID:-} ]] && kill -KILL "$TOOL_PID" 2>/dev/null
    [[ -n ${WATCHDOG_PID:-} ]] && kill "$WATCHDOG_PID" 2>/dev/null
    sc_stop_sim
}
trap cleanup EXIT

if [[ -n $SMALL_FS ]]; then
    sc_small_config_fs "$SMALL_FS" || fail "cannot make the small file system"
fi
# A special file at path $2: fifo, directory or devzero (a bind of /dev/zero).
make_special() {
    case $1 in
        fifo) mkfifo "$2" ;;
        directory) mkdir "$2" ;;
        devzero) touch "$2" && mount --bind /dev/zero "$2" ;;
        *) return 1 ;;
    esac
}
# A generated configuration into file $2, made by the shell (several
# scenarios make one, and a script interpreter costs more to start here than
# the whole run of the tool).
make_config() {
    local kind=$1 out=$2 base=$DATA/type16.xml
    case $kind in
        deep)  # 50,000 levels, as a broken editor left it
            {
                printf '<?xml version="1.0" encoding="utf-8" standalone="no" ?>\n<Configure name="HardwareConfig">\n'
                printf '<Configure name="x">%.0s' {1..50000}
            } >"$out" ;;
        cut)  # a write cut inside a 4-byte character
            printf '<Configure name="\xf0' >"$out" ;;
        oversized)  # valid, type 16, but above the 4 MiB limit
            splice_file "$base" '<Configure name="HardwareConfig">' "$out" oversized_comment ;;
        groups30000)  # valid, type 16, the camera's group after 30,000 others
            splice_file "$base" '<Configure name="HBX742">' "$out" other_groups ;;
        big | big.rewritten)  # valid, type 16, 3.5 MB in the printed form
            [[ $kind == big.rewritten ]] && base=$DATA/type16.rewritten.xml
            splice_file "$base" $'<Configure name="HardwareConfig">\n' "$out" other_models || return 1
            local size
            size=$(stat -c %s "$out") && ((3 << 20 < size && size < 4 << 20)) || return 1 ;;
        *) return 1 ;;
    esac
}
# splice_file FILE MARKER OUT COMMAND: FILE into OUT with what COMMAND prints
# right after the first MARKER; fails when FILE lacks it.
splice_file() {
    local text
    IFS= read -r -d '' text <"$1"  # the whole file (it holds no NUL)
    [[ $text == *"$2"* ]] || return 1
    {
        printf '%s%s' "${text%%"$2"*}" "$2"
        "$4"
        printf '%s' "${text#*"$2"}"
    } >"$3"
}
oversized_comment() {
    printf '<!--'
    head -c $((5 << 20)) /dev/zero | tr '\0' x
    printf -- '-->'
}
other_groups() {
    printf '\n'
    printf '<Configure name="G%d"><ConfigItem moduleName="VRD5200" detail="d" /></Configure>\n' {0..29999}
}
other_models() {
    printf '\t<Configure name="M%d">\n\t\t<Configure name="G">\n\t\t\t<ConfigItem moduleName="X" detail="d" />\n\t\t</Configure>\n\t</Configure>\n' {0..29999}
}
conf_path=$SC_ROOT/hd1/moduleConfig/moduleConfig.xml
factory_path=$SC_ROOT/mnt/mtd/code/factory_setting/machineinfo.ini
if [[ $FACTORY == special:* ]]; then
    make_special "${FACTORY#special:}" "$factory_path" || fail "special factory file"
elif [[ -n $FACTORY ]]; then
    cp "$DATA/$FACTORY" "$factory_path" || fail "factory file"
fi
if [[ $CONFIG == special:* ]]; then
    make_special "${CONFIG#special:}" "$conf_path" || fail "special configuration file"
    stat -c %F "$conf_path" >"$SC_WORK/config.kind" || fail "stat"
else
    if [[ $CONFIG == gen:* ]]; then
        make_config "${CONFIG#gen:}" "$conf_path" || fail "cannot generate the configuration"
    else
        cp "$DATA/$CONFIG" "$conf_path" || fail "configuration file"
    fi
    cp "$conf_path" "$SC_WORK/config.before" || fail "copy"
fi
cp "$RUN_TOOL" "$SC_ROOT/sensor_check" || fail "copy tool"
if [[ $TOOL_KIND == probe ]]; then
    # The probe runs only where it finds this marker: inside this sandbox.
    mkdir -p "$SC_ROOT/var/run" && touch "$SC_ROOT/sc_camera_sandbox" || fail "probe set-up"
fi
tool_env=()
if [[ $TOOL_KIND == preload ]]; then
    [[ -f $PRELOAD ]] || fail "no --preload library"
    cp "$PRELOAD" "$SC_ROOT/pty_preload.so" || fail "copy preload library"
    tool_env=(LD_PRELOAD=/pty_preload.so)
fi

: >"$SC_WORK/sim.log"
if [[ $SERIAL == yes ]]; then
    sc_start_sim "$EMULATOR" "$SIM" "${SIM_ARGS[@]}" --log "$SC_WORK/sim.log" || fail "no simulated sensor"
    sc_bind_serial "$SC_SIM_PTY" || fail "cannot bind the simulated line"
elif [[ $SERIAL == null ]]; then
    touch "$SC_ROOT/dev/ttyS0" && mount --bind /dev/null "$SC_ROOT/dev/ttyS0" || fail "cannot bind /dev/null"
fi

# Number of version queries the sensor received so far (its log has a line
# "query N: ..." per query and "rx <hex>" per chunk received).
queries_seen() {
    grep -c '^query [0-9]*:' "$SC_WORK/sim.log"
}

CHROOT=$(command -v chroot) || fail "no chroot program"
# The environment is set inside the chroot (env runs there), so that a
# preloaded library is looked up in the camera, not by chroot itself.
# QEMU_CPU names the emulated core (see --emulator).
[[ -n ${QEMU_CPU:-} ]] && tool_env+=(QEMU_CPU="$QEMU_CPU")
cmd=("$CHROOT" "$SC_ROOT" /usr/bin/env -i PATH=/usr/bin:/bin "${tool_env[@]}"
     ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" TSAN_OPTIONS="${TSAN_OPTIONS:-}")
[[ -n $EMULATOR ]] && cmd+=("$EMULATOR")
cmd+=(/sensor_check)
if [[ -n $MEM_LIMIT_MB && -z $EMULATOR && -z ${ASAN_OPTIONS:-}${TSAN_OPTIONS:-} ]]; then
    cmd=(prlimit --as=$((MEM_LIMIT_MB << 20)) -- "${cmd[@]}")
fi
now_usecs start
case $CLOSED_FD in
    0) "${cmd[@]}" >"$SC_WORK/stdout" 2>"$SC_WORK/stderr" <&- & ;;
    1) : >"$SC_WORK/stdout"; "${cmd[@]}" >&- 2>"$SC_WORK/stderr" </dev/null & ;;
    2) : >"$SC_WORK/stderr"; "${cmd[@]}" >"$SC_WORK/stdout" 2>&- </dev/null & ;;
    *) "${cmd[@]}" >"$SC_WORK/stdout" 2>"$SC_WORK/stderr" </dev/null & ;;
esac
TOOL_PID=$!

if [[ $RUN == silent ]]; then
    # The query never gives up on a silent sensor: wait for two queries,
    # make sure the tool is still at it, then stop it.
    for ((i = 0; i < 600; i++)); do
        (($(queries_seen) >= EXP_QUERIES)) && break
        kill -0 "$TOOL_PID" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$TOOL_PID" 2>/dev/null || fail "the tool ended on its own against a silent sensor (status $(wait "$TOOL_PID"; echo $?))"
    # It holds the line until it ends: each of its descriptors 0, 1 and 2
    # must be open, and none of them the line.
    std_fds=
    for fd in 0 1 2; do
        if [[ ! -e /proc/$TOOL_PID/fd/$fd ]]; then
            std_fds+=" $fd is closed;"
        elif [[ /proc/$TOOL_PID/fd/$fd -ef $SC_ROOT/dev/ttyS0 ]]; then
            std_fds+=" $fd is the serial line;"
        fi
    done
    seen=$(queries_seen)
    kill -KILL "$TOOL_PID"
    wait "$TOOL_PID" 2>/dev/null
    TOOL_PID=
    ((seen >= EXP_QUERIES)) || fail "expected $EXP_QUERIES queries on the line within 60 s, saw $seen"
    rc=0
elif [[ $RUN == vanish ]]; then
    for ((i = 0; i < 600; i++)); do
        kill -0 "$SC_SIM_PID" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$SC_SIM_PID" 2>/dev/null && fail "the sensor did not leave within 60 s"
    sleep "$VANISH_SECS"
    kill -0 "$TOOL_PID" 2>/dev/null || fail "the tool ended on its own after the sensor left (status $(wait "$TOOL_PID"; echo $?))"
    kill -KILL "$TOOL_PID"
    wait "$TOOL_PID" 2>/dev/null
    TOOL_PID=
    rc=0
else
    # Waits on the tool itself (no polling: the run ends the moment it
    # does); a watchdog kills it 10 s after its time is up.
    limit=$((${MAX_SECS%%.*} + 10))
    ( sleep "$limit" && : >"$SC_WORK/timed_out" && kill -KILL "$TOOL_PID" 2>/dev/null ) &
    WATCHDOG_PID=$!
    wait "$TOOL_PID"
    rc=$?
    TOOL_PID=
    kill "$WATCHDOG_PID" 2>/dev/null
    wait "$WATCHDOG_PID" 2>/dev/null
    WATCHDOG_PID=
    if [[ -e $SC_WORK/timed_out ]]; then
        fail "the tool did not end within $MAX_SECS s; stdout so far: $(head -c 500 "$SC_WORK/stdout")"
    fi
fi
now_usecs end
sleep 0.2 # let the simulator log what was last sent
sc_stop_sim

# ---------------------------------------------------------------- checks
problems=0
problem() { echo "FAIL [$SCENARIO]: $*"; problems=$((problems + 1)); }
show() { diff -u --label expected --label actual <(cat -A "$1") <(cat -A "$2") | head -n 60; }

[[ $rc == "$EXP_STATUS" ]] || problem "exit status $rc, expected $EXP_STATUS"
if [[ $RUN == vanish ]]; then
    # The first attempt exactly, then only the lines of failed attempts, and
    # no more attempts than one per 3 s since the sensor left (plus the one
    # under way when it left, and one begun as the tool was stopped).
    out=$(cat "$SC_WORK/stdout")
    [[ $out == "$EXP_STDOUT"* ]] || problem "standard output does not begin with the first attempt"
    rest=${out#"$EXP_STDOUT"}
    odd=$(grep -v -E '^(Clear UART buffer|send success|UART send failed,sendLen=-?[0-9]+|UART recv failed,recv len=-?[0-9]+|recv:.*)$' <<<"$rest" | grep -v '^$' | head -n 3)
    [[ -z $odd ]] && grep -q '^UART send failed\|^UART recv failed' <<<"$rest" || problem "unexpected lines after the sensor left: ${odd:-none of a failed attempt}"
    attempts=$(grep -c '^Clear UART buffer$' <<<"$rest")
    limit=$((${VANISH_SECS%%.*} / 3 + 2))
    ((attempts >= 2 && attempts <= limit)) || problem "$attempts attempts in the $VANISH_SECS s after the sensor left, expected 2 to $limit"
    [[ -s $SC_WORK/stderr ]] && problem "standard error not empty: $(head -c 300 "$SC_WORK/stderr")"
elif [[ $RUN != silent ]]; then
    printf '%s' "$EXP_STDOUT" >"$SC_WORK/stdout.expected"
    cmp -s "$SC_WORK/stdout.expected" "$SC_WORK/stdout" || { problem "standard output differs"; show "$SC_WORK/stdout.expected" "$SC_WORK/stdout"; }
    if [[ -n $EXP_STDERR_RE ]]; then
        [[ $(cat "$SC_WORK/stderr") =~ $EXP_STDERR_RE ]] || problem "standard error does not match $EXP_STDERR_RE: $(head -c 300 "$SC_WORK/stderr")"
    else
        printf '%s' "$EXP_STDERR" >"$SC_WORK/stderr.expected"
        cmp -s "$SC_WORK/stderr.expected" "$SC_WORK/stderr" || { problem "standard error differs"; show "$SC_WORK/stderr.expected" "$SC_WORK/stderr"; }
    fi
    seen=$(queries_seen)
    [[ $seen == "$EXP_QUERIES" ]] || problem "sensor received $seen queries, expected $EXP_QUERIES"
    if ((EXP_QUERIES == 0)) && grep -q '^rx ' "$SC_WORK/sim.log"; then
        problem "bytes were sent on the line: $(grep '^rx ' "$SC_WORK/sim.log" | head -n 3)"
    fi
    if [[ -n $EXP_RX_BYTES ]] && ! grep -q "^received $EXP_RX_BYTES bytes," "$SC_WORK/sim.log"; then
        problem "the sensor did not receive exactly $EXP_RX_BYTES bytes: $(grep '^rx \|^received' "$SC_WORK/sim.log" | head -n 5)"
    fi
    if [[ -n $EXP_SIM_LOG ]] && ! grep -q -- "$EXP_SIM_LOG" "$SC_WORK/sim.log"; then
        problem "simulator log lacks $EXP_SIM_LOG: $(head -c 500 "$SC_WORK/sim.log")"
    fi
    took=$((end - start))
    printf -v secs '%d.%02d' $((took / 1000000)) $((took % 1000000 / 10000))
    usecs_of lo "$MIN_SECS"
    usecs_of hi "$MAX_SECS"
    if [[ $TOOL_KIND == quick ]]; then
        # Its drain before each query takes half a second, not 3.
        lo=$((lo - EXP_QUERIES * 2500000))
    fi
    if ((took < lo || took > hi)); then
        problem "the run took $secs s, expected $MIN_SECS to $MAX_SECS s"
    fi
fi

[[ -n ${std_fds:-} ]] && problem "descriptors of the running tool:$std_fds"
# Whatever the run, the sensor receives whole version queries and nothing
# else: a progress line written to a descriptor that the line had taken
# arrives there as bytes.
if [[ $SERIAL == yes ]]; then
    rx=
    while IFS= read -r line; do
        [[ $line == 'rx '* ]] && rx+="${line#rx } "
    done <"$SC_WORK/sim.log"
    other=${rx//"fe 04 01 05 81 09 00 03 ff 96 ff "/}
    if [[ -n $other ]]; then
        text=
        for b in $other; do
            printf -v c "\\x$b"
            [[ $c == [[:print:]] ]] || c=.
            text+=$c
        done
        problem "the sensor received bytes other than the query: ${other:0:60}... (\"${text:0:80}\")"
    fi
fi

conf=$SC_ROOT/hd1/moduleConfig/moduleConfig.xml
if [[ $EXP_CONFIG == kept ]]; then
    # A special file stays what it was (a FIFO is never opened for reading
    # here: that would block).
    [[ $(stat -c %F "$conf") == "$(cat "$SC_WORK/config.kind")" ]] || problem "configuration path is now $(stat -c %F "$conf")"
elif [[ $EXP_CONFIG == unchanged ]]; then
    cmp -s "$SC_WORK/config.before" "$conf" || { problem "module configuration changed"; show "$SC_WORK/config.before" "$conf"; }
elif [[ $EXP_CONFIG == gen:* ]]; then
    make_config "${EXP_CONFIG#gen:}" "$SC_WORK/config.expected" || fail "cannot generate the expected configuration"
    cmp -s "$SC_WORK/config.expected" "$conf" || problem "rewritten module configuration differs from the generated $EXP_CONFIG"
else
    cmp -s "$DATA/$EXP_CONFIG" "$conf" || { problem "rewritten module configuration differs from $EXP_CONFIG"; show "$DATA/$EXP_CONFIG" "$conf"; }
fi
left=$(shopt -s nullglob dotglob; cd "$SC_ROOT/hd1/moduleConfig" && echo *)
[[ $left == moduleConfig.xml ]] || problem "configuration directory holds: $left"

if ((problems)); then
    echo "--- stdout:"; cat -A "$SC_WORK/stdout" | head -n 40
    echo "--- stderr:"; head -c 2000 "$SC_WORK/stderr"
    echo "--- simulator stderr:"; head -c 2000 "$SC_WORK/sim.err"
    exit 1
fi
echo "PASS [$SCENARIO]"
exit 0
