#!/usr/bin/env bash
# The editor's selection mask on a 6000 x 4000 picture with FEATHER 10: the
# large-picture path feathers a reduced copy. Wall seconds, best of three,
# against the 1-second target.
#   bench/editor_bench.sh [BUILD_DIR]        (default: build-bench-editor)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench-editor}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVIO_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
fi
ninja -C "$build" -j2 kavio-bench-editor >/dev/null
read -r seconds set < <("$build/bench/kavio-bench-editor")
printf 'selection mask 6000x4000 feather 10: %s s (target 1.0), %s pixels kept\n' "$seconds" "$set"
awk -v s="$seconds" 'BEGIN { printf "ratio to target: %.2f\n", s / 1.0; exit (s <= 1.0 ? 0 : 1) }'
