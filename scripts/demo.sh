#!/usr/bin/env bash
# Builds vusfx and mkvusfx, turns the example folder into a self-extracting
# file and runs it by its path to extract into a fresh folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh scripts/packages-build.txt
bash scripts/configure.sh build/release -DCMAKE_BUILD_TYPE=Release -DVUSFX_TESTS=OFF
cmake --build build/release -j"$(nproc)"
work=build/demo
rm -rf "$work" && mkdir -p "$work/out"
(cd examples && zip -q -r -y "../$work/demo.zip" demo)
build/release/mkvusfx -o "$work/demo-installer" "$work/demo.zip"
echo "== running $work/demo-installer -directories -overwrite=all out/"
(cd "$work" && ./demo-installer -directories -overwrite=all out/)
echo "== extracted:"
(cd "$work/out" && ls -lR demo && echo && cat demo/README.txt && demo/bin/hello.sh)
