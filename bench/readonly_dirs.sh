#!/usr/bin/env bash
# Extraction of archives that hold nothing but directories, read-only (0555)
# and writable (0755), at several counts: the time must grow linearly with
# the count. Prints one line per run: count, mode, program, seconds (median).
#
#   bench/readonly_dirs.sh VUSFX_BINARY [COUNT...]
#
# Environment: BENCH_DIR (default /tmp/vusfx-bench), RUNS (default 3).
set -euo pipefail
vusfx=$(readlink -f "${1:?usage: $0 VUSFX_BINARY [COUNT...]}")
shift
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 50000 100000 200000)
B=${BENCH_DIR:-/tmp/vusfx-bench}/dirs
RUNS=${RUNS:-3}
mkdir -p "$B"

# Two levels (d00000/e00000/), as a software tree has them; every directory
# has the mode given.
make_zip() {  # make_zip COUNT MODE FILE
  python3 - "$1" "$2" "$3" <<'PY'
import sys, zipfile
n, mode, path = int(sys.argv[1]), int(sys.argv[2], 8), sys.argv[3]
with zipfile.ZipFile(path, "w") as z:
    for i in range(n // 2):
        for name in (f"d{i:06d}/", f"d{i:06d}/e/"):
            info = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = ((0o040000 | mode) << 16) | 0x10
            z.writestr(info, b"")
PY
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

time_one() {  # time_one COMMAND...  (in a fresh $B/out)
  local i t
  for ((i = 0; i < RUNS; i++)); do
    chmod -R u+w "$B/out" 2>/dev/null || true
    rm -rf "$B/out" && mkdir "$B/out"
    /usr/bin/time -f %e -o "$B/time" "$@" >/dev/null 2>&1 || true
    tail -n 1 "$B/time"
  done | median
}

for n in "${counts[@]}"; do
  for mode in 555 755; do
    zip="$B/dirs-$n-$mode.zip"
    [ -f "$zip" ] || make_zip "$n" "$mode" "$zip"
    printf '%s\t%s\tvusfx\t%s\n' "$n" "$mode" \
      "$(time_one bash -c "cd $B/out && exec -a $zip $vusfx -directories -overwrite=all")"
    printf '%s\t%s\tunzip\t%s\n' "$n" "$mode" "$(time_one unzip -qo "$zip" -d "$B/out")"
  done
done
chmod -R u+w "$B/out" 2>/dev/null || true
rm -rf "$B/out"
