# Sourced by the benchmark scripts: times one command with hyperfine and adds
# its median (seconds) to "$results" as NAME<tab>MEDIAN.
#
# Reads: B (scratch folder), RUNS, WARMUP, results (the file added to),
# ONLY (a regular expression of names to run; default all), JSON_PREFIX
# (put before NAME in the name of hyperfine's JSON file; default none).

bench() {  # bench NAME PREPARE COMMAND
  local name=$1 prepare=$2 cmd=$3
  [[ $name =~ ${ONLY:-.} ]] || return 0
  local json="$B/${JSON_PREFIX:-}$name.json"
  # Without a shell where hyperfine can (-N); a preparation needs one.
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
