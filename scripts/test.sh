#!/usr/bin/env bash
# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer with
# warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh cmake g++ make libgtest-dev googletest zlib1g-dev libdeflate-dev libsodium-dev minisign pkg-config zip unzip 7zip libarchive-tools python3 \
  g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user groff-base locales time
build=build/asan
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVUSFX_SANITIZE=ON -DVUSFX_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 600
