#!/usr/bin/env bash
# Contact sheets against ImageMagick's montage, same pictures, same run:
#   kavio-tool print OndoLayout6 (6 x 6 cells of 2 cm) to a 300 dpi PDF, against
#   montage -define jpeg:size=... tiling the same pictures into 236-pixel cells
#   (2 cm at 300 dpi) of JPEG pages of the same pixels, 36 to a page.
# Both decode with DCT scaling; montage runs on one thread like kavio-tool.
#   bench/print_bench.sh [BUILD_DIR] [COUNT] [WIDTH HEIGHT]
#                        (default: build-bench-print, 100 pictures of 4000 x 3000)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench-print}"
count="${2:-100}"
width="${3:-4000}"
height="${4:-3000}"
bench/setup-bench-deps
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVIO_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
fi
ninja -C "$build" -j2 kavio-tool kavio-bench-jpeg >/dev/null
tool="$build/src/tool/kavio-tool"
helper="$build/bench/kavio-bench-jpeg"

tmp="${KAVIO_BENCH_TMP:-$(mktemp -d)}"
trap '[ -z "${KAVIO_BENCH_KEEP:-}" ] && rm -rf "$tmp"' EXIT
set_dir="$tmp/set-${width}x${height}"
if [ ! -f "$set_dir/img$(printf %03d $((count - 1))).jpg" ]; then
  echo "making $count pictures of $width x $height in $set_dir ..." >&2
  "$helper" make "$set_dir" "$count" "$width" "$height"
fi
files=("$set_dir"/*.jpg)
files=("${files[@]:0:$count}")
export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 QT_QPA_PLATFORM=offscreen
mkdir -p "$tmp/work"

# Each command runs alternately three times; the best processor time (user +
# system) and the best wall-clock time are kept. Processor time is the figure
# compared: on a shared machine wall-clock time mostly measures the neighbours.
declare -A cpu wall rss
measure() {  # measure NAME COMMAND-STRING
  local t="$tmp/time.$1"
  /usr/bin/time -f "%e %U %S %M" -o "$t" bash -c "$2" >/dev/null 2>&1
  local e c m
  read -r e c m < <(awk '{print $1, $2 + $3, $4}' "$t")
  cpu[$1]=$(echo "$c ${cpu[$1]:-999999}" | awk '{print ($1<$2)?$1:$2}')
  wall[$1]=$(echo "$e ${wall[$1]:-999999}" | awk '{print ($1<$2)?$1:$2}')
  rss[$1]=$m
}
q() { printf '%q ' "$@"; }

cell=236  # 2 cm at 300 dpi
kavio_cmd="$(q "$tool" print OndoLayout6 "${files[@]}" --pdf "$tmp/sheet.pdf" --dpi 300 --work "$tmp/work")"
montage_cmd="$(q montage -define jpeg:size=$((cell * 2))x$((cell * 2)) "${files[@]}" -tile 6x6 \
  -geometry ${cell}x${cell}+0+0 -quality 90 "$tmp/montage-%d.jpg")"
for _ in 1 2 3; do
  measure kavio "$kavio_cmd"
  measure montage "$montage_cmd"
done

pages=$(pdfinfo "$tmp/sheet.pdf" 2>/dev/null | sed -n 's/^Pages: *//p')
montage_pages=$(ls "$tmp"/montage-*.jpg 2>/dev/null | wc -l)
printf '%s pictures of %s x %s on 6 x 6 contact sheets (300 dpi)\n' "$count" "$width" "$height"
printf '  kavio-tool print -> PDF   %s pages   cpu %6.2f s   wall %6.2f s   peak %s KiB\n' \
  "$pages" "${cpu[kavio]}" "${wall[kavio]}" "${rss[kavio]}"
printf '  montage -> JPEG pages     %s pages   cpu %6.2f s   wall %6.2f s   peak %s KiB\n' \
  "$montage_pages" "${cpu[montage]}" "${wall[montage]}" "${rss[montage]}"
printf '  ratio kavio / montage (cpu): %s   (target at most 1.0)\n' \
  "$(echo "${cpu[kavio]} ${cpu[montage]}" | awk '{printf "%.2f", $1/$2}')"
