#!/usr/bin/env bash
# Text export and import of captions against exiftool's CSV, same files, same
# run: COUNT small JPEGs, each with a caption of title, by-line, keywords and a
# two-line caption.
#   bench/text_exchange_bench.sh [BUILD_DIR] [COUNT]     (default: build-bench-captions, 10000)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench-captions}"
count="${2:-10000}"
scripts/setup-deps
bench/setup-bench-deps
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVIO_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
fi
ninja -C "$build" -j2 kavio-tool >/dev/null
tool="$(realpath "$build/src/tool/kavio-tool")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/kv" "$tmp/ex"
printf 'P6\n64 48\n255\n' >"$tmp/p.ppm"
head -c $((64 * 48 * 3)) /dev/urandom >>"$tmp/p.ppm"
cjpeg -quality 85 "$tmp/p.ppm" >"$tmp/seed.jpg"
"$tool" caption set "$tmp/seed.jpg" 2:005=Title 2:080=Ann '2:120=First line\nSecond line' \
  2:025=Sport 2:025=Football 2:025=Spain 2:090=Madrid 2:187=ID-1 2>/dev/null
for i in $(seq -w 1 "$count"); do cp "$tmp/seed.jpg" "$tmp/kv/img$i.jpg"; done
cp "$tmp"/kv/*.jpg "$tmp/ex/"

now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

cd "$tmp"
t0=$(now); "$tool" caption export kv/*.jpg --layout Norvane --out kv.txt 2>/dev/null; t1=$(now)
exiftool -q -csv -IPTC:all ex >ex.csv; t2=$(now)
kv_export=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
ex_export=$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')
sed -i 's/Title/Changed/' kv.txt ex.csv
t0=$(now); "$tool" caption import kv.txt --layout Norvane >/dev/null 2>&1; t1=$(now)
exiftool -q -overwrite_original -csv=ex.csv ex >/dev/null; t2=$(now)
kv_import=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
ex_import=$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')
[ "$(exiftool -s3 -ObjectName kv/img$(seq -w 1 "$count" | tail -1).jpg)" = Changed ] || { echo "import did not write" >&2; exit 1; }

printf '%-8s %8s %12s %12s %8s\n' step files kavio_s exiftool_s ratio
printf '%-8s %8d %12.3f %12.3f %8s  (target <= 0.2)\n' export "$count" "$kv_export" "$ex_export" "$(ratio "$kv_export" "$ex_export")"
printf '%-8s %8d %12.3f %12.3f %8s  (target <= 0.3)\n' import "$count" "$kv_import" "$ex_import" "$(ratio "$kv_import" "$ex_import")"
