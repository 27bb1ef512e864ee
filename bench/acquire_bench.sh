#!/usr/bin/env bash
# Acquisition against its peers, same run, single-threaded:
#   1. colour pages at 300 dpi from SANE's test backend, into memory, vs
#      scanimage (target <= 1.2): 100 pages in one session, as a pile is
#      scanned, against one scanimage --batch run (which writes each page over
#      one file in the temporary folder: it renames its output into place, so
#      it must never be pointed at /dev/null), and 50 single-page runs, one
#      process each, which also count the start of our scanner helper, against
#      scanimage to /dev/null;
#   2. NEF full decode vs dcraw_emu -T -Z - > /dev/null (target <= 1.1), one
#      process per file on both sides;
#   3. NEF want 800 (half-size decode fitted to 800) vs dcraw_emu -h (target <= 1.0).
#      The peer runs with -w, the camera white balance our decode uses: without
#      it the two do different work on files that carry no camera balance (the
#      generated ones here), where asking for it costs an extra averaging pass;
#   4. a folder of 100 NEFs browsed at thumbnail size: the number of full raw
#      unpacks (target 0).
#   bench/acquire_bench.sh [BUILD_DIR] [COUNT]     (default: build-bench-acquire, 10 NEFs of 3008 x 2000)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench-acquire}"
count="${2:-10}"
scripts/setup-deps
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVIO_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
fi
ninja -C "$build" -j2 kavio-bench-acquire >/dev/null
helper="$build/bench/kavio-bench-acquire"

tmp="${KAVIO_BENCH_TMP:-$(mktemp -d)}"
trap '[ -z "${KAVIO_BENCH_KEEP:-}" ] && rm -rf "$tmp"' EXIT
# Only SANE's built-in test backend: no hardware, and the same for both sides.
mkdir -p "$tmp/sane"
echo test >"$tmp/sane/dll.conf"
export SANE_CONFIG_DIR="$tmp/sane" OMP_NUM_THREADS=1
"$helper" make "$tmp/set" "$count" 3008 2000
"$helper" make "$tmp/folder" 100 3008 2000
files=("$tmp"/set/*.nef)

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
each() {  # each COMMAND-PREFIX: one process per NEF
  echo "for f in $(q "${files[@]}"); do $1 \"\$f\" >/dev/null; done"
}

# One scan takes a few milliseconds: many in a row give a measurable time.
pair kpile "$(q "$helper" scan test:0 300 100)" \
     spile "$(q scanimage -d test:0 --mode Color --resolution 300 --format=pnm --batch="$tmp/pile.pnm" --batch-count=100)"
pair kscan "for i in \$(seq 50); do $(q "$helper" scan test:0 300); done" \
     sscan "for i in \$(seq 50); do $(q scanimage -d test:0 --mode Color --resolution 300) >/dev/null; done"
pair kfull "$(each "$(q "$helper" nef 0)")" dfull "$(each "dcraw_emu -w -T -Z -")"
pair khalf "$(each "$(q "$helper" nef 800)")" dhalf "$(each "dcraw_emu -w -h -T -Z -")"
browse=$("$helper" browse "$tmp/folder")

line() {  # line LABEL A B TARGET PEER
  printf '%-40s cpu %6.2f s vs %6.2f s  ratio %s   (wall %.2f s vs %.2f s  ratio %s)  target <= %s against %s\n' \
    "$1" "${cpu[$2]}" "${cpu[$3]}" "$(ratio "${cpu[$2]}" "${cpu[$3]}")" \
    "${wall[$2]}" "${wall[$3]}" "$(ratio "${wall[$2]}" "${wall[$3]}")" "$4" "$5"
}
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
line "colour scan at 300 dpi, 100 in a session" kpile spile 1.2 "scanimage --batch-count=100 (to a file)"
line "colour scan at 300 dpi, 50 processes" kscan sscan 1.2 "scanimage > /dev/null"
line "NEF full decode, $count x 3008x2000" kfull dfull 1.1 "dcraw_emu -w -T -Z -"
line "NEF want 800, $count x 3008x2000" khalf dhalf 1.0 "dcraw_emu -w -h -T -Z -"
echo "browsing 100 NEFs at 200 pixels: $browse (target: 0 raw unpacks)"
