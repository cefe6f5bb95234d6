#!/usr/bin/env python3
"""Times `zuthvr -f LIST OUT` against `cat LIST > OUT` on lists of 1 MiB and
256 MiB in one folder, and reports the wall-time ratio and the peak memory
of both (from /usr/bin/time -v).

Targets: at 256 MiB zuthvr takes at most 3 times as long as cat, and its peak
memory is within 1 MiB of its peak at 1 MiB (the list is streamed, never
held). The exit status is 0 when both are met, 1 when one is missed, 2 when
something could not be run.

    bench/zuthvr/bench.py [--zuthvr PATH] [--dir DIR] [--runs N]

Without --zuthvr it uses build/release/tool/zuthvr, building it first with
the release preset when it is missing.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MIB = 1 << 20
SIZES = [("1 MiB", 1 * MIB), ("256 MiB", 256 * MIB)]
TIME = "/usr/bin/time"


def make_list(path, size, seed):
    """A list of API names of 10 to 30 characters, with a comment line or a
    note after a comma now and then, cut to exactly `size` bytes at a line
    end."""
    rng = random.Random(seed)
    stems = ["Qev", "Dos", "Win", "Kva", "Hvr", "Smp", "Zut"]
    verbs = ["Open", "Close", "Read", "Write", "Query", "Set", "Get", "Map", "Free", "Alloc"]
    nouns = ["Device", "Block", "Timer", "Queue", "Handle", "Segment", "Thread", "Event"]
    lines = []
    for i in range(20000):
        name = rng.choice(stems) + rng.choice(verbs) + rng.choice(nouns) + str(rng.randrange(100000))
        r = rng.random()
        if r < 0.02:
            lines.append("# section %d\n" % i)
        elif r < 0.05:
            lines.append(name + ",note\n")
        else:
            lines.append(name + "\n")
    chunk = "".join(lines).encode("ascii")
    with open(path, "wb") as f:
        left = size
        while left >= len(chunk):
            f.write(chunk)
            left -= len(chunk)
        # The rest: whole lines of the chunk, then one filler line that ends
        # exactly at `size`.
        part = chunk[: chunk.rfind(b"\n", 0, left) + 1]
        fill = left - len(part)
        f.write(part + (b"x" * (fill - 1) + b"\n" if fill > 0 else b""))


def timed(argv, stdout_path, fresh=None):
    """Runs argv under /usr/bin/time -v with standard output to stdout_path
    (zuthvr prints nothing on success); returns (wall seconds, peak resident
    KiB)."""
    report = stdout_path + ".time"
    if fresh and os.path.exists(fresh):
        os.remove(fresh)
    with open(stdout_path, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.run([TIME, "-v", "-o", report] + argv, stdout=out, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("bench: %s failed with status %d: %s" % (" ".join(argv), proc.returncode,
                                                         proc.stderr.decode(errors="replace").strip()))
    peak = None
    with open(report) as f:
        for line in f:
            if "Maximum resident set size" in line:
                peak = int(line.rsplit(":", 1)[1])
    os.remove(report)
    return wall, peak


def find_zuthvr(path):
    if path:
        return os.path.abspath(path)
    path = os.path.join(ROOT, "build", "release", "tool", "zuthvr")
    if not os.path.exists(path):
        print("bench: building the release preset", flush=True)
        subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "release", "--target", "zuthvr"], cwd=ROOT,
                       check=True, stdout=subprocess.DEVNULL)
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--zuthvr", help="the zuthvr binary (default: the release build)")
    ap.add_argument("--dir", help="folder for the lists and outputs (default: a new one under $TMPDIR)")
    ap.add_argument("--runs", type=int, default=5, help="timed runs of each command (default 5)")
    args = ap.parse_args()
    if not os.access(TIME, os.X_OK):
        sys.exit("bench: %s is missing (Debian package 'time'; scripts/setup installs it)" % TIME)
    zuthvr = find_zuthvr(args.zuthvr)
    if not os.access(zuthvr, os.X_OK):
        sys.exit("bench: %s is not an executable" % zuthvr)

    work = args.dir or tempfile.mkdtemp(prefix="zuthvr-bench-")
    os.makedirs(work, exist_ok=True)
    results = []
    try:
        for label, size in SIZES:
            lst = os.path.join(work, "apis-%d.txt" % size)
            out = os.path.join(work, "out-%d" % size)
            make_list(lst, size, seed=size)
            assert os.path.getsize(lst) == size
            # OUT is removed before every run, outside the timing, so that
            # neither command pays for emptying the other's 256 MiB (which
            # costs more than cat's whole copy here). exec leaves cat alone
            # in the process that is measured.
            cat_cmd = ["sh", "-c", 'exec cat "$1" > "$2"', "sh", lst, out]
            z_cmd = [zuthvr, "-f", lst, out]
            quiet = os.path.join(work, "stdout")
            # One warm-up run of each puts the list in the page cache.
            timed(cat_cmd, quiet, out)
            timed(z_cmd, quiet, out)
            cat_t, z_t, cat_m, z_m = [], [], [], []
            for _ in range(args.runs):
                t, m = timed(cat_cmd, quiet, out)
                cat_t.append(t)
                cat_m.append(m)
                t, m = timed(z_cmd, quiet, out)
                z_t.append(t)
                z_m.append(m)
            results.append((label, statistics.median(cat_t), statistics.median(z_t), max(cat_m), max(z_m)))
            for p in (lst, out, quiet):
                os.remove(p)
    finally:
        if not args.dir:
            shutil.rmtree(work, ignore_errors=True)

    print("zuthvr -f LIST OUT against cat LIST > OUT, median of %d runs, in %s" % (args.runs, work))
    print("%-8s %10s %10s %7s %14s %14s" % ("list", "cat s", "zuthvr s", "ratio", "cat peak KiB", "zuthvr peak KiB"))
    for label, ct, zt, cm, zm in results:
        print("%-8s %10.3f %10.3f %7.2f %14d %14d" % (label, ct, zt, zt / ct, cm, zm))
    ratio = results[-1][2] / results[-1][1]
    growth = results[-1][4] - results[0][4]
    ok_time = ratio <= 3.0
    ok_mem = growth <= 1024
    print("time:   %.2f x cat at 256 MiB (target at most 3): %s" % (ratio, "met" if ok_time else "MISSED"))
    print("memory: %+d KiB from 1 MiB to 256 MiB (target at most 1024): %s" % (growth, "met" if ok_mem else "MISSED"))
    return 0 if ok_time and ok_mem else 1


if __name__ == "__main__":
    sys.exit(main())
