#!/usr/bin/env python3
"""Runs vusfx and its limit in turn (A B A B ...) and prints the ratio of
their wall times pair by pair, which holds when the machine's speed drifts
(a shared machine's does). The limits are those the speed work is judged by:
extraction against `tar -xf` of the same tree as an uncompressed tar (both
into a fresh, empty directory, made outside the timing), and -test against
libdeflate-gunzip decoding the same tree as one gzip stream.

  bench/pairs.py [VUSFX_BINARY]

Environment: BENCH_DIR (the corpora of bench/run.sh, default
/tmp/vusfx-bench), PAIRS (default 15), ONLY (a regular expression choosing
rows by name, e.g. 'extract'), TASKSET (e.g. 0 or 0,1: run both pinned),
VS (another vusfx binary: compare with its same run instead of the limit).
"""
import os, re, shutil, statistics, subprocess, sys, time

here = os.path.dirname(os.path.abspath(__file__))
vusfx = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "rel", "vusfx"))
B = os.environ.get("BENCH_DIR", "/tmp/vusfx-bench")
pairs = int(os.environ.get("PAIRS", "15"))
only = re.compile(os.environ.get("ONLY", "."))
pin = os.environ.get("TASKSET")
out = os.path.join(B, "pairs-out")


def fresh():
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)


def timed(argv, prepare=None):
    if prepare:
        prepare()
    if pin:
        argv = ["taskset", "-c", pin] + argv
    t = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - t


vs = os.environ.get("VS")


def ours(archive, *args, binary=vusfx):
    return ["bash", "-c", 'exec -a "$0" "$1" "${@:2}"', archive, binary, *args]


rows = []
for s in ("mixed", "small"):
    extract = ("-overwrite=all", "-directories", out + "/")
    rows.append((f"extract {s} / " + ("the other" if vs else "tar -xf"), ours(f"{B}/{s}.zip", *extract),
                 ours(f"{B}/{s}.zip", *extract, binary=vs) if vs else ["tar", "-xf", f"{B}/{s}.tar", "-C", out],
                 fresh))
    rows.append((f"test {s} / " + ("the other" if vs else "libdeflate-gunzip"), ours(f"{B}/{s}.zip", "-test"),
                 ours(f"{B}/{s}.zip", "-test", binary=vs) if vs else
                 ["bash", "-c", f"exec libdeflate-gunzip -c {B}/{s}.tar.gz > /dev/null"], None))

print(f"vusfx {vusfx}; {pairs} pairs after one warm-up each; pinned: {pin or 'no'}" + (f"; against {vs}" if vs else ""))
for name, a, b, prepare in rows:
    if not only.search(name):
        continue
    timed(a, prepare), timed(b, prepare)
    ta, tb = [], []
    for _ in range(pairs):
        ta.append(timed(a, prepare))
        tb.append(timed(b, prepare))
    ratios = sorted(x / y for x, y in zip(ta, tb))
    print(f"{name:34s} vusfx {statistics.median(ta):.3f} s  other {statistics.median(tb):.3f} s  "
          f"ratio median {statistics.median(ratios):.2f} (min {ratios[0]:.2f}, max {ratios[-1]:.2f})")
shutil.rmtree(out, ignore_errors=True)
