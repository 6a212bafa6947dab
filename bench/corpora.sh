# shellcheck shell=bash
# Builds the benchmark corpora in $B (bench/run.sh and bench/cores.sh source
# this file): files from /usr in a fixed order, copied into a tree and zipped
# with `zip -6`; the same trees as a tar and a gzipped tar. Only what is
# missing is built. BENCH_CORPORA=trees stops after the mixed and small sets.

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
if [ ! -f "$B/small.zip" ]; then
  echo "building 20,000 small files ..." >&2
  { pick $((400 * 1024 * 1024)) 16384 /usr/include /usr/share /usr/lib || true; } | head -n 20000 > "$B/small.list"
  copy_tree "$B/small.list" "$B/small"
  (cd "$B/small" && zip -q -6 -r "$B/small.zip" .)
fi
# The limits extraction and testing are measured against: the same trees as
# one uncompressed tar (what GNU tar writes out) and as one gzip stream (what
# libdeflate decodes).
for set in mixed small; do
  [ -f "$B/$set.tar" ] || (cd "$B/$set" && tar -cf "$B/$set.tar" .)
  [ -f "$B/$set.tar.gz" ] || gzip -6 -c "$B/$set.tar" > "$B/$set.tar.gz"
done
if [ "${BENCH_CORPORA:-all}" != all ]; then return 0; fi  # the callers that need no more
if [ ! -f "$B/mixed64.zip" ]; then
  echo "building the Deflate64 archive ..." >&2
  (cd "$B/mixed" && 7zz a -bd -bso0 -tzip -mm=Deflate64 "$B/mixed64.zip" . >/dev/null)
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

