#!/usr/bin/env python3
"""One end-to-end scenario of the shipped ARM binary on the emulated board.

    scenario.py NAME --packages DIR --tool BIN --sim SIM [--emulator EMU]
                --e2e-driver tests/e2e/e2e_driver.sh --data tests/e2e/data
                [--out DIR]

The camera's files, the sensor's behaviour and every expectation come from
the end-to-end driver (`e2e_driver.sh --print-scenario NAME`), so that a
scenario means the same on a pty and on the board; the board runs the binary
as shipped (no line-status shim: the board's UART has the register). Board
scenarios of their own (BOARD_ONLY below) start from an end-to-end one.

Beyond the end-to-end checks, the board reads the line back after the run
(`stty -a` in the guest): the tool must leave it at 115200 baud, 8 data bits,
no parity, one stop bit, raw (STTY_EXPECTED) - from a line on which every one
of those settings started wrong (board.TTY_PRESET).

    scenario.py NAME --machine raspi0 ...   the same on another board

Exit: 0 pass, 1 fail.
"""

import argparse
import base64
import os
import re
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board  # noqa: E402

FACTORY_PATH = "/mnt/mtd/code/factory_setting/machineinfo.ini"
CONFIG_DIR = "/hd1/moduleConfig"
CONFIG_PATH = CONFIG_DIR + "/moduleConfig.xml"
# A configuration kept elsewhere and reached through a symbolic link: the
# rewrite must land in the file linked to and keep the link.
LINKED_TARGET = "/hd1/store/moduleConfig.xml"

# name: (end-to-end scenario it starts from, changes)
BOARD_ONLY = {
    "symlinked_config": ("version_103", {"LINK": LINKED_TARGET}),
    # The rewrite with the board's clock past January 2038: the probe
    # (clock_probe.cpp), built like the tool, then reads the clock, the
    # rewritten file's time stamp and the Logger's stamp.
    "clock_2040": ("version_103", {"CLOCK": "2040-01-01"}),
    # The boot script bounds the run: `timeout 10 sensor_check` (busybox's
    # timeout, which ends it with SIGTERM) against a sensor that never
    # answers. The tool is ended at the bound, still asking, with the lines
    # printed so far in its log, the line set up and the configuration
    # untouched; the boot goes on.
    "bounded_at_boot": ("silent_sensor", {"RUN": "bounded", "BOUND": "10"}),
}
# Where bounded_at_boot puts the binary; a script at the tool's usual path
# runs it under `timeout`.
BOUNDED_TOOL = "/mnt/mtd/code/sensor_check.bin"
CLOCK_YEAR = "2040"
# Two boots: the first runs scenario A; the second boots with /hd1 as the
# first left it and the sensor unchanged, and must end as scenario B does
# (for the rewrite: the file now reads type 24, nothing is sent, nothing
# changes - the camera is not rewritten on every boot).
TWO_BOOTS = {
    "second_boot_after_rewrite": ("version_103", "type_not_16"),
}

# What `stty -a` must show after the tool's set-up: 115200 8N1, raw, every
# input translation off (the set-up clears the whole input mode), no output
# processing, no canonical mode, echo or signals, no flow control; min 0 and
# time 30 are checked apart. The line starts with each of them wrong
# (board.TTY_PRESET). Not checked: parodd, which the set-up leaves as it was
# and which means nothing with parity off; the local modes it does not set
# (iexten, echok, ...).
STTY_EXPECTED = ["cs8", "-parenb", "-cstopb", "cread", "clocal", "hupcl", "-crtscts",
                 "-ignbrk", "-brkint", "-ignpar", "-parmrk", "-inpck", "-istrip", "-inlcr", "-igncr",
                 "-icrnl", "-ixon", "-ixoff", "-iuclc", "-ixany", "-imaxbel", "-iutf8",
                 "-opost", "-olcuc", "-ocrnl", "-onlcr", "-onocr", "-onlret",
                 "-isig", "-icanon", "-echo", "-echoe"]


def e2e_settings(driver, name):
    r = subprocess.run(["bash", driver, "--print-scenario", name], capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit(f"no scenario {name}: {r.stderr.strip()}")
    out = {}
    for line in r.stdout.splitlines():
        key, _, value = line.partition("\t")
        out[key] = base64.b64decode(value).decode()
    out["SIM_ARGS"] = out["SIM_ARGS"].split("\0") if out.get("SIM_ARGS") else []
    return out


def settings(driver, name):
    if name in BOARD_ONLY:
        base, changes = BOARD_ONLY[name]
        s = e2e_settings(driver, base)
        s.update(changes)
        return s
    s = e2e_settings(driver, name)
    if s["SERIAL"] != "yes":
        raise SystemExit(f"scenario {name} has no serial line ({s['SERIAL']}); the board always has one")
    return s


def check_stty(text):
    problems = []
    if not re.search(r"\bspeed 115200 baud", text):
        problems.append("speed is not 115200")
    words = set(re.split(r"[\s;]+", text))
    for flag in STTY_EXPECTED:
        if flag not in words:
            problems.append(f"{flag} missing")
    if not re.search(r"\bmin = 0;", text) or not re.search(r"\btime = 30;", text):
        problems.append("min/time are not 0/30")
    return problems


def check_probe(text):
    """The probe's report read back on a board whose clock was set to
    CLOCK_YEAR: the clock, the file's time stamp and the Logger's line."""
    problems = []
    lines = dict(line.split(" ", 1) for line in text.splitlines() if " " in line)
    for key, what in (("clock", "the clock (currentTimeString)"), ("mtime", "the configuration's mtime"),
                      ("log", "the Logger's time stamp")):
        value = lines.get(key)
        if value is None or not value.startswith(CLOCK_YEAR + "-"):
            problems.append(f"{what} does not read {CLOCK_YEAR}: {key} {value!r} "
                            f"({lines.get('time_t', '?')!r} bytes of time_t)")
    if "log" in lines and not lines["log"].endswith(",[probe] after the tool"):
        problems.append(f"the Logger's line is not the one written: {lines['log']!r}")
    return problems


def sent_bytes(sim_log, mach):
    """Bytes the simulator received, less those the machine's UART puts on
    the line itself. raspi0: qemu's mini UART writes the divisor's low byte
    at each change of speed (0x58 at 9600, 0xb2 at 115200); the line preset
    and the tool's 115200 cause them, so "nothing sent" there means nothing
    but those (a tool that sent a lone 0x58 or 0xb2 would pass on raspi0,
    not on virt)."""
    out = []
    for line in re.findall(r"^rx (.*)$", sim_log, re.M):
        out += [int(x, 16) for x in line.split() if re.fullmatch(r"[0-9a-fA-F]{2}", x)]
    return [b for b in out if b not in mach.baud_artefacts]


def run_boot(a, mach, name, s, config, out):
    """One boot of scenario settings `s` with `config` (bytes) as the
    configuration; returns (problems, report, bytes of /hd1's configuration
    or None)."""
    shutil.rmtree(out, ignore_errors=True)
    files, links = {}, {}
    if s["FACTORY"]:
        files[FACTORY_PATH] = os.path.join(a.data, s["FACTORY"])
    if s.get("LINK"):
        files[s["LINK"]] = config
        links[CONFIG_PATH] = s["LINK"]
    else:
        files[CONFIG_PATH] = config
    silent = s["RUN"] == "silent"
    exp_queries = int(s["EXP_QUERIES"] or 0)
    sim_args = list(s["SIM_ARGS"])
    plan = board.RunSpec(a.tool, files=files, links=links,
                         hd1="tmpfs" if s["SMALL_FS"] else "ramfs", hd1_size=s["SMALL_FS"],
                         sim_args=sim_args + ["--leftover-delay-ms", "1000"],
                         stop_after_queries=exp_queries if silent else 0)
    if s.get("CLOCK"):
        if not a.set_clock or not a.clock_probe:
            raise SystemExit(f"scenario {name} needs --set-clock and --clock-probe")
        plan.rtc = s["CLOCK"]
        plan.boot_files["board/set_clock"] = a.set_clock
        plan.probe = (a.clock_probe, [s.get("LINK") or CONFIG_PATH, "/tmp/probe.log"])
    if s.get("BOUND"):
        os.makedirs(out, exist_ok=True)
        wrapper = os.path.join(out, "sensor_check.sh")
        with open(wrapper, "w") as f:
            f.write(f"#!/bin/sh\nexec timeout {s['BOUND']} {BOUNDED_TOOL}\n")
        os.chmod(wrapper, 0o755)
        plan.files[BOUNDED_TOOL] = a.tool
        plan.tool = wrapper
    if any(arg == "--leftover" for arg in sim_args):
        # Nothing on a socket shows the tool's set-up: the simulator puts the
        # bytes on the line a second after the board says the tool started,
        # inside the tool's 3 s drain.
        plan.on_start = lambda b, _t: b.signal_sim()

    try:
        rep = board.Board(a.packages, a.sim, a.emulator, mach).run(plan, out, a.timeout)
    except board.BoardError as e:
        return [f"board: {e}"], None, None

    problems = list(rep.errors)

    def problem(text):
        problems.append(text)

    def differs(what, expected, actual):
        problem(f"{what} differs\n  expected: {expected!r}\n  actual:   {actual!r}")

    stdout = rep.files.get("stdout", b"").decode("latin-1")
    stderr = rep.files.get("stderr", b"").decode("latin-1")
    queries = len(re.findall(r"^query [0-9]+:", rep.sim_log, re.M))
    if silent:
        if rep.how != "stopped":
            problem(f"the tool ended on its own against a silent sensor ({rep.how}, status {rep.status})")
        if queries < exp_queries:
            problem(f"expected {exp_queries} queries on the line, saw {queries}")
    elif s.get("BOUND"):
        # Ended by the bound (SIGTERM, status 143), neither by the host nor by
        # the board's own limit, once its time was up and not before.
        bound = float(s["BOUND"])
        if rep.how != "exit" or rep.status != 128 + signal.SIGTERM:
            problem(f"the tool was not ended by the bound's SIGTERM ({rep.how}, status {rep.status})")
        if rep.start is not None and rep.end is not None and not bound <= rep.end - rep.start <= bound + 5:
            problem(f"the run took {rep.end - rep.start:.2f} s, the bound is {bound:.0f} s")
        if queries < 1:
            problem("the sensor was never asked")
        if not stdout.startswith("Clear UART buffer\nsend success\n") or not stdout.endswith("\n"):
            problem("standard output does not hold the attempts printed before the bound")
        if stderr:
            differs("standard error", "", stderr)
    else:
        if rep.how != "exit":
            problem(f"the tool did not end by itself ({rep.how})")
        if rep.status != 0:
            problem(f"exit status {rep.status}, expected 0")
        if stdout != s["EXP_STDOUT"]:
            differs("standard output", s["EXP_STDOUT"], stdout)
        if stderr != s["EXP_STDERR"]:
            differs("standard error", s["EXP_STDERR"], stderr)
        if queries != exp_queries:
            problem(f"sensor received {queries} queries, expected {exp_queries}")
        if exp_queries == 0 and sent_bytes(rep.sim_log, mach):
            problem("bytes were sent on the line: " + " | ".join(re.findall(r"^rx .*", rep.sim_log, re.M)[:3]))
        if s["EXP_SIM_LOG"] and not re.search(s["EXP_SIM_LOG"], rep.sim_log, re.M):
            problem(f"simulator log lacks {s['EXP_SIM_LOG']}")
        if rep.start is not None and rep.end is not None:
            secs = rep.end - rep.start
            lo, hi = float(s["MIN_SECS"]), float(s["MAX_SECS"])
            if not lo <= secs <= hi:
                problem(f"the run took {secs:.2f} s, expected {lo} to {hi} s")

    expected = config
    if s["EXP_CONFIG"] != "unchanged":
        with open(os.path.join(a.data, s["EXP_CONFIG"]), "rb") as f:
            expected = f.read()
    hd1 = rep.hd1()
    stored = s.get("LINK") or CONFIG_PATH
    got = hd1.get(stored)
    left_config = None
    if got is None or got[0] != "file":
        problem(f"{stored} is no longer a file: {got!r}")
    else:
        left_config = got[1]
        if got[1] != expected:
            differs(f"{stored} ({'unchanged' if expected == config else s['EXP_CONFIG']})",
                    expected.decode("latin-1"), got[1].decode("latin-1"))
    if s.get("LINK") and hd1.get(CONFIG_PATH) != ("link", s["LINK"]):
        problem(f"{CONFIG_PATH} is no longer the link to {s['LINK']}: {hd1.get(CONFIG_PATH)!r}")
    # Nothing else beside the configuration (and the file it links to): no
    # temporary file left by the rewrite.
    for d in {CONFIG_DIR, os.path.dirname(stored)}:
        left = sorted(p for p in hd1 if os.path.dirname(p) == d)
        want = sorted({x for x in (CONFIG_PATH, stored) if os.path.dirname(x) == d})
        if left != want:
            problem(f"{d} holds {left}, expected {want}")

    # The line started dirty in every setting the set-up makes (TTY_PRESET);
    # each must read back as the set-up leaves it. raspi0: qemu's mini UART
    # keeps neither parity nor a second stop bit, so the line cannot start
    # with them there and -parenb/-cstopb hold whatever the tool does; the
    # virt board's 16550 checks them.
    if "stty" not in rep.files:
        problem("no stty report of /dev/ttyS0")
    else:
        for p_ in check_stty(rep.files["stty"].decode(errors="replace")):
            problem(f"/dev/ttyS0 after the run: {p_}")

    if plan.probe:
        if "probe.out" not in rep.files:
            problem("the probe did not report")
        else:
            problems += check_probe(rep.files["probe.out"].decode(errors="replace"))

    if problems:
        for p_ in problems:
            print(f"FAIL [{name}]: {p_}")
        print(f"--- board output in {out} (console.log, sim.log, dmesg, ...)")
        print("--- stdout:\n" + stdout[:2000])
        print("--- stderr:\n" + stderr[:2000])
        if plan.probe:
            print("--- probe:\n" + rep.files.get("probe.out", b"").decode(errors="replace")
                  + rep.files.get("probe.err", b"").decode(errors="replace"))
        print("--- console (last 30 lines):\n" + "\n".join(rep.console.splitlines()[-30:]))
    else:
        print(f"PASS [{name}] ({rep.seconds:.1f} s, tool {rep.end - rep.start:.1f} s)")
    return problems, rep, left_config


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("name")
    p.add_argument("--machine", default="virt", choices=sorted(board.MACHINES))
    p.add_argument("--packages", required=True)
    p.add_argument("--tool", required=True)
    p.add_argument("--sim", required=True)
    p.add_argument("--emulator")
    p.add_argument("--e2e-driver", required=True)
    p.add_argument("--data", required=True)
    p.add_argument("--set-clock", help="set_clock helper (scenarios with their own clock)")
    p.add_argument("--clock-probe", help="clock_probe program (scenarios with their own clock)")
    p.add_argument("--out")
    p.add_argument("--timeout", type=int, default=300)
    a = p.parse_args(argv)
    mach = board.MACHINES[a.machine]
    name = a.name
    out = a.out or os.path.join(os.getcwd(), "board-runs", name)
    shutil.rmtree(out, ignore_errors=True)

    if name not in TWO_BOOTS:
        boots = [(name, settings(a.e2e_driver, name))]
    else:
        first, second = TWO_BOOTS[name]
        s1 = settings(a.e2e_driver, first)
        s2 = settings(a.e2e_driver, second)
        s2["SIM_ARGS"] = s1["SIM_ARGS"]  # the same sensor on both boots
        boots = [(f"{name}/{first}", s1), (f"{name}/{second}", s2)]
    config = None
    with open(os.path.join(a.data, boots[0][1]["CONFIG"]), "rb") as f:
        config = f.read()
    for i, (label, s) in enumerate(boots):
        where = out if len(boots) == 1 else os.path.join(out, f"boot{i + 1}")
        problems, _rep, left = run_boot(a, mach, label, s, config, where)
        if problems:
            return 1
        config = left
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
