#!/usr/bin/env bash
# Copy, move, trash and send of 1000 JPEGs with 1000 text companions through
# kavio-tool files, against cp --preserve=mode,timestamps,xattr, mv, gio trash
# and cp -p on the same files in the same run (page cache warm: every tree is made
# and read once before it is timed). Best wall time of RUNS rounds each.
#   bench/fileops_bench.sh [BUILD_DIR] [RUNS]    (default: build-fileops-bench, 3)
# KAVIO_BENCH_MASTER names the kept tree of pictures (default BUILD_DIR/fileops-bench-master).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-fileops-bench}"
runs="${2:-3}"
if [ ! -f "$build/build.ninja" ]; then
  # Release warnings of other subsystems must not stop a measurement.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVIO_BUILD_TESTS=OFF \
    "-DCMAKE_CXX_FLAGS=-Wno-format-truncation -Wno-restrict" >/dev/null
fi
ninja -C "$build" -j2 kavio-tool kavio-bench-jpeg >/dev/null
tool="$build/src/tool/kavio-tool"
# The benchmark trees live beside the build, on the file system the work uses.
# The master tree is made once and kept, so every run times the same pictures;
# the working copies go with the run.
case "$build" in /*) build_abs=$build ;; *) build_abs=$PWD/$build ;; esac
master="${KAVIO_BENCH_MASTER:-$build_abs/fileops-bench-master}"
if [ ! -f "$master/img999.jpg" ] || [ ! -f "$master/img999.txt" ]; then
  echo "making 1000 pictures of 640 x 480 with companions in $master ..." >&2
  rm -rf "$master" "$master.part"
  "$build/bench/kavio-bench-jpeg" make "$master.part" 1000 640 480
  for f in "$master.part"/*.jpg; do printf 'notes for %s\n' "${f##*/}" >"${f%.jpg}.txt"; done
  mv "$master.part" "$master"
fi
tmp="${KAVIO_BENCH_TMP:-$(mktemp -d "$build_abs/fileops-bench.XXXXXX")}"
trap '[ -z "${KAVIO_BENCH_KEEP:-}" ] && rm -rf "$tmp"' EXIT
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
export XDG_DATA_HOME="$tmp/data"
mkdir -p "$XDG_DATA_HOME"

# A working folder whose configuration has one output shortcut "Bench" (no
# questions) into $tmp/send.out: the record is written field by field.
mkdir -p "$tmp/work"
python3 - "$tmp/work/Kavio Data" "$tmp/send.out" <<'PY'
import struct, sys
b = bytearray(244576)
struct.pack_into('<I', b, 0, 74597)           # version
rec = 4 + 101 * 1140 + 1 * 1140               # output record 1
name, path = b'Bench', sys.argv[2].encode()
b[rec:rec + len(name)] = name
b[rec + 32:rec + 32 + len(path)] = path
struct.pack_into('<Ii', b, rec + 868, 0x2, -1)  # "No questions asked", no colour
struct.pack_into('<I', b, rec + 1136, 0x12345678)
open(sys.argv[1], 'wb').write(b)
PY

declare -A best
fresh() {  # fresh NAME: a new copy of the master tree, read once so the cache is warm
  rm -rf "$tmp/$1" "$tmp/$1.out"
  cp -a "$master" "$tmp/$1"
  mkdir -p "$tmp/$1.out"
  cat "$tmp/$1"/* >/dev/null
}
measure() {  # measure NAME COMMAND...: wall seconds, best kept
  local name=$1 t0 t1
  shift
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  best[$name]=$(awk -v a="$t0" -v b="$t1" -v o="${best[$name]:-999999}" 'BEGIN { d = b - a; print (d < o) ? d : o }')
}
in_dir() { (cd "$1" && shift && "$@"); }

for _ in $(seq "$runs"); do
  fresh cp;   measure cp cp --preserve=mode,timestamps,xattr "$tmp"/cp/* "$tmp/cp.out/"
  fresh ours; measure copy "$tool" files copy "$tmp"/ours/*.jpg "$tmp/ours.out" --companions .txt
  fresh hist; measure copy_history "$tool" files copy "$tmp"/hist/*.jpg "$tmp/hist.out" --companions .txt --history
  fresh mv;   measure mv mv "$tmp"/mv/* "$tmp/mv.out/"
  fresh mvo;  measure move "$tool" files move "$tmp"/mvo/*.jpg "$tmp/mvo.out" --companions .txt
  fresh gio;  measure gio gio trash "$tmp"/gio/*
  rm -rf "$XDG_DATA_HOME"/Trash
  fresh tro;  measure trash "$tool" files trash "$tmp"/tro/*.jpg --companions .txt
  rm -rf "$XDG_DATA_HOME"/Trash
  fresh cpp;  measure cp_p cp -p "$tmp"/cpp/*.jpg "$tmp/cpp.out/"
  fresh send; measure send "$tool" files send Bench "$tmp"/send/*.jpg --work "$tmp/work"
done

ratio() {  # ratio LABEL OURS PEER TARGET
  awk -v l="$1" -v o="${best[$2]}" -v p="${best[$3]}" -v t="$4" -v pn="$3" 'BEGIN {
    printf "%-22s %.3f s vs %-4s %.3f s  ratio %.2f  (target %s)\n", l, o, pn, p, o / p, t }'
}
ratio "copy" copy cp "<= 1.3"
ratio "copy with history" copy_history cp "<= 2.0"
ratio "move (one file system)" move mv "<= 5, or <= 1 s"
ratio "trash" trash gio "<= 1.3"
ratio "send (with history)" send cp_p "<= 2.0"
