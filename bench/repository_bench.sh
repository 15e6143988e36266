#!/bin/bash
# repository_bench.sh [WORKDIR]: reads Debian bookworm's main package index,
# as a gzip headers file, into the repository the way a run does, and
# compares it with libsolv's deb2solv and installcheck on the same index.
# Needs libsolv's tools and apt's lists, which scripts/setup bench installs and
# fetches; run by hand.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/morvane-repository-bench}
build=${BUILD_DIR:-$root/build/bench-repository}
mkdir -p "$work"

if ! command -v installcheck >/dev/null || ! command -v deb2solv >/dev/null; then
    echo "error: libsolv's tools are missing: run scripts/setup bench first" >&2
    exit 2
fi
pattern='/var/lib/apt/lists/*_dists_bookworm_main_binary-amd64_Packages*'
# shellcheck disable=SC2086
if ! ls $pattern >/dev/null 2>&1; then
    echo "error: apt has no list of Debian 12's main packages: run scripts/setup bench first" >&2
    exit 2
fi
# shellcheck disable=SC2086
list=$(ls $pattern | head -n 1)
/usr/lib/apt/apt-helper cat-file "$list" > "$work/Packages"
python3 "$root/bench/debian_packages_to_cache.py" --headers "$work/Packages" | gzip > "$work/headers.gz"
echo "index: $(grep -c '^Package:' "$work/Packages") packages, $(du -h "$work/headers.gz" | cut -f1) as a gzip headers file"

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVANE_BENCH=ON -DMORVANE_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target repository_bench -j "$(nproc)" >/dev/null
"$build/bench/repository_bench" "$work/headers.gz" "$work/Packages" amd64
