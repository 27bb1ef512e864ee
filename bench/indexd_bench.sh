#!/bin/sh
# Index server benchmarks, same run:
#  1. the first index of COUNT (10,000) captioned JPEGs (`kavio-indexd --root R
#     --once`: walk, caption reads, header probes, Xapian, lists) against
#     `exiftool -q -r -csv -IPTC:All` over the same files (target: at most 0.5x);
#  then the archive grows to BIG (100,000) pictures, indexed untimed, and:
#  2. a walk of the unchanged archive (`kavio-indexd --once` again: start,
#     walk, nothing to write) against `find -printf '%C@ %T@ %s %i\n'`
#     (target: at most 2x);
#  3. a query round trip through the file protocol (`kavio-tool search R
#     QUERY` against the watching server: request, answer, hit list read)
#     against `grep -rliw WORD` over the captions exported as one text file per
#     picture, with the same hit count (target: at most 0.2x). The client
#     looks for the answer every 100 ms (the protocol's pass), so no round
#     trip is shorter than one pass plus the tool's start.
# Usage: bench/indexd_bench.sh [BUILD_DIR] [COUNT] [BIG]
# Build optimised first, e.g.
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build-bench -j2 kavio-tool kavio-indexd
set -eu

BUILD=${1:-build-bench}
COUNT=${2:-10000}
BIG=${3:-100000}
TOOL=$BUILD/src/tool/kavio-tool
INDEXD=$BUILD/src/indexd/kavio-indexd
[ -x "$TOOL" ] || { echo "no kavio-tool at $TOOL" >&2; exit 2; }
[ -x "$INDEXD" ] || { echo "no kavio-indexd at $INDEXD" >&2; exit 2; }
command -v exiftool >/dev/null || { echo "exiftool missing (scripts/setup-deps)" >&2; exit 2; }

WORK=$(mktemp -d /tmp/kavio-indexdbench-XXXXXX)
SERVER=""
trap '[ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null; rm -rf "$WORK"' EXIT INT TERM
ROOT=$WORK/archive

# Pictures FIRST..LAST-1: a caption of 30 words and 4 keywords in a minimal
# JPEG, and the same text exported for grep. Every 97th mentions a zeppelin.
generate() {
python3 - "$ROOT/photos" "$WORK/text" "$1" "$2" <<'PY'
import os, random, struct, sys
tree, export, first, last = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
random.seed(7 + first)
words = ("harbour boat sunset city street market portrait crowd river bridge mountain snow "
         "football stadium concert stage election parliament storm flood festival").split()
def dataset(n, text):
    b = text.encode("latin-1")
    return b"\x1c\x02" + bytes([n]) + struct.pack(">H", len(b)) + b
for i in range(first, last):
    sub = "f%03d" % (i % 500)
    folder = os.path.join(tree, sub)
    os.makedirs(folder, exist_ok=True)
    os.makedirs(os.path.join(export, sub), exist_ok=True)
    caption = " ".join(random.choices(words, k=30))
    keywords = " ".join(random.choices(words, k=4))
    if i % 97 == 0:
        caption += " zeppelin"
    stream = dataset(0, "\x00\x02") + dataset(120, caption) + dataset(25, keywords)
    res = b"8BIM" + struct.pack(">H", 0x0404) + b"\0\0" + struct.pack(">I", len(stream)) + stream
    if len(stream) % 2:
        res += b"\0"
    app = b"Photoshop 3.0\0" + res
    with open(os.path.join(folder, "IMG_%06d.jpg" % i), "wb") as f:
        f.write(b"\xff\xd8\xff\xed" + struct.pack(">H", len(app) + 2) + app + b"\xff\xd9")
    with open(os.path.join(export, sub, "IMG_%06d.txt" % i), "w") as out:
        out.write(caption + "\n" + keywords + "\n")
PY
sync
}
generate 0 "$COUNT"

now() { date +%s.%N; }
ratio() { python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print('%.3f' % (a / b if b else 0))" "$1" "$2"; }

t0=$(now); "$INDEXD" --root "$ROOT" --once; t1=$(now)
first=$(python3 -c "print($t1 - $t0)")
t0=$(now); exiftool -q -r -csv -IPTC:All "$ROOT/photos" >/dev/null; t1=$(now)
exif=$(python3 -c "print($t1 - $t0)")
echo "first index of $COUNT: kavio-indexd ${first}s  exiftool ${exif}s  ratio $(ratio "$first" "$exif") (target <= 0.5)"

[ "$BIG" -gt "$COUNT" ] && generate "$COUNT" "$BIG"
t0=$(now); "$INDEXD" --root "$ROOT" --once; t1=$(now)
echo "indexing up to $BIG pictures: $(python3 -c "print('%.1f' % ($t1 - $t0))")s (not compared)"
# Warm caches for both sides, as a rescan meets them.
find "$ROOT/photos" -printf '%C@ %T@ %s %i\n' >/dev/null
"$INDEXD" --root "$ROOT" --once
t0=$(now); "$INDEXD" --root "$ROOT" --once; t1=$(now)
again=$(python3 -c "print($t1 - $t0)")
t0=$(now); find "$ROOT/photos" -printf '%C@ %T@ %s %i\n' >/dev/null; t1=$(now)
walk=$(python3 -c "print($t1 - $t0)")
echo "unchanged walk of $BIG: kavio-indexd ${again}s  find ${walk}s  ratio $(ratio "$again" "$walk") (target <= 2)"

"$INDEXD" --root "$ROOT" & SERVER=$!
sleep 2
"$TOOL" search "$ROOT" " (zeppelin) " >/dev/null 2>&1
grep -rliw zeppelin "$WORK/text" >/dev/null
# Best of three for both, warm.
least() { python3 -c "import sys; a = float(sys.argv[1]); b = sys.argv[2]; print(min(a, float(b)) if b else a)" "$1" "$2"; }
query=""; grepping=""
for i in 1 2 3; do
    t0=$(now); hits=$("$TOOL" search "$ROOT" " (zeppelin) " 2>/dev/null | grep -c '\.jpg$' || true); t1=$(now)
    query=$(least "$(python3 -c "print($t1 - $t0)")" "$query")
    t0=$(now); grepped=$(grep -rliw zeppelin "$WORK/text" | wc -l); t1=$(now)
    grepping=$(least "$(python3 -c "print($t1 - $t0)")" "$grepping")
done
echo "query round trip over $BIG: kavio-tool search ${query}s ($hits hits)  grep -rliw ${grepping}s ($grepped hits)  ratio $(ratio "$query" "$grepping") (target <= 0.2)"
[ "$hits" = "$grepped" ] || { echo "hit counts differ" >&2; exit 1; }
