#!/usr/bin/env bash
# A page of 30 camera-sized JPEGs (6000 x 4000) through the browser's thumbnail
# loader: cold with one worker against one worker per core, and warm from the
# cache entries, in the same run.
#   bench/shell_thumbs_bench.sh [BUILD_DIR] [RUNS]    (default: build-shell-bench, 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-shell-bench}"
runs="${2:-3}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVIO_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
fi
ninja -C "$build" -j2 kavio-bench-shell-thumbs kavio-bench-jpeg >/dev/null
tmp="${KAVIO_BENCH_TMP:-$(mktemp -d)}"
trap '[ -z "${KAVIO_BENCH_KEEP:-}" ] && rm -rf "$tmp"' EXIT
if [ ! -f "$tmp/page/img029.jpg" ]; then
  echo "making 30 pictures of 6000 x 4000 in $tmp ..." >&2
  "$build/bench/kavio-bench-jpeg" make "$tmp/page" 30 6000 4000
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/kavio-bench-shell-thumbs" "$tmp/page" "$runs"
