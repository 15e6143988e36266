#!/bin/bash
# resolver_bench.sh [WORKDIR]: the package resolver against libsolv's testsolv,
# first on one model of Debian bookworm's main package index (Conflicts and
# Breaks as conflicts) and this host's installed packages, then on the
# synthetic universes of synthetic_universes.py (equal providers that only
# trials tell apart, conflict density, obsoletes chains, multilib). Installs
# libsolv-tools and libsolv's headers when missing and fetches the apt lists
# when there are none; run by hand, as root. SIZES (default 20,200) are the
# Debian job sizes; add 1000 for the long one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/morvane-resolver-bench}
build=${BUILD_DIR:-$root/build/bench-repository}
sizes=${SIZES:-20,200}
mkdir -p "$work"

if ! command -v testsolv >/dev/null || [ ! -f /usr/include/solv/testcase.h ]; then
    apt-get install -y libsolv-tools libsolv-dev libsolvext-dev >/dev/null
fi
pattern='/var/lib/apt/lists/*_dists_bookworm_main_binary-amd64_Packages*'
# shellcheck disable=SC2086
if ! ls $pattern >/dev/null 2>&1; then
    apt-get update >/dev/null
fi
# shellcheck disable=SC2086
list=$(ls $pattern | head -n 1)
/usr/lib/apt/apt-helper cat-file "$list" > "$work/Packages"
python3 "$root/bench/debian_packages_to_cache.py" --resolver-universe "$work" "$work/Packages"
python3 "$root/bench/synthetic_universes.py" "$work/synthetic" >/dev/null

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVANE_BENCH=ON -DMORVANE_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target resolver_bench -j "$(nproc)" >/dev/null
status=0
"$build/bench/resolver_bench" "$work" 20261214 "$sizes" || status=1
for universe in "$work"/synthetic/*/; do
    echo
    "$build/bench/resolver_bench" "${universe%/}" --compare || status=1
done
exit $status
