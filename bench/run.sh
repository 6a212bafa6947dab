#!/usr/bin/env bash
# Builds benchmark corpora from files on this machine and times vusfx's test
# and extraction against peer programs and against the limits: GNU tar
# writing the same tree from an uncompressed tar, libdeflate-gunzip decoding
# it as one gzip stream.  Prints medians and ratios.
#
#   bench/run.sh [VUSFX_BINARY]
#
# Environment: BENCH_DIR (corpora and scratch, default /tmp/vusfx-bench),
# RUNS (timed runs per command, default 5), WARMUP (default 1), ONLY (a
# regular expression choosing benchmarks by name, e.g. 'test-mixed|small').
# The binary should be a Release build (-O2, no sanitizers):
#   cmake -S . -B build/rel -DCMAKE_BUILD_TYPE=Release -DVUSFX_TESTS=OFF
#   cmake --build build/rel --target vusfx
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
VUSFX=$(readlink -f "${1:-$here/../build/rel/vusfx}")
B=${BENCH_DIR:-/tmp/vusfx-bench}
RUNS=${RUNS:-5}
WARMUP=${WARMUP:-1}
ONLY=${ONLY:-.}
mkdir -p "$B"
[ -x "$VUSFX" ] || { echo "no vusfx binary at $VUSFX" >&2; exit 1; }
for t in hyperfine zip unzip 7zz bsdtar python3 libdeflate-gunzip gzip tar; do
  command -v $t >/dev/null || { echo "missing $t" >&2; exit 1; }
done

# ---------------------------------------------------------------- corpora
# shellcheck source=SCRIPTDIR/corpora.sh
. "$here/corpora.sh"

# ---------------------------------------------------------------- timing
results="$B/results.tsv"
[ -n "${KEEP:-}" ] || : > "$results"  # KEEP=1 adds to the previous results

# shellcheck source=SCRIPTDIR/timing.sh
. "$here/timing.sh"

out="$B/out"
fresh="rm -rf $out && mkdir -p $out"
ours() {  # ours ARCHIVE ARGS...
  local a=$1
  shift
  printf "bash -c 'exec -a %s %s %s'" "$a" "$VUSFX" "$*"
}

for set in mixed mixed64 small stored; do
  a="$B/$set.zip"
  bench "test-$set-vusfx" "" "$(ours "$a" -test)"
  bench "test-$set-unzip" "" "unzip -tq $a"
  bench "test-$set-7zz" "" "7zz t -bd -bso0 $a"
  if [ "$set" != mixed64 ]; then  # neither reads Deflate64
    bench "test-$set-bsdtar" "" "bash -c 'bsdtar -xOf $a > /dev/null'"
    bench "test-$set-python" "" "python3 -m zipfile -t $a"
  fi
  if [ "$set" != mixed64 ]; then
    bench "extract-$set-vusfx" "$fresh" "$(ours "$a" -overwrite=all -directories "$out/")"
    bench "extract-$set-unzip" "$fresh" "unzip -qo $a -d $out"
    bench "extract-$set-7zz" "$fresh" "7zz x -bd -bso0 -y -o$out $a"
    bench "extract-$set-bsdtar" "$fresh" "bsdtar -xf $a -C $out"
    bench "extract-$set-python" "$fresh" "python3 -m zipfile -e $a $out"
  fi
done
for set in mixed small; do
  bench "limit-$set-libdeflate" "" "bash -c 'libdeflate-gunzip -c $B/$set.tar.gz > /dev/null'"
  bench "limit-$set-tar" "$fresh" "tar -xf $B/$set.tar -C $out"
done
bench "limit-stored-libdeflate" "" "bash -c 'libdeflate-gunzip -c $B/stored.gz > /dev/null'"

# Peak memory (kB) of one run each.
mem() {
  [[ "mem-$1" =~ $ONLY ]] || return 0
  /usr/bin/time -f "%M" -o "$B/mem.txt" bash -c "$2" >/dev/null 2>&1 || true
  printf 'mem-%s\t%s\n' "$1" "$(tail -n 1 "$B/mem.txt")" >> "$results"
}
if [ -x /usr/bin/time ]; then
  mem test-mixed-vusfx "exec -a $B/mixed.zip $VUSFX -test"
  mem test-mixed-unzip "unzip -tq $B/mixed.zip"
  mem extract-mixed-vusfx "$fresh && exec -a $B/mixed.zip $VUSFX -overwrite=all -directories $out/"
  mem extract-mixed-unzip "$fresh && unzip -qo $B/mixed.zip -d $out"
fi

# ---------------------------------------------------------------- report
python3 - "$results" <<'PY'
import sys
t = {}
for line in open(sys.argv[1]):
    k, v = line.split("\t")
    t[k] = float(v)
def row(kind, set_, peers, limit=None):
    ours = t.get(f"{kind}-{set_}-vusfx")
    if ours is None:
        return
    vals = {p: t[f"{kind}-{set_}-{p}"] for p in peers if f"{kind}-{set_}-{p}" in t}
    best = min(vals, key=vals.get) if vals else None
    s = f"| {kind} {set_} | {ours:.3f} s | " + ", ".join(f"{p} {v:.3f}" for p, v in sorted(vals.items(), key=lambda x: x[1]))
    s += f" | {ours / vals[best]:.2f}x {best}" if best else " | -"
    if limit and limit in t:
        s += f" | {ours / t[limit]:.2f}x {limit.split('-')[-1]} ({t[limit]:.3f} s)"
    else:
        s += " | -"
    print(s + " |")
peers = ["unzip", "7zz", "bsdtar", "python"]
print("| benchmark | vusfx | peers (median s) | vs fastest peer | vs limit |")
print("|---|---|---|---|---|")
row("test", "mixed", peers, "limit-mixed-libdeflate")
row("test", "mixed64", peers)
row("test", "mixed64", ["7zz"])
row("test", "small", peers, "limit-small-libdeflate")
row("test", "stored", peers, "limit-stored-libdeflate")
for s in ["mixed", "small", "stored"]:
    row("extract", s, peers, f"limit-{s}-tar")
# The limits: extraction against tar -xf of the same tree (target at most
# 1.25x), the test against libdeflate-gunzip of it as one gzip stream (target
# at most 0.7x on 2 cores).
for kind, limit, target in [("extract", "tar", 1.25), ("test", "libdeflate", 0.7)]:
    for s in ["mixed", "small"]:
        ours, lim = t.get(f"{kind}-{s}-vusfx"), t.get(f"limit-{s}-{limit}")
        if ours is not None and lim:
            print(f"| {kind} {s} vs limit | {ours:.3f} s | {limit} {lim:.3f} | {ours / lim:.2f}x {limit} | target {target}x |")
for k in ["test-mixed", "extract-mixed"]:
    if f"mem-{k}-vusfx" in t and f"mem-{k}-unzip" in t:
        a, b = t[f"mem-{k}-vusfx"], t[f"mem-{k}-unzip"]
        print(f"| peak memory {k} | {a:.0f} kB | unzip {b:.0f} kB | {a / b:.2f}x unzip | |")
PY
