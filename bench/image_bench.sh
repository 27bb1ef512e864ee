#!/usr/bin/env bash
# Image engine against its peers, same files, same run, single-threaded:
#   1. cold thumbnails: kavio-tool thumb --size 200 vs vipsthumbnail -s 200 over COUNT 4000 x 3000 JPEGs;
#   2. the decode part of it: DCT-scaled decode vs djpeg -scale 1/8;
#   3. full-size decode of a 24-megapixel JPEG vs djpeg (default and -dct fast);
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

# Best of three wall-clock seconds of a command.
best() {
  local b=""
  for _ in 1 2 3; do
    local s e
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s.%N)
    b=$(echo "$s $e ${b:-999999}" | awk '{t=$2-$1; print (t<$3)?t:$3}')
  done
  echo "$b"
}
ratio() { echo "$1 $2" | awk '{printf "%.2f", $1/$2}'; }
djpeg_all() { for f in "${files[@]}"; do djpeg "$@" -outfile /dev/null "$f"; done; }
djpeg_big() { for _ in 1 2 3 4 5; do djpeg "$@" -outfile /dev/null "$big"; done; }
kavio_big() { for _ in 1 2 3 4 5; do "$helper" decode 0 "$big"; done; }

rm -rf "$tmp/k" "$tmp/v" && mkdir -p "$tmp/k" "$tmp/v"
k_thumb=$(best "$tool" thumb "${files[@]}" --size 200 --out "$tmp/k")
v_thumb=$(best vipsthumbnail -s 200 -o "$tmp/v/%s.jpg" "${files[@]}")
k_dec=$(best "$helper" decode 200 "${files[@]}")
d_dec=$(best djpeg_all -scale 1/8)
k_full=$(best kavio_big)
d_full=$(best djpeg_big)
d_full_fast=$(best djpeg_big -dct fast)
rss_kb=$(/usr/bin/time -f %M "$tool" thumb "$big" --size 200 --out "$tmp/k" 2>&1 >/dev/null | tail -1)

printf 'cold thumbnails, %d files 4000x3000 -> 200:  kavio-tool %.2f s   vipsthumbnail %.2f s   ratio %s (kavio/vips, <= 1 is the target)\n' \
  "$count" "$k_thumb" "$v_thumb" "$(ratio "$k_thumb" "$v_thumb")"
printf 'decode part (DCT 1/8):                     kavio %.2f s   djpeg -scale 1/8 %.2f s   ratio %s (<= 1.5 is the target)\n' \
  "$k_dec" "$d_dec" "$(ratio "$k_dec" "$d_dec")"
printf 'full decode 6000x4000 (x5):                kavio %.2f s   djpeg %.2f s   ratio %s (<= 1.2 is the target); djpeg -dct fast %.2f s   ratio %s\n' \
  "$k_full" "$d_full" "$(ratio "$k_full" "$d_full")" "$d_full_fast" "$(ratio "$k_full" "$d_full_fast")"
printf 'peak memory, thumb --size 200 of 6000x4000: %d kB resident (< 40960 kB is the target)\n' "$rss_kb"
