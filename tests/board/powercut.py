#!/usr/bin/env python3
"""Power cuts during the rewrite of the module configuration, on the board's
own file system (ext4 or vfat on a virtio disk whose contents live here).

    powercut.py CASE --packages DIR --tool BIN --sim SIM [--emulator EMU]
                --dm-helper BIN --data DIR --work DIR [--unsafe-writer BIN]

Method: one boot records every write the guest kernel sends to /hd1's disk,
with dm-log-writes (the log goes to a second disk): each write with its data,
each flush and FUA, in the order the device completed them. Here the disk is
then rebuilt from the image as it was before the boot, one logged write after
the other, and every intermediate disk - the state a power cut after that
write would leave, including every flush point - is checked after the file
system's own recovery (e2fsck -y, or fsck.fat -a): the configuration must be
byte for byte the old file or the new one, and a second check must find the
file system clean. The rebuilt final disk must equal the disk the board left,
which shows that the log was read right.

Cases:
  ext4_tool       the shipped tool rewrites (version 103): every state old or
                  new, clean; both seen.
  ext4_unsafe     a deliberately unsafe writer (truncate, write in place, no
                  fsync): the same check must find a lost or partial file.
  ext4_next_run   a state that holds a left temporary file (from ext4_tool's
                  recording) boots again: the next run removes the file.
  vfat_measure    the tool on vfat: every state is classified and reported
                  (a measurement for the README; fails only when the
                  recording itself is unusable).

Exit: 0 pass, 1 fail.
"""

import argparse
import collections
import json
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board  # noqa: E402

FACTORY_PATH = "/mnt/mtd/code/factory_setting/machineinfo.ini"
CONFIG_IN_FS = "moduleConfig/moduleConfig.xml"
TEMP_PREFIX = ".moduleConfig.xml.tmp"
IMAGE_SIZE = "16M"
LOG_SIZE = 64 << 20
MODULES = {
    "ext4": ["virtio_mmio", "virtio_blk", "crc32c_generic", "ext4", "dm-log-writes"],
    "vfat": ["virtio_mmio", "virtio_blk", "vfat", "nls_cp437", "nls_ascii", "dm-log-writes"],
}

# dm-log-writes' log: a header sector (magic, version, entry count, sector
# size), then per entry one header sector (sector, count, flags, data length)
# followed by the written sectors.
LOG_MAGIC = 0x6A736677736872
FLAG_FLUSH, FLAG_FUA, FLAG_DISCARD, FLAG_MARK = 1, 2, 4, 8

Entry = collections.namedtuple("Entry", "index sector count flags data")


def read_log(path):
    with open(path, "rb") as f:
        log = f.read()
    magic, version, count, sector_size = struct.unpack_from("<QQQI", log, 0)
    if magic != LOG_MAGIC:
        raise board.BoardError(f"{path}: no dm-log-writes header (magic {magic:#x}); was the device removed?")
    entries = []
    at = sector_size
    for i in range(count):
        sector, n, flags, data_len = struct.unpack_from("<QQQQ", log, at)
        at += sector_size
        data = b""
        if n and not flags & FLAG_DISCARD:
            data = log[at:at + n * 512]
            at += -(-n * 512 // sector_size) * sector_size
        entries.append(Entry(i, sector, n, flags, data))
    return entries


def sh(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, **kw)


# --------------------------------------------------------------- file systems

def make_image(fs, path, config_bytes):
    """A fresh disk image holding moduleConfig/moduleConfig.xml."""
    if os.path.exists(path):
        os.unlink(path)
    src = path + ".src"
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(os.path.join(src, "moduleConfig"))
    with open(os.path.join(src, CONFIG_IN_FS), "wb") as f:
        f.write(config_bytes)
    if fs == "ext4":
        # Default features and mount options: what mke2fs makes on a camera.
        r = sh(["mkfs.ext4", "-q", "-F", "-d", src, path, IMAGE_SIZE])
    else:
        with open(path, "wb") as f:
            f.truncate(16 << 20)
        r = sh(["mkfs.vfat", path])
        if r.returncode == 0:
            r = sh(["mcopy", "-i", path, "-s", os.path.join(src, "moduleConfig"), "::/"],
                   env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    shutil.rmtree(src, ignore_errors=True)
    if r.returncode != 0:
        raise board.BoardError(f"cannot make the {fs} image: {r.stderr.decode(errors='replace')[:300]}")


def inspect_ext4(image):
    """Recovers the image in place, as the next boot would, and reads it
    without mounting: (fsck status, clean afterwards, config bytes or None,
    names in moduleConfig)."""
    first = sh(["e2fsck", "-f", "-y", image])
    second = sh(["e2fsck", "-f", "-n", image])
    listing = sh(["debugfs", "-R", "ls -p /moduleConfig", image]).stdout.decode(errors="replace")
    names = [line.split("/")[5] for line in listing.splitlines() if line.count("/") >= 6]
    names = [n for n in names if n not in (".", "..")]
    content = None
    if "moduleConfig.xml" in names:
        content = sh(["debugfs", "-R", "cat /" + CONFIG_IN_FS, image]).stdout
    return first.returncode, second.returncode == 0, content, names, first.stdout.decode(errors="replace")


def inspect_vfat(image):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    first = sh(["fsck.fat", "-a", "-w", image])
    second = sh(["fsck.fat", "-n", image])
    listing = sh(["mdir", "-i", image, "-b", "-a", "::/moduleConfig"], env=env).stdout.decode(errors="replace")
    names = [os.path.basename(line.strip().rstrip("/")) for line in listing.splitlines() if line.strip()]
    content = None
    if "moduleConfig.xml" in names:
        content = sh(["mcopy", "-i", image, "-n", "::/" + CONFIG_IN_FS, "-"], env=env).stdout
    clean = second.returncode == 0
    return first.returncode, clean, content, names, first.stdout.decode(errors="replace")


INSPECT = {"ext4": inspect_ext4, "vfat": inspect_vfat}


# --------------------------------------------------------------- one recording

def record(a, fs, tool, out, files=None, sim_args=("--version", "103")):
    """Boots once with /hd1 on a fresh image, logging every write; returns
    (base image bytes, final image path, log entries, report)."""
    os.makedirs(out, exist_ok=True)
    image = os.path.join(out, "hd1.img")
    log = os.path.join(out, "log.img")
    with open(os.path.join(a.data, "type16.xml"), "rb") as f:
        make_image(fs, image, f.read())
    with open(image, "rb") as f:
        base = f.read()
    with open(log, "wb") as f:
        f.truncate(LOG_SIZE)
    all_files = {FACTORY_PATH: os.path.join(a.data, "machineinfo.ini")}
    all_files.update(files or {})
    plan = board.RunSpec(tool, files=all_files, hd1=fs, disk=image, log_disk=log, modules=MODULES[fs],
                         boot_files={"board/dm_log_writes": a.dm_helper}, sim_args=list(sim_args))
    rep = board.Board(a.packages, a.sim, a.emulator).run(plan, os.path.join(out, "board"), a.timeout)
    if rep.errors:
        raise board.BoardError("recording boot: " + "; ".join(rep.errors))
    return base, image, read_log(log), rep


def crash_states(base, entries):
    """Yields (entry, disk bytes) after every logged write: the disk as a power
    cut right after that write would leave it (flushes change nothing on the
    medium, so the state at a flush point is the one after the write before)."""
    disk = bytearray(base)
    yield None, bytes(disk)
    for e in entries:
        if e.flags & FLAG_MARK or e.count == 0:
            continue
        start = e.sector * 512
        if e.flags & FLAG_DISCARD:
            disk[start:start + e.count * 512] = bytes(e.count * 512)
        else:
            disk[start:start + len(e.data)] = e.data
        yield e, bytes(disk)


def check_states(fs, base, final_image, entries, old, new, work):
    """Every crash state, classified. Returns (rows, problems)."""
    os.makedirs(work, exist_ok=True)
    scratch = os.path.join(work, "state.img")
    rows, problems = [], []
    last = None
    for e, disk in crash_states(base, entries):
        last = disk
        with open(scratch, "wb") as f:
            f.write(disk)
        fsck, clean, content, names, fsck_out = INSPECT[fs](scratch)
        if content is None:
            kind = "missing"
        elif content == old:
            kind = "old"
        elif content == new:
            kind = "new"
        elif not content:
            kind = "empty"
        else:
            kind = "partial"
        temps = [n for n in names if n.startswith(TEMP_PREFIX)]
        where = "before any write" if e is None else f"after write {e.index} (sector {e.sector}, {e.count} sectors)"
        rows.append({"entry": None if e is None else e.index, "state": kind, "fsck": fsck, "clean": clean,
                     "temps": temps, "names": names})
        if kind in ("missing", "empty", "partial") or not clean:
            problems.append(f"{where}: configuration {kind}, file system {'clean' if clean else 'NOT clean'} "
                            f"after recovery (fsck status {fsck}); names {names}")
            keep = os.path.join(work, f"bad-{len(problems)}.img")
            if len(problems) <= 3:
                with open(keep, "wb") as f:
                    f.write(disk)
                with open(keep + ".fsck.txt", "w") as f:
                    f.write(fsck_out)
        if temps and not os.path.exists(os.path.join(work, "with-temp.img")):
            with open(os.path.join(work, "with-temp.img"), "wb") as f:
                f.write(disk)
    with open(final_image, "rb") as f:
        if f.read() != last:
            problems.append("the disk rebuilt from the log differs from the disk the board left: "
                            "the log was not read right or missed writes")
    return rows, problems


def summary(rows):
    counts = collections.Counter(r["state"] for r in rows)
    with_temp = sum(1 for r in rows if r["temps"])
    unclean = sum(1 for r in rows if not r["clean"])
    return (f"{len(rows)} crash states: " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items()))
            + f"; {with_temp} with a temporary file left; {unclean} not clean after recovery")


# --------------------------------------------------------------- cases

def read(path):
    with open(path, "rb") as f:
        return f.read()


def case_tool(a, fs, out):
    old = read(os.path.join(a.data, "type16.xml"))
    new = read(os.path.join(a.data, "type16.rewritten.xml"))
    base, final, entries, rep = record(a, fs, a.tool, out)
    stdout = rep.files.get("stdout", b"").decode(errors="replace")
    # What is checked here is the disk; the exact output of one query is the
    # board scenarios' matter. A query that the tool had to repeat (a reply
    # late on a busy host) still ends in the one version line.
    if not stdout.endswith("Clear UART buffer\nsend success\nversion = 103\n") or \
            stdout.count("version = ") != 1:
        return [f"the tool's output on the board: {stdout!r}"], []
    rows, problems = check_states(fs, base, final, entries, old, new, os.path.join(out, "states"))
    return problems, rows


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=["ext4_tool", "ext4_unsafe", "ext4_next_run", "vfat_measure"])
    p.add_argument("--packages", required=True)
    # The recordings need the board's disks: the virt board only.
    p.add_argument("--machine", default="virt", choices=["virt"])
    p.add_argument("--tool", required=True)
    p.add_argument("--sim", required=True)
    p.add_argument("--emulator")
    p.add_argument("--dm-helper", required=True)
    p.add_argument("--unsafe-writer")
    p.add_argument("--data", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--timeout", type=int, default=400)
    a = p.parse_args(argv)
    for prog, pkg in (("mkfs.ext4", "e2fsprogs"), ("e2fsck", "e2fsprogs"), ("debugfs", "e2fsprogs"),
                      ("mkfs.vfat", "dosfstools"), ("fsck.fat", "dosfstools"), ("mcopy", "mtools")):
        if shutil.which(prog) is None:
            print(f"FAIL [{a.case}]: {prog} is missing: apt-get install {pkg} (scripts/test installs it)")
            return 1
    out = os.path.join(a.work, a.case)
    try:
        return run_case(a, out)
    except board.BoardError as e:
        print(f"FAIL [{a.case}]: {e}")
        return 1


def run_case(a, out):
    name = a.case
    if name != "ext4_next_run":
        shutil.rmtree(out, ignore_errors=True)
    if name == "ext4_tool":
        problems, rows = case_tool(a, "ext4", out)
        kinds = {r["state"] for r in rows}
        if rows and not {"old", "new"} <= kinds:
            problems.append(f"the recording does not span the rewrite (states seen: {sorted(kinds)})")
        report(name, out, rows)
        return verdict(name, problems)
    if name == "vfat_measure":
        problems, rows = case_tool(a, "vfat", out)
        report(name, out, rows)
        # A measurement: only a broken recording fails it.
        return verdict(name, [p for p in problems if "rebuilt from the log" in p or "output" in p])
    if name == "ext4_unsafe":
        old = read(os.path.join(a.data, "type16.xml"))
        new = read(os.path.join(a.data, "type16.rewritten.xml"))
        base, final, entries, _ = record(
            a, "ext4", a.unsafe_writer, out,
            files={"/mnt/mtd/code/new.xml": os.path.join(a.data, "type16.rewritten.xml")})
        rows, problems = check_states("ext4", base, final, entries, old, new, os.path.join(out, "states"))
        report(name, out, rows)
        lost = [p for p in problems if "configuration missing" in p or "empty" in p or "partial" in p]
        if not lost:
            return verdict(name, ["the unsafe writer was not caught: no crash state lost the file "
                                  "(the power-cut check cannot see a lost file)"] + problems)
        print(f"caught the unsafe writer: {len(lost)} crash states lose the file, e.g. {lost[0]}")
        return verdict(name, [])
    if name == "ext4_next_run":
        return next_run(a, out)
    return 1


def next_run(a, out):
    """A cut state holding a temp file, recorded by ext4_tool, boots again."""
    source = os.path.join(a.work, "ext4_tool", "states", "with-temp.img")
    if not os.path.exists(source):
        return verdict("ext4_next_run", [f"no crash state with a temporary file in {source} "
                                         "(ext4_tool records them)"])
    os.makedirs(out, exist_ok=True)
    image = os.path.join(out, "hd1.img")
    shutil.copyfile(source, image)
    # What the cut left, read from a copy: the board's kernel recovers the
    # image itself when it mounts it.
    shutil.copyfile(source, image + ".before")
    before = inspect_ext4(image + ".before")
    plan = board.RunSpec(a.tool, files={FACTORY_PATH: os.path.join(a.data, "machineinfo.ini")}, hd1="ext4",
                         disk=image, modules=MODULES["ext4"][:-1], sim_args=["--version", "103"])
    rep = board.Board(a.packages, a.sim, a.emulator).run(plan, os.path.join(out, "board"), a.timeout)
    problems = list(rep.errors)
    after = inspect_ext4(image)
    temps = [n for n in after[3] if n.startswith(TEMP_PREFIX)]
    new = read(os.path.join(a.data, "type16.rewritten.xml"))
    print(f"before the run: {sorted(before[3])}; after: {sorted(after[3])}")
    if temps:
        problems.append(f"the next run left the temporary file(s) of the cut run: {temps}")
    if after[2] != new:
        problems.append("the configuration is not the rewritten one after the next run")
    return verdict("ext4_next_run", problems)


def report(name, out, rows):
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "states.json"), "w") as f:
        json.dump(rows, f, indent=1)
    print(f"[{name}] {summary(rows)}")
    for r in rows:
        if r["state"] not in ("old", "new") or not r["clean"]:
            print(f"  write {r['entry']}: {r['state']}, fsck {r['fsck']}, clean {r['clean']}, names {r['names']}")


def verdict(name, problems):
    if problems:
        for p in problems[:20]:
            print(f"FAIL [{name}]: {p}")
        return 1
    print(f"PASS [{name}]")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
