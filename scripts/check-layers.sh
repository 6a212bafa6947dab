#!/usr/bin/env bash
# Fails when an #include breaks the order of the layers:
#   system < console < options < select, extract < verify < archive < driver < tools
# A module may include itself and what is below it, never what is above it or
# beside it on the same rank (select and extract do not include each other), so
# the modules form no cycle. With --graph, prints each module's includes of
# other modules, one "from -> to (count)" line each.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() {  # the modules a module may include, itself among them
  case $1 in
    system) echo "system" ;;
    console) echo "console system" ;;
    options) echo "options console system" ;;
    select) echo "select options console system" ;;
    extract) echo "extract options console system" ;;
    verify) echo "verify extract options console system" ;;
    archive) echo "archive select extract verify options console system" ;;
    driver) echo "driver archive select extract verify options console system" ;;
    tools) echo "driver archive select extract verify options console system" ;;
    *) return 1 ;;
  esac
}

edges=$(
  for f in src/*/*.h src/*/*.cpp tools/mkvusfx/*.h tools/mkvusfx/*.cpp; do
    case $f in tools/*) from=tools ;; *) from=${f#src/} from=${from%%/*} ;; esac
    sed -n 's/^#include "\([a-z]*\)\/.*/\1/p' "$f" | while read -r to; do echo "$from $to $f"; done
  done
)

if [ "${1:-}" = --graph ]; then
  echo "$edges" | awk '$1 != $2 { n[$1 " -> " $2]++ } END { for (e in n) print e " (" n[e] ")" }' | sort
  exit 0
fi

bad=0
while read -r from to file; do
  [ -n "$from" ] || continue
  if ! allowed "$from" >/dev/null; then
    echo "check-layers: $file is in no known module" >&2
    bad=1
  elif ! [[ " $(allowed "$from") " == *" $to "* ]]; then
    echo "check-layers: $file ($from) includes $to/, which is not below it" >&2
    bad=1
  fi
done <<< "$edges"
[ "$bad" = 0 ] || { echo "check-layers: the order is system < console < options < select, extract < verify < archive < driver < tools" >&2; exit 1; }
echo "check-layers: every include points down"
