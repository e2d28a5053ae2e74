#!/usr/bin/env python3
"""The emulated camera board: one run of a static ARM binary on a real ARM
Linux kernel, with the simulated sensor on the board's UART (/dev/ttyS0).

    board.py fetch [--machine M] --packages DIR
    board.py run [--machine M] --packages DIR --tool BIN --sim SIM
                 [--emulator qemu-arm] --out DIR [--file GUEST=HOST ...]
                 [--link GUEST=TARGET ...] [--hd1-tmpfs SIZE] [--rtc DATE]
                 [--stop-after-queries N] [--timeout S] [-- SIM_ARGS...]

Machines (MACHINES below): virt (Cortex-A15, Debian's armmp kernel, a PCI
16550 as ttyS0; the default), raspi0 (ARM1176, Debian's armel rpi kernel with
its device tree edited, the SoC's mini UART as ttyS0) and versatilepb
(ARM926EJ-S, a kernel built from Debian's linux-source-6.1, a PCI 16550).

`fetch` downloads the machine's kernel and busybox packages into DIR with an
apt state of its own (cmake/target-root.sh: this machine's dpkg
architectures and apt lists stay as they are, no root needed) and unpacks
them there with `dpkg-deb -x` (nothing is installed on this machine). `run` builds an initramfs (busybox, init.sh as
/init, the tool as /mnt/mtd/code/sensor_check, the scenario's files), starts
the sensor simulator on a unix socket, boots qemu-system-arm with that socket
on the guest's /dev/ttyS0 (8250 driver) and the console on a PL011, lets
/init run the tool once, and brings back into --out: stdout, stderr, status
(the exit status), stty (`stty -a` of ttyS0 after the run), hd1.tar
(everything under /hd1), dmesg, console.log, sim.log and result.json. The
exit status of board.py is 0 when the board reported, 1 otherwise (time-out,
boot failure, garbled report); what the tool did is for the caller to judge.

Imported by the scenario and power-cut drivers: Board, RunSpec, Report.
"""

import argparse
import base64
import datetime
import hashlib
import io
import json
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tarfile
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The line as a camera's boot leaves it before the tool runs: every setting
# the tool's line set-up is responsible for starts wrong (speed, character
# size, parity, stop bits, flow control, canonical mode, echo, signals, input
# and output translation, min/time), so that the settings read back after the
# run are the tool's doing and not the driver's defaults.
# (-clocal stays out: the tool opens the line without O_NONBLOCK, and a
# UART without carrier would keep that open waiting before the set-up runs.)
TTY_PRESET = ["9600", "cs7", "parenb", "parodd", "cstopb", "crtscts", "-cread", "-hupcl",
              "ignbrk", "brkint", "ignpar", "parmrk", "inpck", "istrip", "inlcr", "igncr", "icrnl",
              "ixon", "ixoff", "ixany", "imaxbel",
              "opost", "olcuc", "ocrnl", "onlcr", "onocr", "onlret",
              "isig", "icanon", "echo", "echoe", "min", "4", "time", "7"]
# What the UART cannot keep on a machine (stty refuses a setting that does
# not read back as set).
PARITY_AND_STOP = ("parenb", "parodd", "cstopb")


class Machine:
    """One kind of emulated board: the Debian packages its kernel and busybox
    come from, the device tree it boots with (if any), its console and how
    qemu puts the sensor's socket on the guest's /dev/ttyS0."""

    def __init__(self, name, arch, kernel_package, console, qemu, sensor_uart, dtb=None, dtb_edits=(),
                 disks=False, holds_parity=True, baud_artefacts=(), has_rtc=True, kernel_build=None):
        self.name = name
        self.arch = arch
        self.kernel_package = kernel_package
        self.busybox_package = "busybox-static:" + arch
        self.console = console
        self.qemu = list(qemu)
        self.sensor_uart = sensor_uart
        self.dtb = dtb
        self.dtb_edits = list(dtb_edits)
        self.disks = disks
        # Whether the guest's UART keeps parity and two stop bits when set.
        self.holds_parity = holds_parity
        # Bytes the emulated UART itself puts on the line (not the tool).
        self.baud_artefacts = tuple(baud_artefacts)
        self.has_rtc = has_rtc
        # (defconfig, [config options to turn on], [to turn off]) when the
        # kernel is built from kernel_package (a Debian linux-source package).
        self.kernel_build = kernel_build

    def clock_source(self, date):
        """set_clock's argument for a guest clock starting at `date`
        (YYYY-MM-DD, UTC): the RTC (qemu -rtc base=date) where the machine
        has one, else the date's seconds, set when /init starts."""
        if self.has_rtc:
            return "rtc"
        when = datetime.datetime.strptime(date, "%Y-%m-%d").replace(tzinfo=datetime.timezone.utc)
        return "@%d" % int(when.timestamp())

    def rtc_args(self, date):
        return ["-rtc", f"base={date}"] if self.has_rtc else []

    def tty_preset(self):
        """The dirty line's stty arguments this machine's UART can hold."""
        if self.holds_parity:
            return " ".join(TTY_PRESET)
        return " ".join(w for w in TTY_PRESET if w not in PARITY_AND_STOP)

    def kernel_append(self):
        return f"console={self.console} panic=-1 quiet cryptomgr.notests"

    def uart_args(self, sock):
        """qemu's arguments that connect the sensor's socket to ttyS0."""
        chardev = ["-chardev", f"socket,id=u1,path={sock}"]
        if self.sensor_uart == "pci-serial":
            return chardev + ["-device", "pci-serial,chardev=u1"]
        # The machine's second built-in UART.
        return chardev + ["-serial", "chardev:u1"]


MACHINES = {
    # Cortex-A15 (ARMv7): Debian's armmp kernel; ttyS0 a PCI 16550 (8250
    # driver), the console a PL011.
    "virt": Machine("virt", "armhf", "linux-image-armmp:armhf", "ttyAMA0",
                    ["-M", "virt,highmem=off", "-cpu", "cortex-a15", "-m", "256"], "pci-serial", disks=True),
    # ARM1176 (ARMv6): a Raspberry Pi Zero with Debian's armel rpi kernel.
    # ttyS0 is the SoC's mini UART (8250 bcm2835aux driver), the console the
    # PL011. qemu's first -serial is the PL011, the second the mini UART.
    # qemu 7.2's mini UART keeps neither parity nor a second stop bit, and
    # writes the divisor's low byte on the line at each change of speed
    # (0x58 at 9600, 0xb2 at 115200).
    "raspi0": Machine("raspi0", "armel", "linux-image-rpi:armel", "ttyAMA1",
                      ["-M", "raspi0"], "raspi-aux",
                      dtb="bcm2835-rpi-zero.dtb",
                      dtb_edits=[
                          # The mini UART is off in the shipped tree.
                          ("/soc/serial@7e215040", "status", "okay"),
                          # qemu has no ASB registers behind the power
                          # controller; the kernel panics when it maps them.
                          ("/soc/watchdog@7e100000", "reg-names", "pm"),
                          # The mini UART as serial0, so that the 8250 driver
                          # names it ttyS0; the PL011 becomes ttyAMA1.
                          ("/aliases", "serial0", "/soc/serial@7e215040"),
                          ("/aliases", "serial1", "/soc/serial@7e201000"),
                      ],
                      holds_parity=False, baud_artefacts=(0x58, 0xB2), has_rtc=False),
    # ARM926EJ-S (ARMv5TE): no Debian binary kernel boots an emulated ARMv5
    # machine, so the kernel is built from Debian's linux-source-6.1
    # (versatile_defconfig, plus PCI and the 8250 PCI driver for a 16550 as
    # ttyS0, EABI, devtmpfs). About 10 minutes on one core: only with
    # SC_BOARD_ARMV5 (see tests/board/CMakeLists.txt).
    "versatilepb": Machine("versatilepb", "armel", "linux-source-6.1", "ttyAMA0",
                           ["-M", "versatilepb", "-m", "256"], "pci-serial", dtb="versatile-pb.dtb",
                           kernel_build=("versatile_defconfig",
                                         ["AEABI", "PCI", "PCI_VERSATILE", "SERIAL_8250", "SERIAL_8250_PCI",
                                          "DEVTMPFS", "BLK_DEV_INITRD", "TMPFS", "KUSER_HELPERS", "RTC_CLASS",
                                          "RTC_DRV_PL031", "FUTEX", "POSIX_TIMERS", "DEBUG_INFO_NONE"],
                                         ["OABI_COMPAT", "MODULES", "DEBUG_INFO"])),
}


def machine(name):
    if name not in MACHINES:
        raise BoardError(f"no machine {name!r}; known: {', '.join(sorted(MACHINES))}")
    return MACHINES[name]


# Seconds the guest's kernel has to power off after /init's last report.
POWEROFF_GRACE = 15


class BoardError(Exception):
    """The board could not be built, booted or read (not a verdict on the tool)."""


# --------------------------------------------------------------- packages

def _need_program(name, package):
    if shutil.which(name) is None:
        raise BoardError(f"{name} is missing: apt-get install {package} (scripts/test installs it)")


def fetch(packages, mach):
    """Downloads and unpacks the machine's kernel and busybox into `packages`
    (once), and makes the machine's device tree there."""
    root = os.path.join(packages, "root")
    ready = os.path.join(packages, "ready")
    if os.path.exists(ready):
        with open(ready) as f:
            if f.read().split()[:1] == [mach.name]:
                return
    _need_program("apt-get", "apt")
    _need_program("dpkg-deb", "dpkg")
    if mach.dtb_edits:
        _need_program("fdtput", "device-tree-compiler")
    os.makedirs(packages, exist_ok=True)
    if os.path.exists(ready):
        os.unlink(ready)
    debs = os.path.join(packages, "debs")
    shutil.rmtree(debs, ignore_errors=True)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(debs)
    fetcher = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "target-root.sh")

    def download(name):
        # The packages of another architecture through a private apt state
        # (its lists under DIR/apt), so that the machine needs no foreign
        # architecture for the boards.
        where = os.path.join(debs, name.replace(":", "_"))
        r = subprocess.run(["bash", fetcher, "--arch", mach.arch, "--root", where,
                            "--state", os.path.join(packages, "apt"), "--debs-only", name],
                           capture_output=True, text=True)
        got = sorted(f for f in os.listdir(where) if f.endswith(".deb")) if os.path.isdir(where) else []
        if r.returncode != 0 or len(got) != 1:
            raise BoardError(f"cannot download {name}: {r.stderr.strip()[-600:]}")
        return os.path.join(where, got[0])

    if mach.kernel_build:
        source = download(mach.kernel_package)
        bb = download(mach.busybox_package)
        os.makedirs(root)
        for deb, where in ((bb, root), (source, os.path.join(packages, "source"))):
            r = subprocess.run(["dpkg-deb", "-x", deb, where], capture_output=True, text=True)
            if r.returncode != 0:
                raise BoardError(f"dpkg-deb -x {deb}: {r.stderr.strip()}")
        shutil.rmtree(debs, ignore_errors=True)
        _build_kernel(packages, root, mach)
        with open(ready, "w") as f:
            f.write(f"{mach.name} kernel built, busybox unpacked\n")
        return

    meta = download(mach.kernel_package)
    # The meta package only depends on the versioned image package.
    depends = subprocess.run(["dpkg-deb", "-f", meta, "Depends"], capture_output=True, text=True).stdout
    m = re.search(r"(linux-image-[0-9][^ ,(]*)", depends)
    if not m:
        raise BoardError(f"{mach.kernel_package}: no kernel image package among its dependencies: {depends!r}")
    debs_to_unpack = [download(m.group(1) + ":" + mach.arch), download(mach.busybox_package)]
    os.makedirs(root)
    for deb in debs_to_unpack:
        r = subprocess.run(["dpkg-deb", "-x", deb, root], capture_output=True, text=True)
        if r.returncode != 0:
            raise BoardError(f"dpkg-deb -x {deb}: {r.stderr.strip()}")
    shutil.rmtree(debs, ignore_errors=True)
    if mach.dtb:
        _make_dtb(root, mach, os.path.join(packages, "board.dtb"))
    with open(ready, "w") as f:
        f.write(f"{mach.name} kernel and busybox unpacked\n")


def _build_kernel(packages, root, mach):
    """Builds zImage and the device tree from the unpacked linux-source
    package into root/boot/vmlinuz-VERSION and packages/board.dtb."""
    for prog, pkg in (("make", "make"), ("gcc", "gcc"), ("flex", "flex"), ("bison", "bison"), ("bc", "bc"),
                      ("arm-linux-gnueabi-gcc", "gcc-arm-linux-gnueabi")):
        _need_program(prog, pkg)
    tars = []
    for d, _, files in os.walk(os.path.join(packages, "source")):
        tars += [os.path.join(d, f) for f in files if f.startswith("linux-source-") and f.endswith(".tar.xz")]
    if not tars:
        raise BoardError(f"no linux-source-*.tar.xz in {mach.kernel_package}")
    src_parent = os.path.join(packages, "src")
    shutil.rmtree(src_parent, ignore_errors=True)
    os.makedirs(src_parent)
    r = subprocess.run(["tar", "-xf", tars[0], "-C", src_parent], capture_output=True, text=True)
    if r.returncode != 0:
        raise BoardError(f"tar -xf {tars[0]}: {r.stderr.strip()[-300:]}")
    src = os.path.join(src_parent, os.listdir(src_parent)[0])
    out = os.path.join(packages, "kbuild")
    env = dict(os.environ, ARCH="arm", CROSS_COMPILE="arm-linux-gnueabi-")
    defconfig, on, off = mach.kernel_build
    dtb_target = mach.dtb
    log = open(os.path.join(packages, "kernel-build.log"), "w")

    def step(args, cwd=src):
        r = subprocess.run(args, cwd=cwd, env=env, stdout=log, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            raise BoardError(f"kernel build: {' '.join(args)} failed (see {log.name})")

    with log:
        step(["make", f"O={out}", defconfig])
        step([os.path.join(src, "scripts", "config"), "--file", os.path.join(out, ".config")]
             + [x for o in on for x in ("--enable", o)] + [x for o in off for x in ("--disable", o)])
        step(["make", f"O={out}", "olddefconfig"])
        step(["make", f"O={out}", f"-j{os.cpu_count() or 1}", "zImage", dtb_target])
    release = subprocess.run(["make", "-s", f"O={out}", "kernelrelease"], cwd=src, env=env,
                             capture_output=True, text=True).stdout.strip() or "built"
    os.makedirs(os.path.join(root, "boot"), exist_ok=True)
    shutil.copyfile(os.path.join(out, "arch", "arm", "boot", "zImage"),
                    os.path.join(root, "boot", "vmlinuz-" + release))
    found = [os.path.join(d, dtb_target) for d, _, files in os.walk(os.path.join(out, "arch", "arm", "boot", "dts"))
             if dtb_target in files]
    if not found:
        raise BoardError(f"kernel build made no {dtb_target}")
    shutil.copyfile(found[0], os.path.join(packages, "board.dtb"))
    # The sources and objects are not needed any more (about 1.5 GB).
    shutil.rmtree(src_parent, ignore_errors=True)
    shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(os.path.join(packages, "source"), ignore_errors=True)


def _make_dtb(root, mach, out):
    """The package's device tree with the machine's edits, as `out`."""
    found = [os.path.join(d, mach.dtb) for d, _, files in os.walk(os.path.join(root, "usr", "lib"))
             if mach.dtb in files]
    if not found:
        raise BoardError(f"{mach.dtb} is not in {mach.kernel_package}")
    shutil.copyfile(found[0], out)
    for node, prop, value in mach.dtb_edits:
        r = subprocess.run(["fdtput", "-t", "s", out, node, prop, value], capture_output=True, text=True)
        if r.returncode != 0:
            raise BoardError(f"fdtput {node} {prop}: {r.stderr.strip()}")


class Packages:
    """The unpacked kernel, its modules and busybox under packages/root, and
    the machine's device tree (packages/board.dtb) where it needs one."""

    def __init__(self, packages, mach):
        root = os.path.join(packages, "root")
        ready = os.path.join(packages, "ready")
        have = ""
        if os.path.exists(ready):
            with open(ready) as f:
                have = (f.read().split() or [""])[0]
        if have != mach.name:
            raise BoardError(f"no {mach.name} kernel and busybox in {packages}: run "
                             f"`board.py fetch --machine {mach.name} --packages {packages}` "
                             "(the board tests' set-up does)")
        kernels = sorted(n for n in os.listdir(os.path.join(root, "boot")) if n.startswith("vmlinuz-"))
        if not kernels:
            raise BoardError(f"no vmlinuz in {root}/boot")
        self.kernel = os.path.join(root, "boot", kernels[-1])
        self.version = kernels[-1][len("vmlinuz-"):]
        self.busybox = os.path.join(root, "bin", "busybox")
        self.module_dir = os.path.join(root, "lib", "modules", self.version, "kernel")
        self.dtb = os.path.join(packages, "board.dtb") if mach.dtb else None
        self._modules = None

    def _index(self):
        if self._modules is None:
            self._modules = {}
            for d, _, files in os.walk(self.module_dir):
                for f in files:
                    if f.endswith(".ko"):
                        self._modules[f[:-3].replace("-", "_")] = os.path.join(d, f)
        return self._modules

    @staticmethod
    def _depends(path):
        # The module's .modinfo section holds NUL-terminated "key=value"
        # texts; "depends=" lists the modules it needs (the package ships no
        # modules.dep: depmod makes it on installation).
        with open(path, "rb") as f:
            data = f.read()
        m = re.search(rb"(?:^|\0)depends=([^\0]*)\0", data)
        if not m or not m.group(1):
            return []
        return m.group(1).decode().split(",")

    def modules_in_order(self, names):
        """names and everything they depend on, each after its dependencies."""
        index = self._index()
        order, seen = [], set()

        def visit(name):
            key = name.replace("-", "_")
            if key in seen:
                return
            if key not in index:
                raise BoardError(f"kernel module {name} not in {self.module_dir}")
            seen.add(key)
            for dep in self._depends(index[key]):
                visit(dep)
            order.append((key, index[key]))

        for n in names:
            visit(n)
        return order


# --------------------------------------------------------------- initramfs

class Newc:
    """Writes a cpio archive in the "newc" format the kernel unpacks as its
    initramfs. Entries must come parents first."""

    def __init__(self):
        self._out = io.BytesIO()
        self._ino = 1

    def _entry(self, name, mode, data=b"", rdev=(0, 0)):
        name_bytes = name.encode() + b"\0"
        fields = [self._ino, mode, 0, 0, 2 if stat.S_ISDIR(mode) else 1, 0, len(data), 0, 0,
                  rdev[0], rdev[1], len(name_bytes), 0]
        self._ino += 1
        self._out.write(b"070701" + b"".join(b"%08X" % v for v in fields))
        self._out.write(name_bytes)
        self._pad()
        self._out.write(data)
        self._pad()

    def _pad(self):
        self._out.write(b"\0" * (-self._out.tell() % 4))

    def directory(self, name, mode=0o755):
        self._entry(name, stat.S_IFDIR | mode)

    def file(self, name, data, mode=0o644):
        self._entry(name, stat.S_IFREG | mode, data)

    def symlink(self, name, target):
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def char_device(self, name, major, minor, mode=0o600):
        self._entry(name, stat.S_IFCHR | mode, rdev=(major, minor))

    def finish(self):
        self._entry("TRAILER!!!", 0)
        self._out.write(b"\0" * (-self._out.tell() % 512))
        return self._out.getvalue()


def _parents(path):
    parts = path.strip("/").split("/")[:-1]
    return ["/".join(parts[:i + 1]) for i in range(len(parts))]


class RunSpec:
    """What one boot does.

    tool: the static ARM binary, installed as /mnt/mtd/code/sensor_check.
    files: {guest path: host file or bytes} placed before the run.
    links: {guest path: link target}.
    hd1: "ramfs" (part of the initramfs), "tmpfs" (a tmpfs of hd1_size on
         /hd1/moduleConfig) or "ext4"/"vfat" (the disk image `disk`, mounted
         on /hd1; the scenario's files are then expected in the image).
    log_disk: with a disk, an image on which dm-log-writes records every
         write to /hd1 (boot_files must then carry board/dm_log_writes).
    boot_files: {path in the initramfs: host file}, e.g. helper programs.
    modules: kernel modules to load (their dependencies come along).
    sim_args: arguments of the sensor simulator.
    stop_after_queries: end the tool (SIGKILL in the guest) once the sensor
         has seen this many queries.
    on_start: called with (board, start time) when /init starts the tool.
    rtc: the guest clock's start, e.g. "2040-01-01" (default: the host's);
         /init sets the system clock from it before the tool runs, with the
         helper boot_files["board/set_clock"] (tests/board/set_clock.c).
    probe: (program, [arguments]): /init runs it after the tool, as
         /board/probe; its standard output and error come back as the
         sections probe.out and probe.err.
    config: further settings of /board/config, e.g. for hd1="states" (the
         disk holds STATES images of STATE_SECTORS sectors, file system
         STATE_FS, each checked by one run of the tool; see init.sh).
    """

    def __init__(self, tool, files=None, links=None, hd1="ramfs", hd1_size="", disk=None, log_disk=None,
                 modules=(), boot_files=None, sim_args=(), stop_after_queries=0, run_limit=120, on_start=None,
                 report=True, rtc=None, probe=None, config=None):
        self.tool = tool
        self.files = dict(files or {})
        self.links = dict(links or {})
        self.hd1 = hd1
        self.hd1_size = hd1_size
        self.disk = disk
        self.log_disk = log_disk
        self.boot_files = dict(boot_files or {})
        self.modules = list(modules)
        self.sim_args = list(sim_args)
        self.stop_after_queries = stop_after_queries
        self.run_limit = run_limit
        self.on_start = on_start
        self.report = report
        self.rtc = rtc
        self.probe = probe
        self.config = dict(config or {})


def build_initramfs(packages, plan, mach):
    a = Newc()
    for d in ["bin", "dev", "proc", "sys", "tmp", "mnt", "mnt/mtd", "mnt/mtd/code", "board",
              "board/modules", "board/root"]:
        a.directory(d)
    a.char_device("dev/console", 5, 1)
    with open(packages.busybox, "rb") as f:
        a.file("bin/busybox", f.read(), 0o755)
    with open(os.path.join(HERE, "init.sh"), "rb") as f:
        a.file("init", f.read(), 0o755)
    with open(plan.tool, "rb") as f:
        a.file("mnt/mtd/code/sensor_check", f.read(), 0o755)

    if plan.probe:
        with open(plan.probe[0], "rb") as f:
            a.file("board/probe", f.read(), 0o755)
    if plan.rtc and "board/set_clock" not in plan.boot_files:
        raise BoardError("a guest clock start needs the set_clock helper as boot file board/set_clock")
    for path, host in sorted(plan.boot_files.items()):
        with open(host, "rb") as f:
            a.file(path.strip("/"), f.read(), 0o755)

    modules = packages.modules_in_order(plan.modules)
    for key, path in modules:
        with open(path, "rb") as f:
            a.file(f"board/modules/{key}.ko", f.read())

    config = {
        "HD1": plan.hd1,
        "HD1_SIZE": plan.hd1_size,
        "MODULES": " ".join(k for k, _ in modules),
        "RUN_LIMIT": str(plan.run_limit),
        "TTY_PRESET": mach.tty_preset(),
        "CLOCK": mach.clock_source(plan.rtc) if plan.rtc else "",
        "PROBE_ARGS": " ".join(shlex.quote(x) for x in plan.probe[1]) if plan.probe else "",
    }
    config.update(plan.config)
    a.file("board/config", "".join(f"{k}={shlex.quote(v)}\n" for k, v in config.items()).encode())

    made = {"board/root"}
    entries = [(p, ("file", v)) for p, v in plan.files.items()] + [(p, ("link", v)) for p, v in plan.links.items()]
    for guest, (kind, value) in sorted(entries):
        rel = "board/root/" + guest.strip("/")
        for parent in _parents(rel):
            if parent not in made:
                a.directory(parent)
                made.add(parent)
        if kind == "link":
            a.symlink(rel, value)
        elif isinstance(value, bytes):
            a.file(rel, value)
        else:
            with open(value, "rb") as f:
                a.file(rel, f.read(), stat.S_IMODE(os.stat(value).st_mode) | 0o600)
    return a.finish()


# --------------------------------------------------------------- the run

class Report:
    """What the board brought back. files: {name: bytes} of every section
    (stdout, stderr, stty, hd1.tar, dmesg); status: the tool's exit status;
    how: exit | stopped | limit; start/end: guest uptime in seconds."""

    def __init__(self):
        self.files = {}
        self.status = None
        self.how = None
        self.start = None
        self.end = None
        self.errors = []
        self.console = ""
        self.sim_log = ""
        self.seconds = 0.0

    def hd1(self):
        """{path under /: ("file", bytes) | ("link", target) | ("dir", None)}"""
        out = {}
        data = self.files.get("hd1.tar")
        if data is None:
            return out
        with tarfile.open(fileobj=io.BytesIO(data)) as t:
            for m in t.getmembers():
                name = "/" + m.name.strip("/")
                if m.issym():
                    out[name] = ("link", m.linkname)
                elif m.isdir():
                    out[name] = ("dir", None)
                elif m.isfile():
                    out[name] = ("file", t.extractfile(m).read())
        return out


class _Console:
    """Reads the board's console (qemu's standard output) on a thread."""

    def __init__(self, stream, log_path, on_line):
        self._stream = stream
        self._log = open(log_path, "w", encoding="utf-8", errors="replace")
        self._on_line = on_line
        self.lines = []
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        buf = b""
        while True:
            chunk = self._stream.read1(65536) if hasattr(self._stream, "read1") else self._stream.read(4096)
            if not chunk:
                break
            buf += chunk
            while b"\n" in buf:
                raw, buf = buf.split(b"\n", 1)
                line = raw.decode("utf-8", "replace").rstrip("\r")
                self.lines.append(line)
                self._log.write(line + "\n")
                self._log.flush()
                self._on_line(line)
        if buf:
            line = buf.decode("utf-8", "replace")
            self.lines.append(line)
            self._log.write(line + "\n")
        self._log.close()

    def join(self, timeout):
        self._thread.join(timeout)


def _parse_report(lines, report):
    current = None
    chunks = []
    for line in lines:
        if line.startswith("@@B ") and current is not None:
            chunks.append(line[4:].strip())
            continue
        if not line.startswith("@@BOARD "):
            continue
        words = line.split()
        what = words[1]
        if what == "begin" and len(words) == 5:
            current = (words[2], int(words[3]), words[4])
            chunks = []
        elif what == "end" and current is not None:
            name, size, digest = current
            try:
                data = base64.b64decode("".join(chunks), validate=True)
            except ValueError:
                data = None
            if data is None or len(data) != size or hashlib.sha256(data).hexdigest() != digest:
                report.errors.append(f"section {name} garbled on the console")
            else:
                report.files[name] = data
            current = None
        elif what == "start" and len(words) >= 3:
            report.start = int(words[2]) / 100.0
        elif what == "status" and len(words) >= 5:
            report.status = int(words[2])
            report.how = words[3]
            report.end = int(words[4]) / 100.0
        elif what == "error":
            report.errors.append("board: " + " ".join(words[2:]))


class Board:
    """One boot. Use: Board(packages_dir, sim, emulator).run(plan, out_dir,
    timeout). The caller may cut() the power from on_start or another thread."""

    def __init__(self, packages_dir, sim, emulator=None, mach=None):
        _need_program("qemu-system-arm", "qemu-system-arm")
        self.machine = mach or MACHINES["virt"]
        self.packages = Packages(packages_dir, self.machine)
        self.sim = sim
        self.emulator = emulator
        self._qemu = None
        self._sim = None
        self._lock = threading.Lock()
        self._cut = False

    def signal_sim(self, sig=signal.SIGUSR1):
        """Signals the sensor simulator (SIGUSR1: put the leftover bytes on the line)."""
        with self._lock:
            if self._sim is not None and self._sim.poll() is None:
                self._sim.send_signal(sig)

    def cut(self):
        """Power cut: SIGKILL to qemu, so that the disk image keeps exactly what
        the guest had written to it by then."""
        with self._lock:
            self._cut = True
            if self._qemu is not None and self._qemu.poll() is None:
                self._qemu.kill()

    def run(self, plan, out, timeout=300):
        os.makedirs(out, exist_ok=True)
        report = Report()
        initrd = os.path.join(out, "initrd.cpio")
        with open(initrd, "wb") as f:
            f.write(build_initramfs(self.packages, plan, self.machine))

        sockdir = tempfile.mkdtemp(prefix="sc-board-")
        sock = os.path.join(sockdir, "sensor.sock")
        sim_log = os.path.join(out, "sim.log")
        sim_cmd = ([self.emulator] if self.emulator else []) + [self.sim, "--socket", sock, "--log", sim_log] \
            + plan.sim_args
        sim_out = open(os.path.join(out, "sim.out"), "w")
        sim_err = open(os.path.join(out, "sim.err"), "w")
        sim = subprocess.Popen(sim_cmd, stdout=subprocess.PIPE, stderr=sim_err, stdin=subprocess.DEVNULL, text=True)
        with self._lock:
            self._sim = sim
        qemu = None
        console = None
        started = time.monotonic()
        try:
            first = sim.stdout.readline()
            sim_out.write(first)
            if not first.startswith("SOCKET "):
                sim.wait(5)
                raise BoardError(f"sensor simulator did not start: {first!r} "
                                 f"{open(os.path.join(out, 'sim.err')).read()[:300]}")
            cmd = ["qemu-system-arm"] + self.machine.qemu + [
                "-nic", "none", "-display", "none", "-monitor", "none", "-no-reboot",
                "-kernel", self.packages.kernel, "-initrd", initrd, "-append", self.machine.kernel_append(),
                "-serial", "stdio"] + self.machine.uart_args(sock)
            if self.packages.dtb:
                cmd += ["-dtb", self.packages.dtb]
            if plan.rtc:
                cmd += self.machine.rtc_args(plan.rtc)
            if (plan.disk or plan.log_disk) and not self.machine.disks:
                raise BoardError(f"the {self.machine.name} board has no disks")
            # The guest tells the disks apart by their serial numbers.
            for serial, image in (("hd1", plan.disk), ("log", plan.log_disk)):
                if image:
                    cmd += ["-drive", f"file={image},format=raw,if=none,id={serial},cache=writeback",
                            "-device", f"virtio-blk-device,drive={serial},serial={serial}"]
            with open(os.path.join(out, "qemu.cmd"), "w") as f:
                f.write(shlex.join(cmd) + "\n")
            qemu_err = open(os.path.join(out, "qemu.err"), "w")

            state = {"stopped": False, "poweroff": None}

            def on_line(line):
                if line.startswith("@@BOARD start") and plan.on_start is not None:
                    plan.on_start(self, time.monotonic())
                if line == "@@BOARD poweroff":
                    state["poweroff"] = time.monotonic()

            with self._lock:
                qemu = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=qemu_err)
                self._qemu = qemu
                if self._cut:
                    qemu.kill()
            console = _Console(qemu.stdout, os.path.join(out, "console.log"), on_line)
            deadline = started + timeout
            while qemu.poll() is None:
                if time.monotonic() > deadline:
                    qemu.kill()
                    qemu.wait()
                    raise BoardError(f"the board did not finish within {timeout} s")
                # The report is complete once /init says it powers off; the
                # raspi0 kernel now and then hangs in its power-off (no
                # "reboot: Power down", qemu runs on), so the board is ended
                # here after a grace period.
                if state["poweroff"] is not None and time.monotonic() > state["poweroff"] + POWEROFF_GRACE:
                    qemu.kill()
                    qemu.wait()
                    break
                if plan.stop_after_queries and not state["stopped"] and \
                        _queries_seen(sim_log) >= plan.stop_after_queries:
                    state["stopped"] = True
                    try:
                        qemu.stdin.write(b"stop\n")
                        qemu.stdin.flush()
                    except OSError:
                        pass
                time.sleep(0.1)
            console.join(10)
            report.console = "\n".join(console.lines)
            if not self._cut:
                _parse_report(console.lines, report)
                if plan.report and report.status is None:
                    report.errors.append("the board never reported the tool's exit status")
                if plan.report and "@@BOARD poweroff" not in console.lines:
                    report.errors.append("the board did not power off")
        finally:
            with self._lock:
                self._qemu = None
                self._sim = None
            if qemu is not None and qemu.poll() is None:
                qemu.kill()
                qemu.wait()
            if sim.poll() is None:
                sim.send_signal(signal.SIGTERM)
                try:
                    sim.wait(10)
                except subprocess.TimeoutExpired:
                    sim.kill()
                    sim.wait()
            sim_out.close()
            sim_err.close()
            shutil.rmtree(sockdir, ignore_errors=True)
            report.seconds = time.monotonic() - started
        try:
            with open(sim_log, errors="replace") as f:
                report.sim_log = f.read()
        except OSError:
            pass
        for name, data in report.files.items():
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)
        with open(os.path.join(out, "result.json"), "w") as f:
            json.dump({"status": report.status, "how": report.how, "start": report.start, "end": report.end,
                       "errors": report.errors, "seconds": round(report.seconds, 1)}, f, indent=1)
        return report


def _queries_seen(sim_log):
    try:
        with open(sim_log, errors="replace") as f:
            return sum(1 for line in f if re.match(r"query [0-9]+:", line))
    except OSError:
        return 0


# --------------------------------------------------------------- command line

def _pairs(values, what):
    out = {}
    for v in values or []:
        if "=" not in v:
            raise SystemExit(f"{what} needs GUEST=VALUE: {v}")
        k, val = v.split("=", 1)
        out[k] = val
    return out


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="command", required=True)
    f = sub.add_parser("fetch", help="download and unpack the kernel and busybox")
    f.add_argument("--packages", required=True)
    f.add_argument("--machine", default="virt", choices=sorted(MACHINES))
    r = sub.add_parser("run", help="one boot, one run of the tool")
    r.add_argument("--packages", required=True)
    r.add_argument("--machine", default="virt", choices=sorted(MACHINES))
    r.add_argument("--rtc", help="the guest clock's start (qemu -rtc base=...)")
    r.add_argument("--tool", required=True, help="the static ARM binary")
    r.add_argument("--sim", required=True, help="the sensor simulator program")
    r.add_argument("--emulator", help="runs --sim (qemu-arm for an ARM simulator)")
    r.add_argument("--out", required=True)
    r.add_argument("--file", action="append", help="GUEST=HOSTFILE placed before the run")
    r.add_argument("--link", action="append", help="GUEST=TARGET symbolic link")
    r.add_argument("--hd1-tmpfs", metavar="SIZE", help="a tmpfs of SIZE on /hd1/moduleConfig")
    r.add_argument("--stop-after-queries", type=int, default=0)
    r.add_argument("--timeout", type=int, default=300)
    r.add_argument("sim_args", nargs="*", help="after --: the simulator's arguments")
    a = p.parse_args(argv)
    try:
        if a.command == "fetch":
            fetch(a.packages, MACHINES[a.machine])
            return 0
        plan = RunSpec(a.tool, files=_pairs(a.file, "--file"), links=_pairs(a.link, "--link"),
                       hd1="tmpfs" if a.hd1_tmpfs else "ramfs", hd1_size=a.hd1_tmpfs or "",
                       sim_args=a.sim_args, stop_after_queries=a.stop_after_queries, rtc=a.rtc)
        rep = Board(a.packages, a.sim, a.emulator, MACHINES[a.machine]).run(plan, a.out, a.timeout)
    except BoardError as e:
        print(f"board: {e}", file=sys.stderr)
        return 1
    print(f"status {rep.status} ({rep.how}); {rep.seconds:.1f} s; output in {a.out}")
    for name in ("stdout", "stderr"):
        print(f"--- {name}:")
        sys.stdout.write(rep.files.get(name, b"").decode(errors="replace"))
        print()
    for e in rep.errors:
        print(f"error: {e}")
    return 1 if rep.errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
