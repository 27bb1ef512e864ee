#!/usr/bin/env bash
# Upload and slide show figures in one run:
#  - 20 uploads of 10 MB through kavio-tool upload against a loop of
#    curl -H 'Expect:' -F to the same local receiver (best of RUNS rounds);
#  - the resident memory of kavio-tool while it sends one 200 MB file;
#  - the next 24-megapixel picture of a slide show on screen after the key.
#   bench/output_bench.sh [BUILD_DIR] [RUNS]    (default: build-output-bench, 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-output-bench}"
runs="${2:-3}"
if [ ! -f "$build/build.ninja" ]; then
  # Release warnings of other subsystems must not stop a measurement.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVIO_BUILD_TESTS=OFF \
    "-DCMAKE_CXX_FLAGS=-Wno-format-truncation -Wno-restrict" >/dev/null
fi
ninja -C "$build" -j2 kavio-tool kavio-bench-slide-show >/dev/null
tool="$PWD/$build/src/tool/kavio-tool"
tmp="$(mktemp -d "$PWD/$build/output-bench.XXXXXX")"
receiver_pid=""
cleanup() {
  [ -n "$receiver_pid" ] && kill "$receiver_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

mkdir -p "$tmp/files" "$tmp/received" "$tmp/work" "$tmp/tmp"
for i in $(seq -w 1 20); do head -c 10000000 /dev/urandom >"$tmp/files/f$i.bin"; done
head -c 200000000 /dev/urandom >"$tmp/big.bin"
cat "$tmp"/files/* "$tmp/big.bin" >/dev/null

# The receiver reads every byte and throws it away, so both clients meet the same server.
KAVIO_RECEIVER_DISCARD=1 python3 tests/output/upload_receiver.py "$tmp/received" 900 >"$tmp/port" &
receiver_pid=$!
while [ ! -s "$tmp/port" ]; do sleep 0.1; done
url="http://127.0.0.1:$(head -1 "$tmp/port")/upload"
export KAVIO_UPLOAD_PASSWORD=bench TMPDIR="$tmp/tmp"

best_kavio=999999 best_curl=999999
for r in $(seq 1 "$runs"); do
  t0=$(date +%s.%N)
  "$tool" upload "$url" "$tmp"/files/*.bin --user bench --work "$tmp/work" >/dev/null 2>&1
  t1=$(date +%s.%N)
  for f in "$tmp"/files/*.bin; do
    curl -s -o /dev/null -H 'Expect:' -F username=bench -F password=bench -F "file1=@$f" "$url"
  done
  t2=$(date +%s.%N)
  best_kavio=$(echo "$t1 - $t0" | bc -l | awk -v b="$best_kavio" '{print ($1 < b) ? $1 : b}')
  best_curl=$(echo "$t2 - $t1" | bc -l | awk -v b="$best_curl" '{print ($1 < b) ? $1 : b}')
done
printf 'upload 20 x 10 MB: kavio-tool %.3f s, curl loop %.3f s, ratio %.2f (target <= 1.1)\n' \
  "$best_kavio" "$best_curl" "$(echo "$best_kavio / $best_curl" | bc -l)"

/usr/bin/time -f '%M' -o "$tmp/rss" "$tool" upload "$url" "$tmp/big.bin" --user bench --work "$tmp/work" >/dev/null 2>&1
rss=$(tail -1 "$tmp/rss")
printf 'upload of 200 MB: kavio-tool resident memory %.1f MB (target < 64 MB)\n' "$(echo "$rss / 1024" | bc -l)"

"$build/bench/kavio-bench-slide-show" "$tmp/slides" 4 6000 4000
