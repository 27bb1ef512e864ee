#!/usr/bin/env bash
# How often one open of a picture goes to the file system: kavio-tool thumb and
# info over pictures with and without a stored thumbnail chain, counted with
# strace (opens of the picture's path, reads and bytes read per picture).
#   bench/open_syscalls.sh [BUILD_DIR] [COUNT]     (default: build-test, 20)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-test}"
count="${2:-20}"
command -v strace >/dev/null || { echo "strace is needed" >&2; exit 1; }
ninja -C "$build" -j2 kavio-tool kavio-bench-jpeg >/dev/null
tool="$build/src/tool/kavio-tool"
helper="$build/bench/kavio-bench-jpeg"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$helper" make "$tmp/plain" "$count" 1600 1200 >/dev/null
cp -r "$tmp/plain" "$tmp/chained"
"$tool" make-thumbnails "$tmp/chained" --store-in-images >/dev/null 2>&1
export ASAN_OPTIONS=detect_leaks=0

measure() {  # label folder command...
  local label=$1 folder=$2
  shift 2
  local log="$tmp/trace"
  strace -f -qq -e trace=openat,open,read,pread64 -o "$log" "$@" >/dev/null 2>&1 || true
  local opens reads bytes
  opens=$(grep -E 'open(at)?\(' "$log" | grep -c "$folder/img" || true)
  reads=$(grep -cE '(^|[0-9] )(read|pread64)\(' "$log" || true)
  bytes=$(grep -E '(read|pread64)\(' "$log" | sed -nE 's/.*= ([0-9]+)$/\1/p' | awk '{s+=$1} END {print s+0}')
  printf '%-32s opens of the picture per file %5.1f   read calls %7d   bytes read %10d\n' \
    "$label" "$(echo "$opens / $count" | bc -l)" "$reads" "$bytes"
}

measure "thumb, decoded" "$tmp/plain" "$tool" thumb "$tmp"/plain/*.jpg --size 160 --out "$tmp/out1"
measure "thumb, stored thumbnail" "$tmp/chained" "$tool" thumb "$tmp"/chained/*.jpg --size 160 --out "$tmp/out2"
measure "make-thumbnails (cache entries)" "$tmp/plain" "$tool" make-thumbnails "$tmp/plain" --cache "$tmp/cache"
