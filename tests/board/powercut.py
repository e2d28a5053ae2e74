#!/usr/bin/env python3
"""Power cuts during the rewrite of the module configuration, on the board's
own file system (ext4 or vfat on a virtio disk whose contents live here).

    powercut.py CASE --packages DIR --tool BIN --sim SIM [--emulator EMU]
                --dm-helper BIN --data DIR --work DIR
                [--unsafe-writer BIN] [--unsafe-rename-writer BIN]

Method. One boot records every write the guest kernel sends to /hd1's disk,
with dm-log-writes (the log goes to a second disk): each write with its
data, each flush and FUA, in the order the device completed them. Here the
log is cut into epochs at its flushes. A power cut may leave every write of
the epochs before it and any subset of the writes issued since the last
flush, in any order (a FUA write counts once it completed): for every epoch
every subset when it holds at most 8 writes, otherwise every prefix and a
fixed-seed sample of at least 256 subsets. Each distinct disk among those
crash states is checked once.

The check is the next boot, twice per state: once after the file system's
own check (fsck.fat -a or e2fsck -y, as a boot script with a check does),
once mounted as the cut left it. One boot of the board checks all states:
the images lie end to end on one disk, and /init mounts each in turn and
runs the tool on it (without the serial line, so it ends before any query;
what it does first, the recovery of an interrupted rewrite, is what counts).
After that boot the configuration must be byte for byte the old or the new
file and no temporary file or copy may be left; on the path with a check the
file system must then check clean; on the path without one a check run
afterwards must leave the configuration as it was. The rebuilt final disk
must equal the disk the board left, which shows that the log was read
right.

Cases:
  ext4_tool      the shipped tool rewrites (version 103) on ext4: every state
                 passes; old and new both seen.
  vfat_tool      the same on vfat.
  ext4_unsafe    a deliberately unsafe writer (truncate, write in place, no
                 fsync) on ext4: the same check must catch it.
  vfat_unsafe    the rename over the file (a synced new file renamed over the
                 old one, the directory synced) on vfat: safe on ext4, and the
                 same check must catch it on FAT.
  ext4_next_run  a state that holds a left temporary file (from ext4_tool's
                 recording) boots again with the sensor: the next run removes
                 the file and rewrites.

Exit: 0 pass, 1 fail.
"""

import argparse
import collections
import concurrent.futures
import hashlib
import json
import mmap
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board  # noqa: E402

FACTORY_PATH = "/mnt/mtd/code/factory_setting/machineinfo.ini"
CONFIG_IN_FS = "moduleConfig/moduleConfig.xml"
TEMP_PREFIX = ".moduleConfig.xml.tmp"
COPY_PREFIX = ".moduleConfig.xml.new-"
IMAGE_SIZE = "16M"
IMAGE_BYTES = 16 << 20
LOG_SIZE = 64 << 20
MODULES = {
    "ext4": ["virtio_mmio", "virtio_blk", "crc32c_generic", "ext4", "dm-log-writes"],
    "vfat": ["virtio_mmio", "virtio_blk", "vfat", "nls_cp437", "nls_ascii", "dm-log-writes"],
}
# Epochs of at most this many writes are tried in every subset; larger ones
# in every prefix and SAMPLES subsets drawn with SEED.
ALL_SUBSETS_UP_TO = 8
SAMPLES = 256
SEED = 20261217
SECTOR = 512
# Seconds spent in the steps of the next boot, for the report.
TIMES = collections.Counter()
# Images are checked in memory where the machine has a tmpfs for it.
SCRATCH = "/dev/shm" if os.path.isdir("/dev/shm") else None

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



# --------------------------------------------------------------- crash states

def epochs(entries):
    """The log's writes cut at its flushes: a list of epochs, each the list of
    writes (and discards) issued after one flush and completed before the
    next. A write that carries the flush itself (REQ_PREFLUSH) belongs to
    the epoch that the flush opens."""
    out, current = [], []
    for e in entries:
        if e.flags & FLAG_MARK:
            continue
        if e.flags & FLAG_FLUSH:
            out.append(current)
            current = []
        if e.count:
            current.append(e)
    out.append(current)
    return [ep for ep in out if ep]


def subset_masks(writes, rng):
    """The subsets of one epoch's writes that a cut may leave, as bit masks
    (bit i: writes[i] reached the medium). A FUA write is durable once it
    completed, so a subset that holds a later write holds every FUA write
    before it. Every subset up to ALL_SUBSETS_UP_TO writes; otherwise every
    prefix and SAMPLES drawn subsets. Returns (masks, sampled)."""
    n = len(writes)
    fua = [i for i, w in enumerate(writes) if w.flags & FLAG_FUA]

    def valid(mask):
        if mask == 0:
            return True
        top = mask.bit_length() - 1
        return all(mask >> i & 1 for i in fua if i <= top)

    if n <= ALL_SUBSETS_UP_TO:
        return [m for m in range(1 << n) if valid(m)], False
    masks = {(1 << c) - 1 for c in range(n + 1)}
    wanted = len(masks) + SAMPLES
    tries = 0
    while len(masks) < wanted and tries < 100 * SAMPLES:
        tries += 1
        c = rng.randint(1, n)
        mask = rng.getrandbits(c) | (1 << (c - 1))
        for i in fua:
            if i < c:
                mask |= 1 << i
        masks.add(mask)
    return sorted(masks), True


def apply_write(overlay, e):
    """e's sectors in overlay ({sector: 512 bytes})."""
    if e.flags & FLAG_DISCARD:
        for k in range(e.count):
            overlay[e.sector + k] = bytes(SECTOR)
        return
    for k in range(len(e.data) // SECTOR):
        overlay[e.sector + k] = e.data[k * SECTOR:(k + 1) * SECTOR]


class CrashStates:
    """Every crash state of a recording, as distinct disks. states: the
    number of crash states tried; disks: {key: overlay} of the distinct
    ones, an overlay holding the sectors that differ from the base image;
    per_epoch: (writes, subsets tried, sampled) per epoch; final: the
    overlay after every write."""

    def __init__(self, base, entries):
        self.base = base
        self.disks = collections.OrderedDict()
        self.per_epoch = []
        self.states = 0
        rng = random.Random(SEED)
        durable = {}
        for writes in epochs(entries):
            masks, sampled = subset_masks(writes, rng)
            self.per_epoch.append((len(writes), len(masks), sampled))
            for mask in masks:
                overlay = dict(durable)
                for i, w in enumerate(writes):
                    if mask >> i & 1:
                        apply_write(overlay, w)
                self._add(overlay)
            for w in writes:
                apply_write(durable, w)
        if not self.per_epoch:
            self._add({})
        self.final = durable

    def _add(self, overlay):
        self.states += 1
        kept = {s: d for s, d in overlay.items() if d != self.base[s * SECTOR:(s + 1) * SECTOR]}
        h = hashlib.sha256()
        for s in sorted(kept):
            h.update(struct.pack("<Q", s))
            h.update(kept[s])
        self.disks.setdefault(h.hexdigest(), kept)

    def image(self, overlay):
        disk = bytearray(self.base)
        for s, d in overlay.items():
            disk[s * SECTOR:(s + 1) * SECTOR] = d
        return bytes(disk)

    def describe(self):
        largest = max((w for w, _, _ in self.per_epoch), default=0)
        sampled = sum(1 for _, _, s in self.per_epoch if s)
        return (f"{self.states} crash states in {len(self.per_epoch)} epochs (largest {largest} writes, "
                f"{sampled} sampled), {len(self.disks)} distinct disks")


# --------------------------------------------------------------- the next boot

def run_fsck(fs, path):
    """The file system's own repair, as a boot script runs it: status."""
    cmd = ["e2fsck", "-f", "-y", path] if fs == "ext4" else ["fsck.fat", "-a", "-w", path]
    return sh(cmd).returncode


def fsck_clean(fs, path):
    cmd = ["e2fsck", "-f", "-n", path] if fs == "ext4" else ["fsck.fat", "-n", path]
    r = sh(cmd)
    return r.returncode == 0, r.stdout.decode(errors="replace")


def read_config(fs, path):
    """(configuration bytes or None, names in moduleConfig) without changing
    the image."""
    if fs == "ext4":
        listing = sh(["debugfs", "-R", "ls -p /moduleConfig", path]).stdout.decode(errors="replace")
        names = [line.split("/")[5] for line in listing.splitlines() if line.count("/") >= 6]
        names = [n for n in names if n not in (".", "..")]
        content = None
        if "moduleConfig.xml" in names:
            content = sh(["debugfs", "-R", "cat /" + CONFIG_IN_FS, path]).stdout
        return content, names
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    listing = sh(["mdir", "-i", path, "-b", "-a", "::/moduleConfig"], env=env).stdout.decode(errors="replace")
    names = [os.path.basename(line.strip().rstrip("/")) for line in listing.splitlines() if line.strip()]
    content = None
    if "moduleConfig.xml" in names:
        r = sh(["mcopy", "-i", path, "-n", "::/" + CONFIG_IN_FS, "-"], env=env)
        content = r.stdout if r.returncode == 0 else None
    return content, names


def kind_of(content, old, new):
    if content is None:
        return "missing"
    if content == old:
        return "old"
    if content == new:
        return "new"
    return "empty" if not content else "partial"


def write_sparse(f, offset, data, chunk=1 << 16):
    zero = bytes(chunk)
    for at in range(0, len(data), chunk):
        piece = data[at:at + chunk]
        if piece != zero[:len(piece)]:
            f.seek(offset + at)
            f.write(piece)


def replay_journal(fs, path):
    """What the kernel does to the image when it mounts it: ext4 replays its
    journal (e2fsck's journal replay is the kernel's own recovery code); vfat
    has nothing to replay."""
    if fs == "ext4":
        sh(["e2fsck", "-E", "journal_only", "-y", path])


def journal_blocks(fs, image):
    """Byte ranges of the ext4 journal's blocks after its superblock: once the
    journal is replayed and empty (its superblock says so), nothing reads
    them, whatever uncommitted blocks a cut left there. Empty for vfat."""
    if fs != "ext4":
        return []
    size = int(re.search(r"Block size:\s+(\d+)", sh(["debugfs", "-R", "stats", image]).stdout.decode()).group(1))
    blocks = [int(b) for b in sh(["debugfs", "-R", "blocks <8>", image]).stdout.split()]
    return [(b * size, (b + 1) * size) for b in blocks[1:]]


def prepare_images(fs, states, work, disk_path, ignored, keep=None):
    """Lays the images of the next boot end to end in disk_path: per distinct
    state one as the cut left it and one after the file system's check. Two
    states that the mount would turn into the same disk (ext4: the same disk
    after journal replay, the emptied journal's old blocks aside: `ignored`)
    need one image on the path without a check; those that the check turns
    into the same disk, one on the path with it. Returns (number of images,
    plan [(state key, path, image index)]). keep: where to copy the first
    checked image that still holds a temporary file beside the configuration
    (ext4 only)."""
    scratch = tempfile.mkdtemp(prefix="sc-powercut-", dir=SCRATCH)
    base = os.path.join(scratch, "base.img")
    with open(base, "wb") as f:
        f.write(states.base)

    def digest_of(path):
        h = hashlib.sha256()
        with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
            view = memoryview(m)
            at = 0
            for start, end in ignored:
                h.update(view[at:start])
                h.update(bytes(end - start))
                at = end
            h.update(view[at:])
            view.release()
        return h.hexdigest()

    # Each state as files in the scratch folder: the raw image, and the
    # images after the mount's replay and after the check; only their
    # digests stay in memory.
    def variants(job):
        n, key = job
        raw = os.path.join(scratch, f"{n}.raw")
        shutil.copyfile(base, raw)
        with open(raw, "r+b") as f:
            for sector, data in sorted(states.disks[key].items()):
                f.seek(sector * SECTOR)
                f.write(data)
        out = {"raw": raw}
        for kind, step in (("unchecked", replay_journal), ("checked", run_fsck)):
            path = os.path.join(scratch, f"{n}.{kind}")
            shutil.copyfile(raw, path)
            step(fs, path)
            out[kind] = digest_of(path)
            out[kind + "_path"] = path
        if keep and not kept:
            _, names = read_config(fs, out["checked_path"])
            if any(n.startswith(TEMP_PREFIX) for n in names) and not kept:
                kept.append(n)
                os.makedirs(os.path.dirname(keep), exist_ok=True)
                shutil.copyfile(out["checked_path"], keep)
        return key, out

    kept = []

    def append(disk, path, at):
        with open(path, "rb") as f:
            write_sparse(disk, at * IMAGE_BYTES, f.read())

    plan, index = [], {}
    count = 0
    keys = list(states.disks)
    batch = 4 * (os.cpu_count() or 2)
    try:
        with open(disk_path, "wb") as disk, \
                concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            for at in range(0, len(keys), batch):
                for key, out in pool.map(variants, enumerate(keys[at:at + batch], at)):
                    # The image booted without a check is the raw one: the
                    # board's kernel replays the journal itself.
                    for kind, image in (("unchecked", out["raw"]), ("checked", out["checked_path"])):
                        digest = (kind, out[kind])
                        if digest not in index:
                            index[digest] = count
                            append(disk, image, count)
                            count += 1
                        plan.append((key, kind, index[digest]))
                    for path in (out["raw"], out["unchecked_path"], out["checked_path"]):
                        os.unlink(path)
            disk.truncate(count * IMAGE_BYTES)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return count, plan


def parse_states_log(text):
    """{image index: (how, status, stdout, stderr)} from init's states.log."""
    out, current = {}, None
    for line in text.splitlines():
        m = re.match(r"@@S (\d+) (\S+) (\S+)$", line)
        if m:
            current = int(m.group(1))
            out[current] = [m.group(2), m.group(3), "", ""]
        elif current is not None and line.startswith("O "):
            out[current][2] += line[2:] + "\n"
        elif current is not None and line.startswith("E "):
            out[current][3] += line[2:] + "\n"
    return {k: tuple(v) for k, v in out.items()}


def next_boot(a, fs, states, old, new, work, ignored, keep=None):
    """Boots every crash state again, with and without a check. Returns
    (rows, problems)."""
    os.makedirs(work, exist_ok=True)
    disk = os.path.join(work, "states.img")
    began = time.monotonic()
    count, plan = prepare_images(fs, states, work, disk, ignored, keep)
    TIMES["images"] += round(time.monotonic() - began)
    run = board.RunSpec(a.tool, files={FACTORY_PATH: os.path.join(a.data, "machineinfo.ini")}, hd1="states",
                        disk=disk, modules=MODULES[fs],
                        boot_files={"board/dm_log_writes": a.dm_helper}, report=False,
                        config={"STATES": str(count), "STATE_SECTORS": str(IMAGE_BYTES // SECTOR),
                                "STATE_FS": fs})
    rep = board.Board(a.packages, a.sim, a.emulator).run(run, os.path.join(work, "board"),
                                                         max(a.timeout, 60 + 3 * count))
    TIMES["boot"] += round(rep.seconds)
    if rep.errors:
        raise board.BoardError("the next boot: " + "; ".join(rep.errors))
    if "states.log" not in rep.files:
        raise board.BoardError("the next boot brought back no states.log")
    runs = parse_states_log(rep.files["states.log"].decode(errors="replace"))

    def judge(job):
        key, path, index = job
        problems = []
        with open(disk, "rb") as f:
            f.seek(index * IMAGE_BYTES)
            data = f.read(IMAGE_BYTES)
        with tempfile.NamedTemporaryFile(dir=SCRATCH, suffix=".img", delete=False) as t:
            t.write(data)
            image = t.name
        try:
            how, status, out, err = runs.get(index, ("not run", "-", "", ""))
            if how != "mounted":
                problems.append(f"the image was {how} at the next boot")
            elif status != "0" or out != "open UART error\n":
                problems.append(f"the tool: status {status}, output {out!r}, errors {err!r}")
            content, names = read_config(fs, image)
            left = [n for n in names if n.startswith(TEMP_PREFIX) or n.startswith(COPY_PREFIX)]
            kind = kind_of(content, old, new)
            if kind not in ("old", "new"):
                problems.append(f"configuration {kind} after the boot")
            if left:
                problems.append(f"left beside it: {left}")
            if path == "checked":
                clean, text = fsck_clean(fs, image)
                if not clean:
                    problems.append("the file system does not check clean after the boot: "
                                    + " | ".join(text.splitlines()[-6:]))
            else:
                run_fsck(fs, image)
                after, _ = read_config(fs, image)
                if after != content:
                    problems.append(f"a check after the boot changed the configuration ({kind} -> "
                                    f"{kind_of(after, old, new)})")
            return {"state": key[:12], "path": path, "image": index, "config": kind, "stderr": err,
                    "problems": problems}
        finally:
            os.unlink(image)

    # One judgement per image; every state booted on it shares it.
    images = {}
    for key, path, index in plan:
        images.setdefault(index, (key, path, index))
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        judged = {r["image"]: r for r in pool.map(judge, images.values())}
    rows = [dict(judged[index], state=key[:12], path=path) for key, path, index in plan]
    problems = [f"image {r['image']} ({r['path']}, e.g. state {r['state']}): {p}"
                for r in judged.values() for p in r["problems"]]
    if not problems:
        os.unlink(disk)  # sparse, but large: kept only to look into a failure
    return rows, problems, count


def summary(rows):
    counts = collections.Counter((r["path"], r["config"]) for r in rows)
    said = collections.Counter(next((w for w in ("finished", "removed", "failed") if w in r["stderr"]), "other")
                               for r in rows if r["stderr"])
    failing = sum(1 for r in rows if r["problems"])
    return ("; ".join(f"{p} {k} {v}" for (p, k), v in sorted(counts.items()))
            + (f"; recovery lines: " + ", ".join(f"{k} {v}" for k, v in sorted(said.items())) if said else "")
            + f"; {failing} failing")


# --------------------------------------------------------------- cases

def read(path):
    with open(path, "rb") as f:
        return f.read()


def check_recording(a, name, fs, writer, out, files=None):
    """Records writer on fs and checks every crash state. Returns (problems,
    rows, states)."""
    old = read(os.path.join(a.data, "type16.xml"))
    new = read(os.path.join(a.data, "type16.rewritten.xml"))
    began = time.monotonic()
    base, final, entries, rep = record(a, fs, writer, out, files=files)
    recorded = time.monotonic()
    problems = []
    if writer == a.tool:
        stdout = rep.files.get("stdout", b"").decode(errors="replace")
        # What is checked here is the disk; the exact output of one query is
        # the board scenarios' matter. A query that the tool had to repeat (a
        # reply late on a busy host) still ends in the one version line.
        if not stdout.endswith("Clear UART buffer\nsend success\nversion = 103\n") or \
                stdout.count("version = ") != 1:
            return [f"the tool's output on the board: {stdout!r}"], [], None
    states = CrashStates(base, entries)
    enumerated = time.monotonic()
    if states.image(states.final) != read(final):
        return ["the disk rebuilt from the log differs from the disk the board left: "
                "the log was not read right or missed writes"], [], states
    # A state that holds a left temporary file after the check is kept for
    # ext4_next_run.
    keep = os.path.join(out, "states", "with-temp.img") if fs == "ext4" else None
    rows, problems, count = next_boot(a, fs, states, old, new, os.path.join(out, "next-boot"),
                                      journal_blocks(fs, final), keep)
    print(f"[{name}] {states.describe()}; {count} images booted")
    print(f"[{name}] seconds: recording {recorded - began:.0f}, crash states {enumerated - recorded:.0f}, "
          f"next boot and checks {time.monotonic() - enumerated:.0f} ({TIMES})")
    print(f"[{name}] {summary(rows)}")
    with open(os.path.join(out, "states.json"), "w") as f:
        json.dump({"epochs": states.per_epoch, "states": states.states, "rows": rows}, f, indent=1)
    return problems, rows, states


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=["ext4_tool", "vfat_tool", "ext4_unsafe", "vfat_unsafe", "ext4_next_run"])
    p.add_argument("--packages", required=True)
    # The recordings need the board's disks: the virt board only.
    p.add_argument("--machine", default="virt", choices=["virt"])
    p.add_argument("--tool", required=True)
    p.add_argument("--sim", required=True)
    p.add_argument("--emulator")
    p.add_argument("--dm-helper", required=True)
    p.add_argument("--unsafe-writer")
    p.add_argument("--unsafe-rename-writer")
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
    if name == "ext4_next_run":
        return next_run(a, out)
    shutil.rmtree(out, ignore_errors=True)
    fs = name.split("_")[0]
    if name.endswith("_tool"):
        problems, rows, _ = check_recording(a, name, fs, a.tool, out)
        kinds = {r["config"] for r in rows}
        if rows and not {"old", "new"} <= kinds:
            problems.append(f"the recording does not span the rewrite (states seen: {sorted(kinds)})")
        return verdict(name, problems)
    writer = a.unsafe_writer if name == "ext4_unsafe" else a.unsafe_rename_writer
    if not writer:
        return verdict(name, ["no unsafe writer given"])
    problems, rows, _ = check_recording(
        a, name, fs, writer, out, files={"/mnt/mtd/code/new.xml": os.path.join(a.data, "type16.rewritten.xml")})
    if not rows:
        return verdict(name, problems)
    lost = [p for p in problems if "configuration" in p]
    if not lost:
        return verdict(name, ["the unsafe writer was not caught: no crash state lost the file "
                              "(the power-cut check cannot see a lost file)"] + problems)
    print(f"caught the unsafe writer: {len(lost)} findings, e.g. {lost[0]}")
    return verdict(name, [])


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
    before = read_config("ext4", image + ".before")
    plan = board.RunSpec(a.tool, files={FACTORY_PATH: os.path.join(a.data, "machineinfo.ini")}, hd1="ext4",
                         disk=image, modules=MODULES["ext4"][:-1], sim_args=["--version", "103"])
    rep = board.Board(a.packages, a.sim, a.emulator).run(plan, os.path.join(out, "board"), a.timeout)
    problems = list(rep.errors)
    after = read_config("ext4", image)
    temps = [n for n in after[1] if n.startswith(TEMP_PREFIX)]
    new = read(os.path.join(a.data, "type16.rewritten.xml"))
    print(f"before the run: {sorted(before[1])}; after: {sorted(after[1])}")
    if temps:
        problems.append(f"the next run left the temporary file(s) of the cut run: {temps}")
    if after[0] != new:
        problems.append("the configuration is not the rewritten one after the next run")
    return verdict("ext4_next_run", problems)



def verdict(name, problems):
    if problems:
        for p in problems[:20]:
            print(f"FAIL [{name}]: {p}")
        if len(problems) > 20:
            print(f"FAIL [{name}]: ... {len(problems) - 20} more")
        return 1
    print(f"PASS [{name}]")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
