#!/usr/bin/env bash
# kill -9 at random moments during thumbnail stores into pictures' appended
# chains; after each kill the store journal is settled and every picture is
# checked (decodes, caption and saved settings intact). Prints the counts.
#   bench/chain_store_crash.sh [BUILD_DIR] [STORES] [PICTURES]   (default: build-test, 300, 8)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-test}"
stores="${2:-300}"
pictures="${3:-8}"
ninja -C "$build" -j2 kavio-bench-chain-crash >/dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
echo "filesystem of the pictures: $(stat -f -c %T "$tmp")"
"$build/bench/kavio-bench-chain-crash" "$tmp" "$stores" "$pictures"
