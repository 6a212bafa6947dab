#!/usr/bin/env bash
# Fuzzing campaigns: builds the libFuzzer targets with clang (address and
# undefined-behaviour sanitizers, optimised), then runs each target in turn
# for a fixed time with its seeds, its regression inputs and its dictionary,
# and prints what it reached.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 300); TARGETs among fuzz_dates fuzz_unixextra
# fuzz_options fuzz_archive fuzz_extract fuzz_inflate fuzz_zstd fuzz_solid (default: all). The
# corpus grows under build/fuzz/corpus/<target>; findings are written to
# build/fuzz/findings/<target>/ as crash-*, leak-*, timeout-* or oom-*, and a
# target stops at its first. Minimise one with
#   build/fuzz/tests/fuzz/<target> -minimize_crash=1 -runs=100000 FILE
# then keep it under tests/fuzz/regressions/<corpus>/, where the normal tests
# replay it. Runs at low priority (FUZZ_NICE, default 10); FUZZ_RUNS stops a
# target after that many executions if its time has not run out first;
# FUZZ_JOBS sets the build's parallelism (default 2). Status 1 when any target
# found something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
all=(fuzz_dates fuzz_unixextra fuzz_options fuzz_archive fuzz_extract fuzz_inflate fuzz_zstd fuzz_solid)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
nice_level=${FUZZ_NICE:-10}

bash scripts/deps.sh scripts/packages-build.txt scripts/packages-test.txt scripts/packages-fuzz.txt
build=build/fuzz
CXX=clang++ bash scripts/configure.sh "$build" -DCMAKE_CXX_COMPILER=clang++ -DVUSFX_FUZZ=ON -DVUSFX_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
nice -n "$nice_level" cmake --build "$build" -j"${FUZZ_JOBS:-2}" --target "${targets[@]}" >/dev/null

# corpus folder, dictionary (or none), longest input
settings() {
  case "$1" in
    fuzz_dates) echo "dates dates.dict 24" ;;
    fuzz_unixextra) echo "unixextra unixextra.dict 1200" ;;
    fuzz_options) echo "options options.dict 2048" ;;
    fuzz_archive | fuzz_extract) echo "archive archive.dict 8192" ;;
    fuzz_inflate) echo "inflate - 4096" ;;
    fuzz_zstd) echo "zstd - 8192" ;;
    fuzz_solid) echo "solid - 8192" ;;
    *) echo "unknown target $1" >&2; exit 2 ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
found=0
summary=()
for t in "${targets[@]}"; do
  read -r corpus dict maxlen <<<"$(settings "$t")"
  work=$build/corpus/$t
  findings=$build/findings/$t
  mkdir -p "$work" "$findings"
  inputs=("$work" "tests/fuzz/seeds/$corpus")
  [ -d "tests/fuzz/regressions/$corpus" ] && inputs+=("tests/fuzz/regressions/$corpus")
  flags=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$maxlen" -print_final_stats=1
    -artifact_prefix="$(pwd)/$findings/")
  [ "$dict" != - ] && flags+=(-dict="tests/fuzz/$dict")
  [ -n "${FUZZ_RUNS:-}" ] && flags+=(-runs="$FUZZ_RUNS")
  log=$build/$t.log
  echo "== $t: ${seconds}s, log in $log"
  before=$(find "$findings" -type f | wc -l)
  start=$(date +%s)
  nice -n "$nice_level" "$build/tests/fuzz/$t" "${flags[@]}" "${inputs[@]}" >"$log" 2>&1 || true
  elapsed=$(($(date +%s) - start))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  execs=${execs:-0}
  count() { find "$findings" -type f -name "$1-*" -newermt "@$start" | wc -l; }
  crashes=$(count crash) leaks=$(count leak) timeouts=$(count timeout) ooms=$(count oom)
  after=$(find "$findings" -type f | wc -l)
  [ "$after" -gt "$before" ] && found=1
  rate=$((execs / (elapsed > 0 ? elapsed : 1)))
  summary+=("$(printf '%-15s %12s %9s %7s %7s %5s %8s %4s' "$t" "$execs" "$rate" "${elapsed}s" \
    "$crashes" "$leaks" "$timeouts" "$ooms")")
  echo "${summary[-1]}"
done
echo
printf '%-15s %12s %9s %7s %7s %5s %8s %4s\n' target executions "exec/s" time crashes leaks timeouts ooms
printf '%s\n' "${summary[@]}"
exit $found
