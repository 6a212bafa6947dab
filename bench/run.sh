#!/usr/bin/env bash
# Builds benchmark corpora from files on this machine and times vusfx's test
# and extraction against peer programs.  Prints medians and ratios.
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
for t in hyperfine zip unzip 7zz bsdtar python3 libdeflate-gunzip gzip; do
  command -v $t >/dev/null || { echo "missing $t" >&2; exit 1; }
done

# ---------------------------------------------------------------- corpora
# Files from /usr in a fixed order until the size is reached.
pick() {  # pick MAXBYTES MAXFILESIZE DIR... -> list on stdout
  local max=$1 maxfile=$2
  shift 2
  { find "$@" -xdev -type f -size -"${maxfile}"c -readable -printf '%p\t%s\n' 2>/dev/null || true; } |
    LC_ALL=C sort | awk -F'\t' -v max="$max" '{ if (total + $2 > max) exit; total += $2; print $1 }' || true
}

copy_tree() {  # copy_tree LISTFILE DEST
  rm -rf "$2"
  mkdir -p "$2"
  tar -cf - -T "$1" 2>/dev/null | tar -xf - -C "$2"
}

if [ ! -f "$B/mixed.zip" ]; then
  echo "building the mixed tree (~200 MB) ..." >&2
  # A quarter each: headers, shared data and documentation, programs, Python.
  for d in /usr/include /usr/share /usr/bin "$(ls -d /usr/lib/python3* | head -n 1)"; do
    pick $((50 * 1024 * 1024)) 20000000 "$d"
  done > "$B/mixed.list"
  copy_tree "$B/mixed.list" "$B/mixed"
  (cd "$B/mixed" && zip -q -6 -r "$B/mixed.zip" .)
fi
if [ ! -f "$B/mixed.tar.gz" ]; then
  (cd "$B/mixed" && tar -cf - . | gzip -6 > "$B/mixed.tar.gz")
fi
if [ ! -f "$B/mixed64.zip" ]; then
  echo "building the Deflate64 archive ..." >&2
  (cd "$B/mixed" && 7zz a -bd -bso0 -tzip -mm=Deflate64 "$B/mixed64.zip" . >/dev/null)
fi
if [ ! -f "$B/small.zip" ]; then
  echo "building 20,000 small files ..." >&2
  { pick $((400 * 1024 * 1024)) 16384 /usr/include /usr/share /usr/lib || true; } | head -n 20000 > "$B/small.list"
  copy_tree "$B/small.list" "$B/small"
  (cd "$B/small" && zip -q -6 -r "$B/small.zip" .)
fi
if [ ! -f "$B/stored.zip" ]; then
  echo "building one ~200 MB text file, stored ..." >&2
  mkdir -p "$B/text"
  : > "$B/text/big.txt"
  while [ "$(stat -c %s "$B/text/big.txt")" -lt $((200 * 1024 * 1024)) ]; do
    find /usr/include /usr/share/doc /usr/share/perl* -type f \( -name '*.h' -o -name '*.txt' -o -name '*.pm' -o -name 'README*' \) \
      -size -1000000c 2>/dev/null | LC_ALL=C sort | head -n 40000 | xargs -d '\n' cat >> "$B/text/big.txt" 2>/dev/null || true
  done
  truncate -s $((200 * 1024 * 1024)) "$B/text/big.txt"
  (cd "$B/text" && zip -q -0 "$B/stored.zip" big.txt)
  gzip -1 -c "$B/text/big.txt" > "$B/stored.gz"
fi

# ---------------------------------------------------------------- timing
results="$B/results.tsv"
[ -n "${KEEP:-}" ] || : > "$results"  # KEEP=1 adds to the previous results

bench() {  # bench NAME PREPARE COMMAND
  local name=$1 prepare=$2 cmd=$3
  [[ $name =~ $ONLY ]] || return 0
  local json="$B/$name.json"
  hyperfine -N --style none --warmup "$WARMUP" --runs "$RUNS" ${prepare:+--prepare "$prepare"} \
    --export-json "$json" "$cmd" >/dev/null 2>&1 ||
    hyperfine --style none --warmup "$WARMUP" --runs "$RUNS" ${prepare:+--prepare "$prepare"} \
      --export-json "$json" "$cmd" >/dev/null 2>&1 || { echo "$name failed" >&2; return 0; }
  python3 - "$json" "$name" >> "$results" <<'PY'
import json, statistics, sys
r = json.load(open(sys.argv[1]))["results"][0]
print(f"{sys.argv[2]}\t{statistics.median(r['times']):.4f}")
PY
  tail -n 1 "$results" >&2
}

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
bench "limit-mixed-libdeflate" "" "bash -c 'libdeflate-gunzip -c $B/mixed.tar.gz > /dev/null'"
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
    if best:
        s += f" | {ours / vals[best]:.2f}x {best}"
    if limit and limit in t:
        s += f" | {ours / t[limit]:.2f}x libdeflate ({t[limit]:.3f} s)"
    print(s + " |")
peers = ["unzip", "7zz", "bsdtar", "python"]
print("| benchmark | vusfx | peers (median s) | vs fastest peer | vs limit |")
print("|---|---|---|---|---|")
row("test", "mixed", peers, "limit-mixed-libdeflate")
row("test", "mixed64", peers)
row("test", "mixed64", ["7zz"])
row("test", "small", peers)
row("test", "stored", peers, "limit-stored-libdeflate")
for s in ["mixed", "small", "stored"]:
    row("extract", s, peers)
for k in ["test-mixed", "extract-mixed"]:
    if f"mem-{k}-vusfx" in t and f"mem-{k}-unzip" in t:
        a, b = t[f"mem-{k}-vusfx"], t[f"mem-{k}-unzip"]
        print(f"| peak memory {k} | {a:.0f} kB | unzip {b:.0f} kB | {a / b:.2f}x unzip | |")
PY
