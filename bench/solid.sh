#!/usr/bin/env bash
# mkvusfx --solid against the tarballs shell-header installers carry, on the
# corpora of bench/corpora.sh: payload sizes (the file less the stub), build
# times, extraction against `tar -xf` of the uncompressed tar, -test against
# the Deflate file's -test, on 1 and 2 threads, and peak memory.
#
#   bash bench/solid.sh [BUILD_DIR]      (default build/rel: its mkvusfx)
#
# Environment: BENCH_DIR (the corpora, default /tmp/vusfx-bench), CORPORA
# (default "mixed small"), PAIRS (alternating timed pairs, default 5), XZ=0
# skips the slow xz -9 reference.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/rel}" && pwd)
mk=$build/mkvusfx
B=${BENCH_DIR:-/tmp/vusfx-bench}
W=$B/solid
pairs=${PAIRS:-5}
mkdir -p "$W"

secs() { /usr/bin/time -f %e -o "$W/time" "$@" >/dev/null 2>&1; cat "$W/time"; }
peak() { /usr/bin/time -f %M -o "$W/time" "$@" >/dev/null 2>&1; cat "$W/time"; }
stub_of() { "$mk" --info "$1" | sed -n 's/^program in front: *[^,]*, \([0-9]*\) bytes$/\1/p'; }
payload() { echo $(($(stat -c %s "$1") - $(stub_of "$1"))); }
ratio() { python3 -c "print(f'{$1/$2:.3f}')"; }

# Wall time of `A` over `B`, pair by pair, each into a fresh, empty folder
# made and removed outside the timing; prints the median ratio.
alternate() {
  local a=$1 b=$2 r=()
  for _ in $(seq "$pairs"); do
    rm -rf "$W/out" && mkdir "$W/out"
    local ta; ta=$(cd "$W/out" && secs bash -c "$a")
    rm -rf "$W/out" && mkdir "$W/out"
    local tb; tb=$(cd "$W/out" && secs bash -c "$b")
    r+=("$(ratio "$ta" "$tb")")
  done
  rm -rf "$W/out"
  printf '%s\n' "${r[@]}" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)], "(" v[1] "-" v[NR] ")"}'
}

for c in ${CORPORA:-mixed small}; do
  tree=$B/$c
  [ -d "$tree" ] || { echo "no $tree: run bench/corpora.sh first" >&2; exit 1; }
  [ -f "$B/$c.tar" ] || tar -cf "$B/$c.tar" -C "$tree" .
  echo "== $c: $(find "$tree" -type f | wc -l) files, $(du -sb "$tree" | cut -f1) bytes"
  t_solid=$(secs "$mk" --solid -o "$W/$c.solid" "$tree")
  t_deflate=$(secs "$mk" -o "$W/$c.deflate" "$tree")
  t_zst=$(secs bash -c "tar -cf - -C '$tree' . | zstd -q -19 --long=27 -T0 > '$W/$c.tar.zst'")
  p_solid=$(payload "$W/$c.solid")
  p_deflate=$(payload "$W/$c.deflate")
  p_zst=$(stat -c %s "$W/$c.tar.zst")
  echo "payload: solid $p_solid, deflate $p_deflate, tar.zst (-19 --long=27) $p_zst"
  echo "solid / tar.zst $(ratio "$p_solid" "$p_zst"), solid / deflate $(ratio "$p_solid" "$p_deflate")"
  if [ "${XZ:-1}" != 0 ]; then
    t_xz=$(secs bash -c "tar -cf - -C '$tree' . | xz -9 -T0 > '$W/$c.tar.xz'")
    p_xz=$(stat -c %s "$W/$c.tar.xz")
    echo "tar.xz (-9 -T0) $p_xz; solid / tar.xz $(ratio "$p_solid" "$p_xz")"
    echo "build: solid ${t_solid}s, xz ${t_xz}s: solid / xz $(ratio "$t_solid" "$t_xz")"
  fi
  echo "build: solid ${t_solid}s, deflate ${t_deflate}s, tar | zstd -19 --long=27 -T0 ${t_zst}s"
  for threads in 2 1; do
    export VUSFX_THREADS=$threads
    echo "threads $threads: extract solid / tar -xf $(alternate "'$W/$c.solid' -directories -silent" "tar -xf '$B/$c.tar'")"
    echo "threads $threads: -test solid / -test deflate $(alternate "'$W/$c.solid' -test -silent" "'$W/$c.deflate' -test -silent")"
  done
  export VUSFX_THREADS=2
  rm -rf "$W/out" && mkdir "$W/out"
  echo "peak KiB (2 threads): extract $(cd "$W/out" && peak "$W/$c.solid" -directories -silent), -test $(peak "$W/$c.solid" -test -silent)"
  rm -rf "$W/out"
  unset VUSFX_THREADS
done
