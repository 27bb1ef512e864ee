#!/usr/bin/env bash
# Thumbnail pages and preview opens, same files, same run:
#   cold page (30 pictures of 6000 x 4000, no cache): single-threaded and on a
#   worker pool of one thread per core; the single-threaded page against
#   vipsthumbnail -s 200 (single-threaded) over the same files, best processor
#   time and best wall time of three alternating runs; warm page from cache
#   entries; preview open from a stored preview block; kavio-tool
#   make-thumbnails over the same 30 pictures with one worker and with two,
#   best wall time of RUNS alternating runs each, and the speed-up.
#   bench/thumbcache_bench.sh [BUILD_DIR] [RUNS] [all|make-thumbnails]
#   (default: build-cache-bench, 3, all)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-cache-bench}"
runs="${2:-3}"
part="${3:-all}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVIO_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
fi
ninja -C "$build" -j2 kavio-bench-thumbs kavio-bench-jpeg kavio-tool >/dev/null
helper="$build/bench/kavio-bench-thumbs"
tmp="${KAVIO_BENCH_TMP:-$(mktemp -d)}"
trap '[ -z "${KAVIO_BENCH_KEEP:-}" ] && rm -rf "$tmp"' EXIT
if [ ! -f "$tmp/page/img029.jpg" ]; then
  echo "making 30 pictures of 6000 x 4000 in $tmp ..." >&2
  "$build/bench/kavio-bench-jpeg" make "$tmp/page" 30 6000 4000
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# make-thumbnails: cache entries only (the pictures stay as they are), a fresh
# cache folder each run, one worker against two. The processor share each run
# got is printed too: on a busy machine whose scheduler gives each session a
# fixed share (autogroup), a second worker cannot show its gain.
declare -A best share
for _ in $(seq "$runs"); do
  for jobs in 1 2; do
    rm -rf "$tmp/made"
    /usr/bin/time -f "%e %P" -o "$tmp/time.make" \
      "$build/src/tool/kavio-tool" make-thumbnails "$tmp/page" --cache "$tmp/made" --jobs "$jobs" >/dev/null 2>&1
    read -r took cpu < "$tmp/time.make"
    if awk -v a="$took" -v b="${best[$jobs]:-999999}" 'BEGIN { exit !(a < b) }'; then
      best[$jobs]=$took
      share[$jobs]=$cpu
    fi
  done
done
awk -v one="${best[1]}" -v two="${best[2]}" -v s1="${share[1]}" -v s2="${share[2]}" -v cores="$(nproc)" 'BEGIN {
  printf "make-thumbnails of 30 pictures: 1 worker %.2f s (%s cpu), 2 workers %.2f s (%s cpu), speed-up %.2f on %d cores, target >= 1.80\n",
    one, s1, two, s2, one / two, cores }'
[ "$part" = "make-thumbnails" ] && exit 0

"$helper" page "$tmp/page" "$runs"

export VIPS_CONCURRENCY=1 OMP_NUM_THREADS=1
declare -A cpu wall
measure() {  # measure NAME COMMAND...
  local name=$1 t="$tmp/time.$1"
  shift
  /usr/bin/time -f "%e %U %S" -o "$t" "$@" >/dev/null 2>&1
  local e c
  read -r e c < <(awk '{print $1, $2 + $3}' "$t")
  cpu[$name]=$(echo "$c ${cpu[$name]:-999999}" | awk '{print ($1<$2)?$1:$2}')
  wall[$name]=$(echo "$e ${wall[$name]:-999999}" | awk '{print ($1<$2)?$1:$2}')
}
mkdir -p "$tmp/vips"
for _ in 1 2 3; do
  measure ours "$helper" cold "$tmp/page"
  measure vips vipsthumbnail -s 200 -o "$tmp/vips/%s.jpg" "$tmp"/page/*.jpg
done
awk -v oc="${cpu[ours]}" -v vc="${cpu[vips]}" -v ow="${wall[ours]}" -v vw="${wall[vips]}" 'BEGIN {
  printf "cold page against vipsthumbnail -s 200: cpu %.2f s vs %.2f s ratio %.2f (wall %.2f s vs %.2f s ratio %.2f), target <= 1.00\n",
    oc, vc, oc / vc, ow, vw, ow / vw }'
