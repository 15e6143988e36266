#!/bin/bash
# httpd_fuzz.sh [RUNS] [WORKDIR]: builds the embedded web server's request
# fuzz target with clang's libFuzzer (and ASan/UBSan) and runs it from the
# seed corpus in tests/httpd/data/fuzz for RUNS inputs (default 20 million).
# Installs clang when missing; run by hand. New corpus entries stay in
# WORKDIR/corpus; crashes are written there as crash-* files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20000000}
work=${2:-/tmp/morvane-httpd-fuzz}
mkdir -p "$work/corpus"

if ! command -v clang++ >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang >/dev/null
fi
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "$root/fuzz/HttpdRequestFuzz.cpp" "$root"/httpd/*.cpp \
    -lssl -lcrypto -lpthread -o "$work/httpd_request_fuzz"
cd "$work"
./httpd_request_fuzz -runs="$runs" -max_len=70000 -rss_limit_mb=4096 -print_final_stats=1 \
    corpus "$root/tests/httpd/data/fuzz"
