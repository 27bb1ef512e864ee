#!/bin/sh
# Listing benchmark: `kavio-tool list --sub` over a tree of 10,000 files in 50
# folders against `find TREE -type f -printf '%T@ %s %p\n'` (which also reads
# each file's time and size), same tree, same run, process start included.
# Usage: bench/list_bench.sh [KAVIO_TOOL] [ROUNDS]
# Build the tool optimised first, e.g.
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build-bench -j2 kavio-tool
set -eu

TOOL=${1:-build-bench/src/tool/kavio-tool}
ROUNDS=${2:-10}
[ -x "$TOOL" ] || { echo "no kavio-tool at $TOOL" >&2; exit 2; }

TREE=$(mktemp -d /tmp/kavio-listbench-XXXXXX)
trap 'rm -rf "$TREE"' EXIT INT TERM

# 50 folders of 200 files, with a mix of image and other extensions.
python3 - "$TREE" <<'PY'
import os, sys
root = sys.argv[1]
exts = ["jpg", "tif", "psd", "eps", "JPG", "nef", "txt", "mov"]
for d in range(50):
    folder = os.path.join(root, "roll%02d" % d if d < 40 else "roll%02d/sub%02d" % (d % 10, d))
    os.makedirs(folder, exist_ok=True)
    for f in range(200):
        path = os.path.join(folder, "IMG_%05d.%s" % (d * 200 + f, exts[f % len(exts)]))
        with open(path, "wb") as fh:
            fh.write(b"\xff\xd8\xff" * (f % 7 + 1))
        os.utime(path, (1_600_000_000 + f * 61, 1_600_000_000 + f * 61))
PY

count=$(find "$TREE" -type f | wc -l)
listed=$("$TOOL" list "$TREE" --sub | tail -n 1)
echo "tree: $count files in $(find "$TREE" -type d | wc -l) folders; kavio-tool: $listed"

# Best and median of ROUNDS runs each, alternating so both see the same cache
# state. Wall time includes process start; CPU time (user + system of the child)
# is also shown because it does not depend on what else the machine is doing.
python3 - "$TOOL" "$TREE" "$ROUNDS" <<'PY'
import os, resource, subprocess, sys, time, statistics
tool, tree, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
cmds = {
    "kavio-tool list --sub": [tool, "list", tree, "--sub"],
    "find -printf":          ["find", tree, "-type", "f", "-printf", "%T@ %s %p\n"],
}
wall = {k: [] for k in cmds}
cpu = {k: [] for k in cmds}
def child_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
for _ in range(2):  # warm the cache
    for c in cmds.values():
        subprocess.run(c, stdout=subprocess.DEVNULL, check=True)
for _ in range(rounds):
    for k, c in cmds.items():
        c0, t = child_cpu(), time.perf_counter()
        subprocess.run(c, stdout=subprocess.DEVNULL, check=True)
        wall[k].append(time.perf_counter() - t)
        cpu[k].append(child_cpu() - c0)
for k in cmds:
    print("%-24s wall best %6.1f ms  median %6.1f ms   cpu mean %6.1f ms" % (
        k, min(wall[k]) * 1000, statistics.median(wall[k]) * 1000, statistics.mean(cpu[k]) * 1000))
a, b = "kavio-tool list --sub", "find -printf"
print("ratio kavio/find: wall best %.2f  wall median %.2f  cpu %.2f   (target <= 1.5)" % (
    min(wall[a]) / min(wall[b]), statistics.median(wall[a]) / statistics.median(wall[b]),
    statistics.mean(cpu[a]) / max(statistics.mean(cpu[b]), 1e-9)))
print("load average while measuring: %.2f on %d cores" % (os.getloadavg()[0], os.cpu_count()))
PY
