#!/usr/bin/env bash
# The TIFF and EPS writers against their peers on a 24-megapixel RGB picture,
# same run, from an uncompressed TIFF (or PPM for cjpeg) in the page cache.
# Processor time (user + system) of the whole command, best of five, and of
# our write step alone (the picture already in memory, as when the editor
# saves; the reading and the kernel's zeroing of the 72 MB block excluded).
# The whole TIFF and JPEG EPS commands stream the source TIFF a band at a time,
# as tiffcp and cjpeg stream theirs; their write-only figures come from
# separate runs that hold the whole picture (tiff-memory, eps-jpeg-memory).
#   tiff      kavio-bench-writers tiff            vs tiffcp -c none          (target 1.2)
#   eps-hex   kavio-bench-writers eps-hex         vs tiff2ps -e              (target 1.0)
#   eps-jpeg  kavio-bench-writers eps-jpeg 75     vs cjpeg -quality 75       (target 1.3)
#   bench/writers_bench.sh [BUILD_DIR]        (default: build-bench-writers)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench-writers}"
scripts/setup-deps
bench/setup-bench-deps
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVIO_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
fi
ninja -C "$build" -j2 kavio-bench-writers >/dev/null
helper="$build/bench/kavio-bench-writers"

tmp="${KAVIO_BENCH_TMP:-$(mktemp -d)}"
trap '[ -z "${KAVIO_BENCH_KEEP:-}" ] && rm -rf "$tmp"' EXIT
mkdir -p "$tmp"
[ -f "$tmp/in.tif" ] || "$helper" make "$tmp/in.tif" 6000 4000
[ -f "$tmp/in.ppm" ] || "$helper" ppm "$tmp/in.tif" "$tmp/in.ppm"

declare -A cpu
export KAVIO_BENCH_WRITE_TIME
measure() {  # measure NAME COMMAND-STRING
  local t="$tmp/time.$1"
  KAVIO_BENCH_WRITE_TIME="$tmp/write.$1"
  # bash's own timer reports milliseconds; /usr/bin/time rounds to 10 ms,
  # which is a sixth of the TIFF peer's whole time.
  { TIMEFORMAT="%3U %3S"; time bash -c "$2" >/dev/null 2>&1; } 2>"$t"
  local c
  c=$(awk '{print $1 + $2}' "$t")
  cpu[$1]=$(echo "$c ${cpu[$1]:-999999}" | awk '{print ($1<$2)?$1:$2}')
}
rm -f "$tmp"/write.*
pair() { for _ in 1 2 3 4 5; do measure "$1" "$2"; measure "$3" "$4"; done; }
ratio() { echo "$1 $2" | awk '{printf "%.2f", $1/$2}'; }
q() { printf '%q ' "$@"; }

pair ktiff "$(q "$helper" tiff "$tmp/in.tif" "$tmp/k.tif")" \
     ptiff "$(q tiffcp -c none "$tmp/in.tif" "$tmp/p.tif")"
pair khex "$(q "$helper" eps-hex "$tmp/in.tif" "$tmp/k.eps")" \
     phex "$(q tiff2ps -e -O "$tmp/p.eps" "$tmp/in.tif")"
pair kjpeg "$(q "$helper" eps-jpeg "$tmp/in.tif" "$tmp/kj.eps" 75)" \
     pjpeg "$(q cjpeg -quality 75 -outfile "$tmp/p.jpg" "$tmp/in.ppm")"
for _ in 1 2 3 4 5; do measure ktiffmem "$(q "$helper" tiff-memory "$tmp/in.tif" "$tmp/km.tif")"; done
for _ in 1 2 3 4 5; do measure kjpegmem "$(q "$helper" eps-jpeg-memory "$tmp/in.tif" "$tmp/km.eps" 75)"; done

best_write() { sort -n "$tmp/write.$1" | head -1; }
printf '%-9s %10s %10s %7s %10s %7s %7s\n' step kavio peer ratio write-only ratio target
row() {  # row NAME KAVIO PEER TARGET [WRITE-ONLY RUN]
  local w
  w=$(best_write "${5:-$2}")
  printf '%-9s %9.3fs %9.3fs %7s %9.3fs %7s %7s\n' "$1" "${cpu[$2]}" "${cpu[$3]}" \
    "$(ratio "${cpu[$2]}" "${cpu[$3]}")" "$w" "$(ratio "$w" "${cpu[$3]}")" "$4"
}
row tiff ktiff ptiff 1.2 ktiffmem
row eps-hex khex phex 1.0
row eps-jpeg kjpeg pjpeg 1.3 kjpegmem
