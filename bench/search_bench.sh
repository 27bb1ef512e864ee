#!/bin/sh
# Search benchmarks over one folder of 10,000 captioned JPEGs, same run:
#  1. a 10,000-record list window (`kavio-tool index-list window` of its TIMELIST)
#     against `kavio-tool list` of the same files (target: at most 0.2x);
#  2. the local quick find with its caption cache (`kavio-tool search WORD --local
#     FOLDER --cache FILE`) against `grep -ci WORD` over the same captions
#     exported to one text file (target: at most 3x).
# Process start is included on both sides.
# Usage: bench/search_bench.sh [KAVIO_TOOL] [ROUNDS]
# Build the tool optimised first, e.g.
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build-bench -j2 kavio-tool
set -eu

TOOL=${1:-build-bench/src/tool/kavio-tool}
ROUNDS=${2:-10}
[ -x "$TOOL" ] || { echo "no kavio-tool at $TOOL" >&2; exit 2; }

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

python3 - "$TOOL" "$WORK" "$ROUNDS" <<'PY'
import resource, statistics, subprocess, sys, time
tool, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
tree = work + "/pics"
pairs = [
    ("list window", [tool, "index-list", "window", work + "/TIMELIST"],
     "kavio-tool list", [tool, "list", tree], 0.2),
    ("quick find, cached", [tool, "search", "festival", "--local", tree, "--cache", work + "/QuickSearchData"],
     "grep -ci", ["grep", "-ci", "festival", work + "/captions.txt"], 3.0),
]
def child_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
def measure(cmd):
    c0, t = child_cpu(), time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t, child_cpu() - c0
for name, ours, peer_name, peer, target in pairs:
    for _ in range(2):
        measure(ours), measure(peer)
    w = {name: [], peer_name: []}
    c = {name: [], peer_name: []}
    for _ in range(rounds):
        for k, cmd in ((name, ours), (peer_name, peer)):
            a, b = measure(cmd)
            w[k].append(a)
            c[k].append(b)
    for k in w:
        print("%-20s wall best %7.1f ms  median %7.1f ms   cpu median %7.1f ms" %
              (k, min(w[k]) * 1e3, statistics.median(w[k]) * 1e3, statistics.median(c[k]) * 1e3))
    ratio = statistics.median(w[name]) / statistics.median(w[peer_name])
    print("  ratio %s / %s (median wall): %.2fx  (target <= %.1fx) %s" %
          (name, peer_name, ratio, target, "ok" if ratio <= target else "OVER"))
PY
