#!/usr/bin/env bash
# Thumbnail pages and preview opens against vipsthumbnail, same files, same run:
#   cold page (30 pictures of 6000 x 4000, no cache): single-threaded and on a
#   worker pool of one thread per core, each picture against vipsthumbnail -s 200
#   (single-threaded); warm page from cache entries; preview open from a stored
#   preview block.
#   bench/thumbcache_bench.sh [BUILD_DIR] [RUNS]    (default: build-cache-bench, 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-cache-bench}"
runs="${2:-3}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVIO_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
fi
ninja -C "$build" -j2 kavio-bench-thumbs kavio-bench-jpeg >/dev/null
tmp="${KAVIO_BENCH_TMP:-$(mktemp -d)}"
trap '[ -z "${KAVIO_BENCH_KEEP:-}" ] && rm -rf "$tmp"' EXIT
if [ ! -f "$tmp/page/img029.jpg" ]; then
  echo "making 30 pictures of 6000 x 4000 in $tmp ..." >&2
  "$build/bench/kavio-bench-jpeg" make "$tmp/page" 30 6000 4000
fi
out=$("$build/bench/kavio-bench-thumbs" "$tmp/page" "$runs")
echo "$out" | grep -v '^per-picture-ms'
ours=$(echo "$out" | sed -n 's/^per-picture-ms //p')

export VIPS_CONCURRENCY=1 OMP_NUM_THREADS=1
mkdir -p "$tmp/vips"
best=""
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  vipsthumbnail -s 200 -o "$tmp/vips/%s.jpg" "$tmp"/page/*.jpg
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
awk -v ours="$ours" -v total="$best" 'BEGIN {
  v = total / 30;
  printf "vipsthumbnail -s 200       %8.1f ms per picture (best of runs); ours/vips %.2f (target <= 1.00)\n", v, ours / v }'
