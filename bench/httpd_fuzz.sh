#!/bin/bash
# httpd_fuzz.sh [RUNS] [WORKDIR]: builds the embedded web server's request
# fuzz target with clang's libFuzzer (and ASan/UBSan) in BUILD_DIR (default
# build/fuzz, JOBS parallel jobs) and runs it from the seed corpus in
# tests/httpd/data/fuzz for RUNS inputs (default 20 million). Needs clang and
# its libFuzzer runtime (fuzz/README.md); installs nothing. Run by hand. New corpus entries stay in WORKDIR/corpus;
# crashes are written there as crash-* files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20000000}
work=${2:-/tmp/morvane-httpd-fuzz}
mkdir -p "$work/corpus"

if ! command -v clang++ >/dev/null; then
    echo "$0: clang++ is missing: install Debian's clang and libclang-rt-14-dev (fuzz/README.md)" >&2
    exit 1
fi
# Built through CMake like the other fuzz targets, so that the server's own
# libraries come along whatever they grow to need.
build=${BUILD_DIR:-$root/build/fuzz}
if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_FUZZ=ON \
        -DMORVANE_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target fuzz_httpd_request -j "${JOBS:-4}" >/dev/null
cp "$build/fuzz/fuzz_httpd_request" "$work/httpd_request_fuzz"
cd "$work"
./httpd_request_fuzz -runs="$runs" -max_len=70000 -rss_limit_mb=4096 -print_final_stats=1 \
    corpus "$root/tests/httpd/data/fuzz"
