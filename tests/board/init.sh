#!/bin/busybox sh
# /init of the emulated board (busybox, pid 1). Reads /board/config (shell
# assignments written by board.py), sets the camera up, runs the tool once as
# the boot script would, reports on the console and powers off.
#
# Everything the host reads comes as lines "@@BOARD <word> ..."; file contents
# come base64-encoded between "@@BOARD begin NAME SIZE SHA256" and
# "@@BOARD end NAME", each line prefixed "@@B ", so that kernel messages on the
# same console cannot be mistaken for data (and a garbled transfer shows as a
# checksum mismatch, not as a wrong file).
/bin/busybox mkdir -p /proc /sys /dev /tmp /usr/bin /usr/sbin /sbin
/bin/busybox --install -s
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs -o size=32m tmpfs /tmp
# Kernel messages would interleave with the report: keep them in dmesg.
echo 1 >/proc/sys/kernel/printk

say() { echo "@@BOARD $*"; }
emit() { # NAME FILE
    say "begin $1 $(wc -c <"$2") $(sha256sum <"$2" | cut -d' ' -f1)"
    base64 "$2" | sed 's/^/@@B /'
    say "end $1"
}
finish() {
    dmesg >/tmp/dmesg 2>&1
    emit dmesg /tmp/dmesg
    say poweroff
    poweroff -f
    sleep 60
}
uptime_cs() { # uptime in hundredths of a second
    local up
    read -r up _ </proc/uptime
    # "0.92" must give 92: the digits glued together ("092") were read as
    # octal by the shell's arithmetic, and a boot that reached /init within
    # a second ended in "arithmetic syntax error". /proc/uptime has two
    # decimals; "1" before them keeps their leading zero out of the way.
    echo $((${up%.*} * 100 + 1${up#*.} - 100))
}

HD1=ramfs HD1_SIZE= HD1_DEVICE= LOG_DEVICE= MODULES= RUN_LIMIT=120 TTY_PRESET= CLOCK= PROBE_ARGS=
STATES=0 STATE_SECTORS=0 STATE_FS=
. /board/config || { say "error no /board/config"; finish; }

# The disks by the serial numbers the host gave them.
find_disks() {
    local i=0 b
    while [ -z "$(cat /sys/block/vd*/serial 2>/dev/null)" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    for b in /sys/block/vd*; do
        case $(cat "$b/serial") in
            hd1) HD1_DEVICE=/dev/${b##*/} ;;
            log) LOG_DEVICE=/dev/${b##*/} ;;
        esac
    done
}

# The next boot after many power cuts at once: the disk holds STATES small
# images of STATE_SECTORS sectors each, laid end to end, every one a crash
# state of /hd1 (file system STATE_FS). Each is mounted on /hd1 of a root of
# its own and the tool runs there once, as the boot after that cut would run
# it, but without the serial line (no /dev there: it ends before any query).
# Per state, states.log gets "@@S N mounted|unmountable|nodevice STATUS" and
# the tool's standard output and error, lines prefixed "O " and "E ".
check_states() {
    local r=/tmp/states-root i=0 dev rc how
    mkdir -p $r/hd1 $r/mnt/mtd/code/factory_setting
    cp /mnt/mtd/code/factory_setting/machineinfo.ini $r/mnt/mtd/code/factory_setting/ ||
        say "error no factory file for the states"
    cp /mnt/mtd/code/sensor_check $r/sensor_check
    : >/tmp/states.log
    while [ $i -lt "$STATES" ]; do
        rc=-
        : >/tmp/state.out
        : >/tmp/state.err
        if ! dev=$(/board/dm_log_writes linear "st$i" "$HD1_DEVICE" $((i * STATE_SECTORS)) "$STATE_SECTORS"); then
            how=nodevice
        elif mount -t "$STATE_FS" "/dev/$dev" $r/hd1 2>/tmp/state.err; then
            how=mounted
            timeout 60 chroot $r /sensor_check >/tmp/state.out 2>/tmp/state.err </dev/null
            rc=$?
            umount $r/hd1 || say "error umount state $i"
        else
            how=unmountable
        fi
        [ "$how" = nodevice ] || /board/dm_log_writes remove "st$i" || say "error dm remove state $i"
        { echo "@@S $i $how $rc"; sed 's/^/O /' /tmp/state.out; sed 's/^/E /' /tmp/state.err; } >>/tmp/states.log
        i=$((i + 1))
    done
    sync
    emit states.log /tmp/states.log
}

for m in $MODULES; do
    insmod "/board/modules/$m.ko" || say "error insmod $m"
done

# /hd1: part of the initramfs, a small tmpfs on /hd1/moduleConfig, or a file
# system on the board's disk.
case $HD1 in
    ramfs) ;;
    tmpfs)
        mkdir -p /hd1/moduleConfig
        mount -t tmpfs -o "size=$HD1_SIZE,mode=0755" hd1 /hd1/moduleConfig || say "error mount tmpfs" ;;
    states) find_disks ;;
    ext4 | vfat)
        find_disks
        if [ -n "$LOG_DEVICE" ]; then
            # Every write to /hd1 from here on is also recorded on the log disk.
            HD1_DEVICE=/dev/$(/board/dm_log_writes create hd1log "$HD1_DEVICE" "$LOG_DEVICE") ||
                { say "error dm-log-writes"; finish; }
        fi
        mkdir -p /hd1
        mount -t "$HD1" "$HD1_DEVICE" /hd1 || { say "error mount $HD1 $HD1_DEVICE"; finish; } ;;
esac
if [ -d /board/root ]; then
    cp -a /board/root/. / || say "error placing the scenario's files"
fi
if [ "$HD1" = states ]; then
    check_states
    finish
fi

# The line starts far from the sensor's settings, so that what the tool
# leaves there is its own doing.
if [ -c /dev/ttyS0 ] && [ -n "$TTY_PRESET" ]; then
    stty -F /dev/ttyS0 $TTY_PRESET || say "error stty preset"
fi
sync

# The clock as the camera's boot sets it (from its real-time clock), just
# before the tool: the board's busybox has a 32-bit time_t, and past January
# 2038 its cp, tar and find fail on every file stamped since (EOVERFLOW).
if [ -n "$CLOCK" ]; then
    /board/set_clock "$CLOCK" || say "error set_clock $CLOCK"
fi

cd /
say "start $(uptime_cs)"
env -i PATH=/bin:/sbin /mnt/mtd/code/sensor_check >/tmp/stdout 2>/tmp/stderr </dev/null &
pid=$!
# The host may end the run early by writing "stop" on the console. A reader
# of its own waits for whole lines: a timed read (read -t) gives up between
# two bytes when its time runs out, and the rest of the line, "top", was then
# read as the next command, so a stop was lost and the run went on to its
# limit. The reader marks the stop before it kills, so the mark is there by
# the time the tool is gone.
exec 3<&0
( while read -r cmd <&3; do
      if [ "$cmd" = stop ]; then : >/tmp/stopped; kill -9 $pid; fi
  done ) &
reader=$!
limit=$(($(uptime_cs) + RUN_LIMIT * 100))
how=exit
while kill -0 $pid 2>/dev/null; do
    sleep 0.2
    if [ "$(uptime_cs)" -gt $limit ]; then how=limit; kill -9 $pid; fi
done
wait $pid
rc=$?
kill $reader 2>/dev/null
wait $reader 2>/dev/null
[ -e /tmp/stopped ] && how=stopped
say "status $rc $how $(uptime_cs)"

emit stdout /tmp/stdout
emit stderr /tmp/stderr
# A program of the test's own, run after the tool (e.g. to read the clock
# and the files the tool left, as the camera's own programs would).
if [ -x /board/probe ]; then
    eval "set -- $PROBE_ARGS"
    env -i PATH=/bin:/sbin /board/probe "$@" >/tmp/probe.out 2>/tmp/probe.err
    say "probe $?"
    emit probe.out /tmp/probe.out
    emit probe.err /tmp/probe.err
fi
# Back before 2038 (2026-01-01), every file under /hd1 and /tmp and the line
# (whose times a write moves) stamped then, for busybox's sake (see above);
# the probe has read the times.
if [ -n "$CLOCK" ]; then
    /board/set_clock @1767225600 /hd1 /tmp /dev/ttyS0 || say "error set_clock back"
fi
if [ -c /dev/ttyS0 ]; then
    stty -a -F /dev/ttyS0 >/tmp/stty 2>/tmp/stty.err
    emit stty /tmp/stty
fi
if [ -d /hd1 ]; then
    tar -cf /tmp/hd1.tar -C / hd1 && emit hd1.tar /tmp/hd1.tar
fi
if [ "$HD1" = ext4 ] || [ "$HD1" = vfat ]; then
    umount /hd1 || say "error umount /hd1"
    if [ -n "$LOG_DEVICE" ]; then
        /board/dm_log_writes remove hd1log || say "error dm-log-writes remove"
    fi
    sync
fi
finish
