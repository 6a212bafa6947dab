#!/usr/bin/env bash
# Debian's libzstd-dev for the machine kinds the cross stubs are built for,
# unpacked under DIR/<arch>/ (default build/cross-zstd) for the stubs to link
# statically. The packages are fetched by apt, signatures checked, with a
# package list of their own: nothing is installed, and the machine's own
# architectures and libzstd stay as they are (installing libzstd-dev:s390x
# beside the amd64 one fails whenever the two archives carry different
# versions of it). A machine kind without its cross compiler is skipped;
# a stub without its libzstd is built without zstd, and says so.
set -euo pipefail
dir=${1:-build/cross-zstd}
declare -A debian=([aarch64]=arm64 [s390x]=s390x [x86_64]=amd64)
host=$(uname -m)
want=()
for arch in aarch64 s390x x86_64; do
  [ "$arch" = "$host" ] && continue
  command -v "$arch-linux-gnu-g++" >/dev/null || continue
  [ -f "$dir/$arch/usr/lib/$arch-linux-gnu/libzstd.a" ] && continue
  want+=("$arch")
done
[ ${#want[@]} -eq 0 ] && exit 0
apt_dir=$(mktemp -d)
trap 'rm -rf "$apt_dir"' EXIT
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs"
chmod -R a+rwx "$apt_dir"
opts=(-q -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
for arch in "${want[@]}"; do opts+=(-o "APT::Architectures::=${debian[$arch]}"); done
apt-get "${opts[@]}" update >/dev/null
for arch in "${want[@]}"; do
  (cd "$apt_dir/debs" && apt-get "${opts[@]}" download "libzstd-dev:${debian[$arch]}" >/dev/null)
  mkdir -p "$dir/$arch"
  dpkg-deb -x "$apt_dir"/debs/libzstd-dev_*_"${debian[$arch]}".deb "$dir/$arch"
  echo "libzstd-dev for $arch: $dir/$arch"
done
