#!/bin/bash
# httpd_slow_clients.sh [WORKDIR]: slow clients against the embedded web
# server of the sanitizer build (build/test), by hand, on loopback.
#
# slowhttptest holds 500 connections with slow headers (-H), then a slow body
# to a handler (-B), then a slow read of /big (-X), each for 60 s, while a curl
# loop measures /hello. Prints the latency of /hello (it should stay below
# 1 s), how many connections the server held at the most, and its CPU use
# while accept fails because descriptors ran out (ulimit -n 256 for that run).
# Installs slowhttptest when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/morvane-httpd-slow}
testd=${TESTD:-$root/build/test/tests/httpd_testd}
mkdir -p "$work"
command -v slowhttptest >/dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends slowhttptest >/dev/null
[ -x "$testd" ] || "$root/scripts/build" "$root/build/test" -DMORVANE_SANITIZE=ON -DMORVANE_TESTS=ON

pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

start_server() {  # start_server NOFILE
    rm -f "$work/ports"
    bash -c "ulimit -n $1; exec '$testd' '$work/ports' -ports 0" 2>"$work/server.err" &
    server=$!
    pids+=($server)
    for _ in $(seq 400); do [ -s "$work/ports" ] && break; sleep 0.05; done
    port=$(head -n 1 "$work/ports")
}

connections() { ls "/proc/$server/fd" | wc -l; }

measure() {  # measure SECONDS: curl /hello every 0.2 s; prints the worst latency and the most descriptors
    local end=$((SECONDS + $1)) worst=0 t most=0 held
    while [ $SECONDS -lt $end ]; do
        t=$(curl -s -o /dev/null -w '%{time_total}' --max-time 10 "http://127.0.0.1:$port/hello" || echo 10)
        worst=$(python3 -c "print(max($worst, $t))")
        held=$(connections); [ "$held" -gt "$most" ] && most=$held
        sleep 0.2
    done
    echo "$worst $most"
}

run_attack() {  # run_attack NAME ARGS...
    local name=$1; shift
    slowhttptest -c 500 -i 10 -r 100 -l 60 "$@" -g -o "$work/$name" >/dev/null 2>&1 &
    local attack=$!
    pids+=($attack)
    sleep 5
    local worst most
    read -r worst most <<<"$(measure 50)"
    wait "$attack" || true
    echo "$name: worst /hello latency ${worst}s, server descriptors at the most $most"
}

ulimit -n 4096
start_server 4096
run_attack slow-headers -H -u "http://127.0.0.1:$port/hello"
run_attack slow-body -B -s 8192 -u "http://127.0.0.1:$port/echo-body"
run_attack slow-read -X -w 10 -y 20 -n 5 -z 32 -k 3 -u "http://127.0.0.1:$port/big"
kill "$server"; wait "$server" || true

# Descriptors run out: accept keeps failing and the loop keeps polling.
start_server 256
slowhttptest -c 600 -H -i 10 -r 200 -l 30 -u "http://127.0.0.1:$port/hello" >/dev/null 2>&1 &
attack=$!
pids+=($attack)
sleep 10
before=$(awk '{print $14 + $15}' "/proc/$server/stat")
sleep 10
after=$(awk '{print $14 + $15}' "/proc/$server/stat")
ticks=$(getconf CLK_TCK)
echo "descriptors exhausted (ulimit -n 256): server held $(connections) descriptors," \
    "CPU use $(python3 -c "print('%.0f%%' % (($after - $before) / $ticks / 10 * 100))") over 10 s"
wait "$attack" || true
t=$(curl -s -o /dev/null -w '%{time_total}' --max-time 60 "http://127.0.0.1:$port/hello" || echo failed)
echo "after the attack: /hello in ${t}s"
grep -E "AddressSanitizer|runtime error" "$work/server.err" || echo "sanitizers: clean"
