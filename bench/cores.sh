#!/usr/bin/env bash
# How -test and extraction scale with the cores they are given: each runs
# pinned with taskset to the first 1, 2, ... cores of the machine (1, 2, 4,
# 8 ... and all of them), on the mixed and the small-files corpora of
# bench/run.sh. Prints medians, the speed-up over one core, and the ratios
# the speed work is judged by: -test against libdeflate-gunzip decoding the
# same tree as one gzip stream, extraction against `tar -xf` of it as an
# uncompressed tar (both single-threaded, measured on one core).
#
#   bench/cores.sh [VUSFX_BINARY]
#
# Environment: BENCH_DIR (default /tmp/vusfx-bench), RUNS (default 5),
# WARMUP (default 1). VUSFX_THREADS is removed: the program chooses its
# helper threads from the cores it may use, as a user's run does.
# The binary should be a Release build, as for bench/run.sh.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
VUSFX=$(readlink -f "${1:-$here/../build/rel/vusfx}")
B=${BENCH_DIR:-/tmp/vusfx-bench}
RUNS=${RUNS:-5}
WARMUP=${WARMUP:-1}
unset VUSFX_THREADS
mkdir -p "$B"
[ -x "$VUSFX" ] || { echo "no vusfx binary at $VUSFX" >&2; exit 1; }
for t in hyperfine zip python3 libdeflate-gunzip gzip tar taskset nproc; do
  command -v $t >/dev/null || { echo "missing $t" >&2; exit 1; }
done

# shellcheck disable=SC2034  # read by corpora.sh: the mixed and small sets only
BENCH_CORPORA=trees
# shellcheck source=SCRIPTDIR/corpora.sh
. "$here/corpora.sh"

# Core counts: 1, 2, 4, ... below the machine's count, then all of them.
ncpu=$(nproc)
counts=()
for ((n = 1; n < ncpu; n *= 2)); do counts+=("$n"); done
counts+=("$ncpu")

results="$B/cores.tsv"
: > "$results"
out="$B/out-cores"
fresh="rm -rf $out && mkdir -p $out"

JSON_PREFIX=cores-
# shellcheck source=SCRIPTDIR/timing.sh
. "$here/timing.sh"

for set in mixed small; do
  bench "limit-$set-libdeflate" "" "taskset -c 0 bash -c 'libdeflate-gunzip -c $B/$set.tar.gz > /dev/null'"
  bench "limit-$set-tar" "$fresh" "taskset -c 0 tar -xf $B/$set.tar -C $out"
  for n in "${counts[@]}"; do
    cpus="0-$((n - 1))"
    bench "test-$set-$n" "" "taskset -c $cpus bash -c 'exec -a $B/$set.zip $VUSFX -test'"
    bench "extract-$set-$n" "$fresh" \
      "taskset -c $cpus bash -c 'exec -a $B/$set.zip $VUSFX -overwrite=all -directories $out/'"
  done
done

python3 - "$results" "${counts[@]}" <<'PY'
import sys
t = {}
for line in open(sys.argv[1]):
    k, v = line.split("\t")
    t[k] = float(v)
counts = sys.argv[2:]
for kind, limit in [("test", "libdeflate"), ("extract", "tar")]:
    for s in ["mixed", "small"]:
        lim = t.get(f"limit-{s}-{limit}")
        one = t.get(f"{kind}-{s}-1")
        print(f"\n{kind} {s}" + (f" ({limit} {lim:.3f} s on one core)" if lim else ""))
        print(f"| cores | vusfx | speed-up over 1 core | vs {limit} |")
        print("|---|---|---|---|")
        for n in counts:
            v = t.get(f"{kind}-{s}-{n}")
            if v is None:
                continue
            up = f"{one / v:.2f}x" if one else "-"
            ratio = f"{v / lim:.2f}x" if lim else "-"
            print(f"| {n} | {v:.3f} s | {up} | {ratio} |")
PY
