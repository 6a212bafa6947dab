#!/usr/bin/env bash
# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer with
# warnings as errors and runs every test; then the threads tests under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
# Includes point down the layers (docs/ARCHITECTURE.md), before any build.
bash scripts/check-layers.sh
bash scripts/deps.sh scripts/packages-build.txt scripts/packages-test.txt
# The cross stubs' libzstd (Debian's, unpacked under build/cross-zstd).
bash scripts/cross-zstd.sh
build=build/asan
bash scripts/configure.sh "$build" -DCMAKE_BUILD_TYPE=Debug -DVUSFX_SANITIZE=ON -DVUSFX_WERROR=ON
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 600)

# The tests of decoding in threads (label "threads") once more under
# ThreadSanitizer: a data race between the decoder threads and the writer
# fails the run that has it. Only the program and those tests are built, and
# no static stub (the peak memory tests, which measure it, skip here).
tsan=build/tsan
bash scripts/configure.sh "$tsan" -DCMAKE_BUILD_TYPE=Debug -DVUSFX_TSAN=ON -DVUSFX_WERROR=ON -DVUSFX_STATIC_STUB=OFF
cmake --build "$tsan" -j"$(nproc)" --target vusfx test_threads
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# ThreadSanitizer maps its shadow memory at fixed addresses; with more than 28
# bits of mmap randomisation (vm.mmap_rnd_bits, some newer kernels) it stops
# with "unexpected memory mapping". setarch -R turns randomisation off for
# ctest and everything it starts, without changing the machine's setting.
no_aslr=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)" -gt 28 ]; then
  no_aslr=(setarch "$(uname -m)" -R)
fi
# The interrupt test is left to the main suite: ThreadSanitizer holds a
# signal back until the thread it reached next enters one of the calls it
# watches, which a thread busy writing may not do before the run is over,
# so the interrupt can come too late to compare.
(cd "$tsan" && "${no_aslr[@]}" ctest -L threads -E '^Interrupt\.' --output-on-failure -j"$(nproc)" --timeout 600)
