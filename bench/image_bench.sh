#!/usr/bin/env bash
# Image engine against its peers, same files, same run, single-threaded:
#   1. cold thumbnails: kavio-tool thumb --size 200 vs vipsthumbnail -s 200 over COUNT 4000 x 3000 JPEGs;
#   2. the decode part of it: DCT-scaled decode vs djpeg -scale 1/8;
#   3. full-size decode of a 24-megapixel JPEG vs djpeg (default and -dct fast), one
#      process per decode, and (for information) five decodes in one process, as
#      the editor and the preview window open picture after picture;
#   4. peak resident memory of kavio-tool thumb --size 200 on the 24-megapixel JPEG.
#   bench/image_bench.sh [BUILD_DIR] [COUNT]     (default: build-bench-imaging, 200)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench-imaging}"
count="${2:-200}"
bench/setup-bench-deps
if [ ! -f "$build/build.ninja" ]; then
  # GCC's -O3 restrict analysis gives false alarms in code outside the engine's
  # image path; they must not stop a measurement build.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVIO_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
fi
ninja -C "$build" -j2 kavio-tool kavio-bench-jpeg >/dev/null
tool="$build/src/tool/kavio-tool"
helper="$build/bench/kavio-bench-jpeg"

tmp="${KAVIO_BENCH_TMP:-$(mktemp -d)}"
trap '[ -z "${KAVIO_BENCH_KEEP:-}" ] && rm -rf "$tmp"' EXIT
if [ ! -f "$tmp/set/img$(printf %03d $((count - 1))).jpg" ]; then
  echo "making $count pictures of 4000 x 3000 and one of 6000 x 4000 in $tmp ..." >&2
  "$helper" make "$tmp/set" "$count" 4000 3000
  "$helper" make "$tmp/big" 1 6000 4000
fi
files=("$tmp"/set/*.jpg)
big="$tmp/big/img000.jpg"
export VIPS_CONCURRENCY=1 OMP_NUM_THREADS=1

# Each pair of commands runs alternately three times; for each command the
# best processor time (user + system, children included) and the best
# wall-clock time are kept. Processor time is the figure compared: on a shared
# machine wall-clock time mostly measures the neighbours.
declare -A cpu wall
measure() {  # measure NAME COMMAND-STRING
  local t="$tmp/time.$1"
  /usr/bin/time -f "%e %U %S" -o "$t" bash -c "$2" >/dev/null 2>&1
  local e c
  read -r e c < <(awk '{print $1, $2 + $3}' "$t")
  cpu[$1]=$(echo "$c ${cpu[$1]:-999999}" | awk '{print ($1<$2)?$1:$2}')
  wall[$1]=$(echo "$e ${wall[$1]:-999999}" | awk '{print ($1<$2)?$1:$2}')
}
pair() {  # pair NAME_A CMD_A NAME_B CMD_B
  for _ in 1 2 3; do measure "$1" "$2"; measure "$3" "$4"; done
}
ratio() { echo "$1 $2" | awk '{printf "%.2f", $1/$2}'; }
q() { printf '%q ' "$@"; }

rm -rf "$tmp/k" "$tmp/v" && mkdir -p "$tmp/k" "$tmp/v"
pair kthumb "$(q "$tool" thumb "${files[@]}" --size 200 --out "$tmp/k")" \
     vthumb "$(q vipsthumbnail -s 200 -o "$tmp/v/%s.jpg" "${files[@]}")"
pair kdec "$(q "$helper" decode 200 "${files[@]}")" \
     ddec "for f in $(q "${files[@]}"); do djpeg -scale 1/8 -outfile /dev/null \"\$f\"; done"
pair kfull "for i in 1 2 3 4 5; do $(q "$helper" decode 0 "$big"); done" \
     dfull "for i in 1 2 3 4 5; do djpeg -outfile /dev/null $(q "$big"); done"
measure dfast "for i in 1 2 3 4 5; do djpeg -dct fast -outfile /dev/null $(q "$big"); done"
for _ in 1 2 3; do measure kfull1 "$(q "$helper" decode 0 "$big" "$big" "$big" "$big" "$big")"; done
rss_kb=$(/usr/bin/time -f %M "$tool" thumb "$big" --size 200 --out "$tmp/k" 2>&1 >/dev/null | tail -1)

line() {  # line LABEL A B TARGET PEER
  printf '%-44s cpu %6.2f s vs %6.2f s  ratio %s   (wall %.2f s vs %.2f s  ratio %s)  target <= %s against %s\n' \
    "$1" "${cpu[$2]}" "${cpu[$3]}" "$(ratio "${cpu[$2]}" "${cpu[$3]}")" \
    "${wall[$2]}" "${wall[$3]}" "$(ratio "${wall[$2]}" "${wall[$3]}")" "$4" "$5"
}
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
line "cold thumbnails, $count x 4000x3000 -> 200" kthumb vthumb 1.0 "vipsthumbnail -s 200"
line "decode part (DCT scaling 1/8)" kdec ddec 1.5 "djpeg -scale 1/8"
line "full decode 6000x4000, 5 times" kfull dfull 1.2 "djpeg"
line "full decode against djpeg -dct fast" kfull dfast 1.2 "djpeg -dct fast"
line "full decode, 5 in one process (info)" kfull1 dfull 1.2 "djpeg, 5 processes"
printf 'peak memory, thumb --size 200 of 6000x4000: %d kB resident (target < 40960 kB)\n' "$rss_kb"
