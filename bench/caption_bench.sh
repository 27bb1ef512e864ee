#!/usr/bin/env bash
# Caption reading and in-place saving against exiftool and exiv2, same files,
# same run: 200 JPEGs of 1600 x 1200 with Exif and IPTC written by exiftool.
#   bench/caption_bench.sh [BUILD_DIR] [COUNT]     (default: build-bench-captions, 200)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench-captions}"
count="${2:-200}"
scripts/setup-deps
if [ ! -f "$build/build.ninja" ]; then
  # GCC's -O3 restrict analysis gives false alarms in code outside the caption path.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVIO_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
fi
ninja -C "$build" -j2 kavio-tool kavio-bench-captions >/dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$build/bench/kavio-bench-captions" "$build/src/tool/kavio-tool" "$tmp/set" "$count"
