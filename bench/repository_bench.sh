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

. "$root/bench/needs.sh"
bench_need installcheck deb2solv python3
bench_need_build
bench_need_debian_list
bench_check
pattern='/var/lib/apt/lists/*_dists_bookworm_main_binary-amd64_Packages*'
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
