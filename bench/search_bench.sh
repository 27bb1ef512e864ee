#!/bin/sh
# Search benchmarks over one folder of 10,000 captioned JPEGs, same run:
#  1. loading a 10,000-record list window (`kavio-tool index-list window LIST
#     --count`: read and turned into image-list entries, not printed) against
#     `kavio-tool list` of the same files (target: at most 0.2x); the same with
#     every entry printed is shown beside it;
#  2. the local quick find with its caption cache as the browser runs it (the
#     image list in memory; `kavio-bench-search` times opening the cache and
#     searching every caption) against `grep -ci WORD` over the same captions
#     exported to one text file, process start included (target: at most 3x).
#     `kavio-tool search --local --cache`, which must also list and stat the
#     folder first, is shown for information.
# Usage: bench/search_bench.sh [BUILD_DIR] [ROUNDS]
# Build optimised first, e.g.
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build-bench -j2 kavio-tool kavio-bench-search
set -eu

BUILD=${1:-build-bench}
ROUNDS=${2:-10}
TOOL=$BUILD/src/tool/kavio-tool
BENCH=$BUILD/bench/kavio-bench-search
[ -x "$TOOL" ] || { echo "no kavio-tool at $TOOL" >&2; exit 2; }
[ -x "$BENCH" ] || { echo "no kavio-bench-search at $BENCH" >&2; exit 2; }

WORK=$(mktemp -d /tmp/kavio-searchbench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT INT TERM
TREE=$WORK/pics

# 10,000 small JPEGs whose captions (2:120 and keywords in 2:25) sit in a
# Photoshop resource block; the same caption texts, one file a line, in captions.txt.
python3 - "$TREE" "$WORK/captions.txt" <<'PY'
import os, random, struct, sys
tree, export = sys.argv[1], sys.argv[2]
os.makedirs(tree)
random.seed(7)
words = ("harbour boat sunset city street market portrait crowd river bridge mountain snow "
         "football stadium concert stage election parliament storm flood festival").split()
def dataset(n, text):
    b = text.encode("latin-1")
    return b"\x1c\x02" + bytes([n]) + struct.pack(">H", len(b)) + b
with open(export, "w") as out:
    for i in range(10000):
        caption = " ".join(random.choice(words) for _ in range(30))
        keywords = " ".join(random.choice(words) for _ in range(4))
        stream = dataset(0, "\x00\x02") + dataset(120, caption) + dataset(25, keywords)
        res = b"8BIM" + struct.pack(">H", 0x0404) + b"\0\0" + struct.pack(">I", len(stream)) + stream
        if len(stream) % 2:
            res += b"\0"
        app = b"Photoshop 3.0\0" + res
        path = os.path.join(tree, "IMG_%05d.jpg" % i)
        with open(path, "wb") as f:
            f.write(b"\xff\xd8\xff\xed" + struct.pack(">H", len(app) + 2) + app + b"\xff\xd9")
        os.utime(path, (1_600_000_000 + i * 37, 1_600_000_000 + i * 37))
        out.write(caption + " " + keywords + "\n")
PY

"$TOOL" index-list make "$TREE" --out "$WORK/TIMELIST" --kind time >/dev/null
"$TOOL" search festival --local "$TREE" --cache "$WORK/QuickSearchData" >/dev/null 2>&1
found=$("$TOOL" search festival --local "$TREE" --cache "$WORK/QuickSearchData" 2>&1 >/dev/null)
grepped=$(grep -ci festival "$WORK/captions.txt")
echo "10,000 files; window: $("$TOOL" index-list window "$WORK/TIMELIST" | tail -n 1)"
echo "quick find 'festival': kavio-tool $found; grep -ci: $grepped lines"

python3 - "$TOOL" "$BENCH" "$WORK" "$ROUNDS" <<'PY'
import resource, statistics, subprocess, sys, time
tool, bench, work, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
tree = work + "/pics"
def child_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
def measure(cmd):
    c0, t = child_cpu(), time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t, child_cpu() - c0
def compare(cmds):
    for _ in range(2):
        for c in cmds.values():
            measure(c)
    w = {k: [] for k in cmds}
    c = {k: [] for k in cmds}
    for _ in range(rounds):
        for k, cmd in cmds.items():
            a, b = measure(cmd)
            w[k].append(a)
            c[k].append(b)
    for k in cmds:
        print("%-26s wall best %7.2f ms  median %7.2f ms   cpu median %7.2f ms" %
              (k, min(w[k]) * 1e3, statistics.median(w[k]) * 1e3, statistics.median(c[k]) * 1e3))
    return {k: statistics.median(v) for k, v in w.items()}, {k: statistics.median(v) for k, v in c.items()}

print("1. list window")
w, c = compare({
    "index-list window --count": [tool, "index-list", "window", work + "/TIMELIST", "--count"],
    "index-list window (print)": [tool, "index-list", "window", work + "/TIMELIST"],
    "kavio-tool list": [tool, "list", tree],
})
inproc = subprocess.run([bench, "--window", work + "/TIMELIST", str(rounds)], capture_output=True, text=True).stdout.split()
print("%-26s in-process median %7.2f ms (%s entries)" % ("LoadListWindow", float(inproc[1]), inproc[0]))
for name in ("index-list window --count", "index-list window (print)"):
    r = w[name] / w["kavio-tool list"]
    print("  ratio %s / kavio-tool list: wall %.2fx, cpu %.2fx  (target <= 0.2x) %s" %
          (name, r, c[name] / c["kavio-tool list"], "ok" if r <= 0.2 else "OVER"))

print("2. quick find with the caption cache")
runs = []
for _ in range(rounds):
    out = subprocess.run([bench, tree, work + "/QuickSearchData", "festival", "5"], capture_output=True, text=True).stdout.split()
    runs.append(float(out[2]) / 1e3)
w, c = compare({
    "grep -ci": ["grep", "-ci", "festival", work + "/captions.txt"],
    "kavio-tool search --cache": [tool, "search", "festival", "--local", tree, "--cache", work + "/QuickSearchData"],
})
ours = statistics.median(runs)
print("%-26s in-process median %7.2f ms (hits %s of %s)" % ("cached quick find", ours * 1e3, out[0], out[1]))
r = ours / w["grep -ci"]
print("  ratio cached quick find / grep -ci (median wall): %.2fx  (target <= 3.0x) %s" % (r, "ok" if r <= 3.0 else "OVER"))
PY
