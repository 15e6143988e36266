#!/bin/bash
# bench/mirror_bench.sh [PACKAGES] [MIB] [ROUNDS]: the mirror's first and second run
# over PACKAGES files of MIB MiB each (default 200 of 1) from the loopback
# server of the tests, against curl fetching the same URLs in the same run
# (mirror_bench). Builds the benchmark; run by hand.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench}
. "$root/bench/needs.sh"
bench_need curl python3
bench_need_build
bench_check
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVANE_BENCH=ON -DMORVANE_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target mirror_bench -j "${JOBS:-4}" >/dev/null
"$build/bench/mirror_bench" "${1:-200}" "${2:-1}" "${3:-3}"
