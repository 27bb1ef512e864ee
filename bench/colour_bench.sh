#!/usr/bin/env bash
# Colour engine against its peers on a 24-megapixel picture, from and to
# uncompressed TIFF files in the page cache, same run, peers single-threaded.
# Processor time (user + system) of the whole command, best of three:
#   curves      kavio-bench-colour curves (midtones 40)   vs vips maplut with the same table
#   sharpen     kavio-bench-colour sharpen 150,10,5       vs vips sharpen
#   hsl         kavio-bench-colour hsl 20,20,10           vs convert -limit thread 1 -modulate 110,120,105.6
#   rank        one-band rank step, both passes, radius 14 vs vips rank 29 29 420
#   cmyk        RGB to CMYK through cached tables         vs tificc with the same profiles
#   build       building the RGB to CMYK tables (wall seconds, target 1.5)
#   bench/colour_bench.sh [BUILD_DIR]        (default: build-bench-colour)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench-colour}"
bench/setup-bench-deps
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVIO_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
fi
ninja -C "$build" -j2 kavio-bench-colour >/dev/null
helper="$build/bench/kavio-bench-colour"
cmyk_icc=/usr/share/color/icc/ghostscript/ps_cmyk.icc

tmp="${KAVIO_BENCH_TMP:-$(mktemp -d)}"
trap '[ -z "${KAVIO_BENCH_KEEP:-}" ] && rm -rf "$tmp"' EXIT
mkdir -p "$tmp/work"
[ -f "$tmp/in.tif" ] || "$helper" make "$tmp/in.tif" 6000 4000
[ -f "$tmp/gray.tif" ] || "$helper" gray "$tmp/in.tif" "$tmp/gray.tif"
"$helper" lut "$tmp/lut.tif" 40
"$helper" monitor "$tmp/monitor.icc"
"$helper" table "$tmp/press.sep" "$cmyk_icc"
export VIPS_CONCURRENCY=1 OMP_NUM_THREADS=1
# The tables are built once before timing: conversions afterwards read the cache.
build_seconds=$("$helper" build "$tmp/work" "$tmp/press.sep")

declare -A cpu
measure() {  # measure NAME COMMAND-STRING
  local t="$tmp/time.$1"
  /usr/bin/time -f "%U %S" -o "$t" bash -c "$2" >/dev/null 2>&1
  local c
  c=$(awk '{print $1 + $2}' "$t")
  cpu[$1]=$(echo "$c ${cpu[$1]:-999999}" | awk '{print ($1<$2)?$1:$2}')
}
pair() { for _ in 1 2 3; do measure "$1" "$2"; measure "$3" "$4"; done; }
ratio() { echo "$1 $2" | awk '{printf "%.2f", $1/$2}'; }
q() { printf '%q ' "$@"; }
out="$tmp/out.tif"

pair kcurves "$(q "$helper" curves "$tmp/in.tif" "$out" 40)" \
     vcurves "$(q vips maplut "$tmp/in.tif" "$out" "$tmp/lut.tif")"
pair ksharpen "$(q "$helper" sharpen "$tmp/in.tif" "$out" 150,10,5)" \
     vsharpen "$(q vips sharpen "$tmp/in.tif" "$out")"
pair khsl "$(q "$helper" hsl "$tmp/in.tif" "$out" 20,20,10)" \
     chsl "$(q /usr/bin/convert -limit thread 1 "$tmp/in.tif" -modulate 110,120,105.6 "$out")"
pair krank "$(q "$helper" rank "$tmp/gray.tif" "$out" 14,50)" \
     vrank "$(q vips rank "$tmp/gray.tif" "$out" 29 29 420)"
pair kcmyk "$(q "$helper" cmyk "$tmp/in.tif" "$out" "$tmp/work" "$tmp/press.sep")" \
     tcmyk "$(q tificc -t 1 -i "$tmp/monitor.icc" -o "$cmyk_icc" "$tmp/in.tif" "$out")"

printf '%-8s %10s %10s %7s %7s\n' step kavio peer ratio target
row() { printf '%-8s %9.2fs %9.2fs %7s %7s\n' "$1" "${cpu[$2]}" "${cpu[$3]}" "$(ratio "${cpu[$2]}" "${cpu[$3]}")" "$4"; }
row curves kcurves vcurves 1.5
row sharpen ksharpen vsharpen 1.5
row hsl khsl chsl 1.0
row rank krank vrank 2.0
row cmyk kcmyk tcmyk 1.0
printf '%-8s %9.2fs %10s %7s %7s\n' build "$build_seconds" - - 1.5s
