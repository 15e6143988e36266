#!/bin/bash
# httpd_slow_clients.sh [WORKDIR]: slow clients against the embedded web
# server of the sanitizer build (build/test), by hand, inside the test
# sandbox (tests/sandbox/nsbox), where other hosts are addresses added to lo.
# The attackers come from other hosts (10.77.0.1, or many addresses of
# 127.78.0.0/16), the administrator from 127.0.0.1.
#
# 1. One host holds 500 connections with slow headers (-H), then a slow body
#    to a handler (-B), then a slow read of /big (-X), each for 60 s
#    (slowhttptest), against httpd_testd while a curl loop measures /hello.
# 2. A slow-body flood at the usual 1,024 descriptors against the web
#    wizard's web server (frontend_testd with a stand-in back end):
#    slowhttptest -B -c 1100 -i 10 from one host, then 1100 slow bodies from
#    22 networks that come back when closed, each for 60 s, while the
#    logged-in administrator polls the progress feed /percentage.html.
# 3. Descriptors run out (ulimit -n 256) under 600 slow-header clients from
#    12 networks: the server's CPU use, and the next answer after them.
# Prints the worst latency of the measured request and how many of those
# requests failed, and how many descriptors the server held at the most.
# TESTD and FRONTEND name other builds of httpd_testd and frontend_testd (to
# compare with an older one). slowhttptest comes with scripts/setup bench; this
# script installs nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${HTTPD_SLOW_IN_BOX:-}" ]; then
    . "$root/bench/needs.sh"
    bench_need slowhttptest
    bench_check
    [ -x "$root/build/test/tests/frontend_testd" ] && [ -x "$root/build/test/tests/httpd_testd" ] ||
        "$root/scripts/build" "$root/build/test" -DMORVANE_SANITIZE=ON -DMORVANE_TESTS=ON
    HTTPD_SLOW_IN_BOX=1 exec "$root/tests/sandbox/nsbox" "$0" "$@"
fi
work=${1:-/tmp/morvane-httpd-slow}
testd=${TESTD:-$root/build/test/tests/httpd_testd}
frontend=${FRONTEND:-$root/build/test/tests/frontend_testd}
mkdir -p "$work"
rm -f "$work/server.err"
ulimit -n 16384
ip addr add 10.77.0.1/32 dev lo
attacker=10.77.0.1

pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

start_testd() {  # start_testd NOFILE
    rm -f "$work/ports"
    bash -c "ulimit -n $1; exec '$testd' '$work/ports' -ports 0" 2>>"$work/server.err" &
    server=$!
    pids+=($server)
    for _ in $(seq 400); do [ -s "$work/ports" ] && break; sleep 0.05; done
    port=$(head -n 1 "$work/ports")
}

descriptors() { ls "/proc/$server/fd" | wc -l; }

measure() {  # measure SECONDS EXPECTED CURL-ARGS...: every 0.2 s; prints the worst latency, failures, requests, most descriptors
    local end=$((SECONDS + $1)) expected=$2 worst=0 failed=0 asked=0 t most=0 held
    shift 2
    while [ $SECONDS -lt $end ]; do
        asked=$((asked + 1))
        if ! t=$(curl -sf -o "$work/answer" -w '%{time_total}' --max-time 10 "$@") ||
            ! grep -q "$expected" "$work/answer"; then
            failed=$((failed + 1))
            t=10
        fi
        worst=$(awk -v a="$worst" -v b="$t" 'BEGIN {print (b > a) ? b : a}')
        held=$(descriptors)
        [ "$held" -gt "$most" ] && most=$held
        sleep 0.2
    done
    echo "$worst $failed $asked $most"
}

report() {  # report NAME WORST FAILED ASKED MOST
    echo "$1: worst latency ${2}s, $3 of $4 requests failed, server descriptors at the most $5"
}

# Slow clients from the addresses 127.78.N.M, 50 to a network: flood MODE
# COUNT NETWORKS-FROM SECONDS, MODE body (a 4 KB form posted to / a byte a
# second) or headers (a header line every 5 s); a client the server closes
# comes back.
flood() {
    /usr/bin/python3 - "$port" "$@" <<'PY' &
import select, socket, sys, time
port, mode, count, first, seconds = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
if mode == "body":
    start, step, every = b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 4096\r\n\r\nl", b"o", 1
else:
    start, step, every = b"GET /hello HTTP/1.1\r\nHost: x\r\n", b"X-a: b\r\n", 5
def connect(i):
    s = socket.socket()
    s.bind(("127.78.%d.%d" % (first + i // 50, i % 50 + 1), 0))
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    return s
clients = [connect(i) for i in range(count)]
started = [False] * count
end, tick = time.time() + seconds, 0
while time.time() < end:
    for i, s in enumerate(clients):
        try:
            if started[i]:
                if not s.recv(4096):
                    raise OSError()
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            clients[i], started[i] = connect(i), False
            continue
        try:
            if not started[i]:
                p = select.poll()
                p.register(s, select.POLLOUT)
                if p.poll(0):
                    s.send(start)
                    started[i] = True
            elif tick % every == 0:
                s.send(step)
        except OSError:
            pass
    tick += 1
    time.sleep(1)
PY
    flooding=$!
    pids+=($flooding)
}

echo "1. One host, 500 slow connections for 60 s, httpd_testd at 4096 descriptors, /hello measured:"
start_testd 4096
one_host() {  # one_host NAME SLOWHTTPTEST-ARGS...
    local name=$1
    shift
    slowhttptest -c 500 -i 10 -r 100 -l 60 "$@" >/dev/null 2>&1 &
    local attack=$!
    pids+=($attack)
    sleep 5
    report "  $name" $(measure 50 hello "http://127.0.0.1:$port/hello")
    wait "$attack" || true
}
one_host slow-headers -H -u "http://$attacker:$port/hello"
one_host slow-body -B -s 8192 -u "http://$attacker:$port/echo-body"
one_host slow-read -X -w 10 -y 20 -n 5 -z 32 -k 3 -u "http://$attacker:$port/big"
kill "$server"
wait "$server" || true

echo "2. Slow bodies at 1,024 descriptors, the web wizard's web server, the logged-in progress feed measured:"
mkdir -p "$work/answers"
cat >"$work/answers/get_progress_delta.xml" <<'XML'
<morvane status="ok"><products><product id="quarn" name="Quarn"><progress status="in_progress" percentage="40"/></product></products></morvane>
XML
echo '<morvane status="ok"><page id="summary"/></morvane>' >"$work/answers/get_current_page.xml"
/usr/bin/python3 "$root/tests/webpages/fake_backend.py" --answers "$work/answers" --log "$work/backend.log" >/dev/null &
pids+=($!)
secret=abcdefghijklmnopqrst
(cd "$work" && WEB_SECRET=$secret exec bash -c "ulimit -n 1024; exec '$frontend' 8447") 2>"$work/frontend.err" &
server=$!
pids+=($server)
port=8447
for _ in $(seq 400); do curl -s -o /dev/null "http://127.0.0.1:$port/css/style.css" && break; sleep 0.05; done
session=$(curl -s -D - -o /dev/null "http://127.0.0.1:$port/?secret=$secret" | sed -n 's/^Set-Cookie: sessionID=\([a-z]*\).*/\1/p')
feed() { measure 50 prodId -b "sessionID=$session" "http://127.0.0.1:$port/percentage.html"; }
slowhttptest -B -c 1100 -i 10 -r 100 -l 60 -u "http://$attacker:$port/" >/dev/null 2>&1 &
attack=$!
pids+=($attack)
sleep 10
report "  slowhttptest -B -c 1100 -i 10, one host" $(feed)
wait "$attack" || true
flood body 1100 10 60
sleep 10
report "  1100 slow bodies from 22 networks" $(feed)
wait "$flooding" || true
kill "$server"
wait "$server" || true

echo "3. Descriptors run out (ulimit -n 256), 600 slow-header clients from 12 networks:"
start_testd 256
flood headers 600 40 30
sleep 10
before=$(awk '{print $14 + $15}' "/proc/$server/stat")
sleep 10
after=$(awk '{print $14 + $15}' "/proc/$server/stat")
ticks=$(getconf CLK_TCK)
echo "  server held $(descriptors) descriptors," \
    "CPU use $(awk -v t=$((after - before)) -v hz="$ticks" 'BEGIN {printf "%.0f%%", t / hz / 10 * 100}') over 10 s"
wait "$flooding" || true
t=$(curl -s -o /dev/null -w '%{time_total}' --max-time 60 "http://127.0.0.1:$port/hello" || echo failed)
echo "  after the attack: /hello in ${t}s"
kill "$server"
wait "$server" || true
grep -hE "AddressSanitizer|runtime error" "$work/server.err" "$work/frontend.err" || echo "sanitizers: clean"
