#!/usr/bin/env bash
# Start-up time of kavio from launch to the main window shown, with a full
# KAVIO.INI (filled by a first start), as the median of several runs.
#   bench/startup.sh [BUILD_DIR] [RUNS]     (default: build, 7)
# It runs on the offscreen platform so that no display is needed and the
# figures do not depend on a window manager. Two series: with the normal
# 3-second splash (what a user waits on an existing installation) and with the
# splash closing at once (the loading work alone).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-7}"
kavio="$build/src/shell/kavio"
[ -x "$kavio" ] || { echo "startup: $kavio not built (cmake --build $build --target kavio)" >&2; exit 1; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/work" "$tmp/run" && chmod 700 "$tmp/run"
: > "$tmp/work/KAVIO.INI"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$tmp/run" KAVIO_REPORT_SHOWN=1 KAVIO_EXIT_WHEN_SHOWN=1

run_once() {  # prints launch-to-shown milliseconds
  local start shown
  start=$(date +%s%3N)
  shown=$(cd "$tmp/work" && "$OLDPWD/$kavio" 2>&1 >/dev/null | sed -n 's/.*at \([0-9]*\) ms since the epoch.*/\1/p')
  [ -n "$shown" ] || { echo "startup: kavio did not report its window" >&2; exit 1; }
  echo $((shown - start))
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2] + a[NR/2+1]) / 2)}'; }

KAVIO_SPLASH_MS=0 run_once >/dev/null  # the first start fills KAVIO.INI and writes "Kavio Data"
lines=$(grep -c . "$tmp/work/KAVIO.INI")

series() {  # $1 = splash milliseconds
  for _ in $(seq "$runs"); do KAVIO_SPLASH_MS="$1" run_once; done | median
}
with_splash=$(series 3000)
loading=$(series 0)
echo "kavio start-up, launch to main window shown, median of $runs runs ($lines lines in KAVIO.INI)"
echo "  with the 3 s splash:        $with_splash ms"
echo "  splash closing at once:     $loading ms"
awk -v a="$with_splash" -v b="$loading" 'BEGIN {printf "  ratio splash / loading:     %.2f\n", (b > 0 ? a / b : 0)}'
