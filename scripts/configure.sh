#!/usr/bin/env bash
# cmake -S . -B BUILD ARGS..., quiet when it works; when it fails, what cmake
# said (a missing library names its package there) goes to standard error.
set -euo pipefail
build=$1; shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cmake -S . -B "$build" "$@" >"$log" 2>&1; then
  cat "$log" >&2
  echo "configuring $build failed (see above); scripts/packages-*.txt list what building needs" >&2
  exit 1
fi
