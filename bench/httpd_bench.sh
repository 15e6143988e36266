#!/bin/bash
# httpd_bench.sh [WORKDIR]: the embedded web server against nginx on loopback.
#
# httpd-testd serves the 163 KB prototype.js and a 4 KB HTML page from memory
# through handlers, as the web wizard serves its static files; nginx serves
# the same bytes from files with one worker process (the server is single
# threaded), keep-alive off (handler replies close the connection) and access
# logs off. Prints requests per second, p99 latency and the ratios, and the
# server's memory before, at the peak of and after three load runs, and with
# 1000 idle connections.
#
# Then 1 MiB replies, one request per connection (ab, which asks HTTP/1.0 and
# so has both servers close after each reply) at 16 and 256 clients: a file
# from a document root, and the same bytes as an answer from memory through a
# handler, each against nginx serving the file, in RUNS (default 3)
# interleaved rounds of N (default 10000) requests; then the file over TLS
# against nginx's TLS listener in rounds of N_TLS (default 1000) requests,
# from a server of its own, with its resident memory idle, at the peak of
# each round and a second after the server has ended the round's
# connections, also for rounds whose 256 connections
# are cut in the middle of their replies. Ratios are medians of the rounds;
# a round's peak is the kernel's count of the process's most resident memory
# (VmHWM, reset before the round), which no sampling can miss. The last lines,
# "ROW httpd-file-1mib ...", "ROW httpd-memory-1mib ..." and "ROW
# httpd-tls-1mib ...", are the rows bench/all.sh prints. LARGE_ONLY=1 runs
# only this part. ROUND_SECONDS=S makes each of its rounds S seconds of ab
# (ab -t) rather than N requests. TESTD_OLD names a second build (an older
# one) measured in the same rounds, after nginx, the two builds taking turns
# to go first, so that both see the same load; each row is printed for both builds with its
# median and spread, the older build's as "OLD <key> ...".
#
# Needs nginx-light, wrk, apache2-utils and libjs-prototype, which
# scripts/setup bench installs; run by hand, as root, best inside
# tests/sandbox/nsbox (loopback ports of its own).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/morvane-httpd-bench}
build=${BUILD_DIR:-$root/build/bench-httpd}
duration=${DURATION:-10s}
mkdir -p "$work/www"
ulimit -n 8192

. "$root/bench/needs.sh"
bench_need nginx wrk ab python3
bench_need_file /usr/share/javascript/prototype/prototype.js
[ -n "${TESTD:-}" ] || bench_need_build
bench_check

# TESTD names another build of the test daemon to measure (an older one, say);
# TESTD_OLD a second build measured beside it in the same 1 MiB rounds.
testd=${TESTD:-}
if [ -z "$testd" ]; then
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVANE_BENCH=ON -DMORVANE_TESTS=ON >/dev/null
    fi
    cmake --build "$build" --target httpd_testd -j "${JOBS:-4}" >/dev/null
    testd="$build/tests/httpd_testd"
fi

cp /usr/share/javascript/prototype/prototype.js "$work/www/prototype.js"
python3 - "$work/www/page.html" <<'EOF'
import sys
body = "<html><head><title>page</title></head><body>\n"
while len(body) < 4096 - 16:
    body += "<p>Quarn installer benchmark page.</p>\n"
body = body[:4096 - 15] + "</body></html>\n"
open(sys.argv[1], "w").write(body)
EOF

# A certificate of the wizard's kind (RSA 2048, self-signed), key first.
if [ ! -f "$work/server.pem" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
        -subj /CN=localhost 2>/dev/null
    cat "$work/key.pem" "$work/cert.pem" > "$work/server.pem"
fi

pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
}
trap cleanup EXIT

rss() {  # rss PID -> resident KiB, 0 for a process that has just ended
    local kib
    kib=$(awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null) || true
    echo "${kib:-0}"
}

# The most resident memory of processes since their last reset_peak, summed:
# the kernel keeps it (VmHWM), so a peak between two looks is not missed.
reset_peak() {  # reset_peak PID...
    local p
    for p in "$@"; do echo 5 >"/proc/$p/clear_refs" 2>/dev/null || true; done
}
peak() {  # peak PID... -> KiB
    local total=0 p kib
    for p in "$@"; do
        kib=$(awk '/^VmHWM/ {print $2}' "/proc/$p/status" 2>/dev/null) || true
        total=$((total + ${kib:-0}))
    done
    echo $total
}

start_nginx() {  # start_nginx PORT WORKERS
    cat > "$work/nginx.conf" <<EOF
worker_processes $2;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
    access_log off;
    keepalive_timeout ${NGINX_KEEPALIVE:-0};
    sendfile on;
    types { application/javascript js; text/html html; }
    server {
        listen 127.0.0.1:$1;
        listen 127.0.0.1:$(($1 + 1)) ssl;
        ssl_certificate $work/cert.pem;
        ssl_certificate_key $work/key.pem;
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_ciphers HIGH:!aNULL:!MD5;
        ssl_ecdh_curve prime256v1;
        ssl_session_cache off;
        ssl_session_tickets off;
        root $work/www;
        ${NGINX_EXTRA:-}
    }
}
EOF
    nginx -c "$work/nginx.conf"
    for _ in $(seq 100); do [ -s "$work/nginx.pid" ] && break; sleep 0.05; done
}

stop_nginx() {
    kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    for _ in $(seq 100); do [ -f "$work/nginx.pid" ] || break; sleep 0.05; done
    rm -f "$work/nginx.pid"
}

nginx_pids() {  # nginx's master and workers
    { pgrep -f "nginx -c $work/nginx.conf"; pgrep -P "$(cat "$work/nginx.pid")"; } | sort -u
}

nginx_rss() {  # the summed resident set of nginx's processes
    local total=0 p
    for p in $(nginx_pids); do
        total=$((total + $(rss "$p")))
    done
    echo $total
}

wrk_run() {  # wrk_run URL -> "requests/s p99 errors"
    local out
    out=$(wrk -t2 -c32 -d"$duration" --latency "$1")
    local rps p99 errors
    rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    errors=$(grep -E 'Socket errors|Non-2xx' <<<"$out" | tr '\n' ' ' || true)
    echo "$rps $p99 ${errors:-none}"
}

ab_run() {  # ab_run URL -> "requests/s failed"
    local out
    out=$(ab -q -n 20000 -c 32 "$1" 2>&1)
    echo "$(awk '/^Requests per second/ {print $4}' <<<"$out") $(awk '/^Failed requests/ {print $3}' <<<"$out")"
}

ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }
mb() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

# 1 MiB replies, one request per connection, against nginx serving the file.
large_replies() {
    head -c 1048576 /dev/urandom > "$work/www/1mib.bin"
    # Each build measured gets servers of its own; "new" is TESTD's build,
    # "old" TESTD_OLD's when it is given.
    local sides=(new) side
    [ -n "${TESTD_OLD:-}" ] && sides=(old new)
    declare -A bin=([new]=$testd [old]=${TESTD_OLD:-}) large_pid large_port tls_pid tls_port_large idle_fds
    # start_server PORTFILE COMMAND... -> started_pid and started_port
    start_server() {
        local file=$1
        shift
        rm -f "$file"
        "$@" &
        pids+=($!)
        started_pid=$!
        for _ in $(seq 200); do [ -s "$file" ] && break; sleep 0.05; done
        started_port=$(sed -n 1p "$file")
    }
    for side in "${sides[@]}"; do
        start_server "$work/ports-large-$side" env HTTPD_TESTD_SERVE="/memory-1mib.bin=$work/www/1mib.bin" \
            "${bin[$side]}" "$work/ports-large-$side" -ports 0 -root "$work/www"
        large_pid[$side]=$started_pid
        large_port[$side]=$started_port
    done
    [ -f "$work/nginx.pid" ] && stop_nginx
    start_nginx "$nginx_port" 1
    local runs=${RUNS:-3} requests=${N:-10000} seconds=${ROUND_SECONDS:-}
    # A round is N requests, or with ROUND_SECONDS as many as ab makes in
    # that time (its last connections are then cut, as a client that leaves).
    local round_size="$requests requests"
    [ -n "$seconds" ] && round_size="$seconds s"
    # ab_large URL CLIENTS PID [REQUESTS] -> "requests/s failed p99-ms peak-rss-KiB"
    ab_large() {
        local out="$work/ab-large.out" watched limit=(-n "${4:-$requests}")
        [ -n "$seconds" ] && limit=(-t "$seconds" -n 1000000)
        if [ "$3" = nginx ]; then watched=$(nginx_pids); else watched=$3; fi
        # shellcheck disable=SC2086
        reset_peak $watched
        ab "${limit[@]}" -c "$2" "$1" >"$out" 2>&1 || true
        local failed non2xx
        failed=$(awk '/^Failed requests/ {print $3}' "$out")
        non2xx=$(awk '/^Non-2xx responses/ {print $3}' "$out")
        # shellcheck disable=SC2086
        echo "$(awk '/^Requests per second/ {print $4}' "$out") $((${failed:-1} + ${non2xx:-0})) \
$(awk '$1 == "99%" {print $2}' "$out") $(peak $watched)"
    }
    median() { tr ' ' '\n' | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
    spread() { tr ' ' '\n' | sort -g | awk 'NF {v[++n] = $1} END {print v[1] "-" v[n]}'; }
    load() { cut -d' ' -f1-3 /proc/loadavg; }
    # The builds take turns going first after nginx, so that neither always
    # meets what the other's round left behind.
    round_order() {  # round_order ROUND -> the sides in this round's order
        if [ $(($1 % 2)) = 0 ]; then printf '%s\n' "${sides[@]}" | tac; else printf '%s\n' "${sides[@]}"; fi
    }
    echo
    echo "1 MiB replies, one request per connection (ab, rounds of $round_size), $runs interleaved rounds" \
        "(nginx, then ${sides[*]}, in turn first):"
    printf '  %-4s %-7s %-5s %11s %6s %8s %9s %11s %6s %8s %9s %6s\n' build reply clients "httpd req/s" failed \
        "p99 ms" "RSS KiB" "nginx req/s" failed "p99 ms" "RSS KiB" ratio
    local clients round kind
    declare -A summary ratios failed_count memory_peak
    for side in "${sides[@]}"; do
        failed_count[file-$side]=0
        failed_count[memory-$side]=0
        failed_count[tls-$side]=0
        memory_peak[$side]=0
    done
    for clients in 16 256; do
        echo "  load at the start of the $clients-client rounds: $(load)"
        for side in "${sides[@]}"; do ratios[file-$side]="" ratios[memory-$side]=""; done
        for round in $(seq "$runs"); do
            read -r n_rps n_fail n_p99 n_rss <<<"$(ab_large "http://127.0.0.1:$nginx_port/1mib.bin" "$clients" nginx)"
            for kind in file memory; do
                local path=/1mib.bin
                [ "$kind" = memory ] && path=/memory-1mib.bin
                for side in $(round_order "$round"); do
                    read -r h_rps h_fail h_p99 h_rss <<<"$(ab_large "http://127.0.0.1:${large_port[$side]}$path" \
                        "$clients" "${large_pid[$side]}")"
                    local q
                    q=$(ratio "$h_rps" "$n_rps")
                    printf '  %-4s %-7s %-5s %11s %6s %8s %9s %11s %6s %8s %9s %6s\n' "$side" "$kind" "$clients" \
                        "$h_rps" "$h_fail" "$h_p99" "$h_rss" "$n_rps" "$n_fail" "$n_p99" "$n_rss" "$q"
                    ratios[$kind-$side]+=" $q"
                    failed_count[$kind-$side]=$((${failed_count[$kind-$side]} + h_fail))
                    if [ "$kind" = memory ] && [ "$h_rss" -gt "${memory_peak[$side]}" ]; then
                        memory_peak[$side]=$h_rss
                    fi
                done
            done
        done
        echo "  load at the end of the $clients-client rounds: $(load)"
        for side in "${sides[@]}"; do
            for kind in file memory; do
                summary[$kind-$clients-$side]=$(echo ${ratios[$kind-$side]} | median)
                echo "  $side $kind, $clients clients: ${summary[$kind-$clients-$side]}x median," \
                    "$(echo ${ratios[$kind-$side]} | spread)x over the rounds"
            done
        done
    done

    # The same file over TLS, from servers of their own so that an idle size
    # is its server's own: RSS idle (after one request), at the peak of each
    # run and a second after it, when every connection has ended.
    local tls_requests=${N_TLS:-1000}
    declare -A tls_idle tls_peak tls_after cut_peak
    for side in "${sides[@]}"; do
        start_server "$work/ports-tls-large-$side" "${bin[$side]}" "$work/ports-tls-large-$side" -ports 0s \
            -root "$work/www" -ssl_cert "$work/server.pem"
        tls_pid[$side]=$started_pid
        tls_port_large[$side]=$started_port
        ab -n 1 "https://127.0.0.1:$started_port/1mib.bin" >/dev/null 2>&1 || true
    done
    sleep 1
    for side in "${sides[@]}"; do
        tls_idle[$side]=$(rss "${tls_pid[$side]}")
        idle_fds[$side]=$(ls "/proc/${tls_pid[$side]}/fd" | wc -l)
        tls_peak[$side]=0 tls_after[$side]=0 cut_peak[$side]=0
    done
    # Once the load ends the server still ends its connections, which takes
    # a while on a busy machine and may take memory: a round's peak is read
    # and its "after" taken a second after the server is back to its idle
    # descriptors (30 s at most).
    settle() {  # settle SIDE
        local waited
        for waited in $(seq 300); do
            [ "$(ls "/proc/${tls_pid[$1]}/fd" | wc -l)" -le "${idle_fds[$1]}" ] && break
            sleep 0.1
        done
        sleep 1
    }
    [ -n "$seconds" ] || round_size="$tls_requests requests"
    echo
    echo "1 MiB file over TLS, one request per connection (ab, rounds of $round_size), $runs interleaved rounds" \
        "(nginx, then ${sides[*]}, in turn first);" "httpd idle RSS $(for s in "${sides[@]}"; do echo -n "$s ${tls_idle[$s]} "; done)KiB:"
    printf '  %-4s %-5s %11s %6s %8s %9s %9s %11s %6s %8s %9s %6s\n' build clients "httpd req/s" failed "p99 ms" \
        "RSS KiB" "after KiB" "nginx req/s" failed "p99 ms" "RSS KiB" ratio
    for clients in 16 256; do
        echo "  load at the start of the $clients-client rounds: $(load)"
        for side in "${sides[@]}"; do ratios[tls-$side]=""; done
        for round in $(seq "$runs"); do
            read -r n_rps n_fail n_p99 n_rss <<<"$(ab_large "https://127.0.0.1:$((nginx_port + 1))/1mib.bin" \
                "$clients" nginx "$tls_requests")"
            for side in $(round_order "$round"); do
                read -r h_rps h_fail h_p99 h_rss <<<"$(ab_large "https://127.0.0.1:${tls_port_large[$side]}/1mib.bin" \
                    "$clients" "${tls_pid[$side]}" "$tls_requests")"
                settle "$side"
                after=$(rss "${tls_pid[$side]}")
                h_rss=$(peak "${tls_pid[$side]}")
                local q
                q=$(ratio "$h_rps" "$n_rps")
                printf '  %-4s %-5s %11s %6s %8s %9s %9s %11s %6s %8s %9s %6s\n' "$side" "$clients" "$h_rps" \
                    "$h_fail" "$h_p99" "$h_rss" "$after" "$n_rps" "$n_fail" "$n_p99" "$n_rss" "$q"
                ratios[tls-$side]+=" $q"
                failed_count[tls-$side]=$((${failed_count[tls-$side]} + h_fail))
                [ "$after" -gt "${tls_after[$side]}" ] && tls_after[$side]=$after
                [ "$clients" = 256 ] && [ "$h_rss" -gt "${tls_peak[$side]}" ] && tls_peak[$side]=$h_rss
            done
        done
        echo "  load at the end of the $clients-client rounds: $(load)"
        for side in "${sides[@]}"; do
            summary[tls-$clients-$side]=$(echo ${ratios[tls-$side]} | median)
            echo "  $side, $clients clients: ${summary[tls-$clients-$side]}x median," \
                "$(echo ${ratios[tls-$side]} | spread)x over the rounds"
        done
    done
    # Rounds that end with 256 connections cut in the middle of their
    # replies: ab stops at its time limit (CUT_SECONDS, default 3) while
    # every client is still receiving, and its connections go with it.
    local cut_seconds=${CUT_SECONDS:-3}
    for round in $(seq "$runs"); do
        for side in "${sides[@]}"; do
            reset_peak "${tls_pid[$side]}"
            ab -t "$cut_seconds" -n 1000000 -c 256 "https://127.0.0.1:${tls_port_large[$side]}/1mib.bin" \
                >/dev/null 2>&1 || true
            settle "$side"
            after=$(rss "${tls_pid[$side]}")
            h_rss=$(peak "${tls_pid[$side]}")
            printf '  %-4s %-5s %11s %6s %8s %9s %9s  (cut mid-reply after %s s)\n' "$side" 256 - - - "$h_rss" "$after" \
                "$cut_seconds"
            [ "$h_rss" -gt "${cut_peak[$side]}" ] && cut_peak[$side]=$h_rss
            [ "$after" -gt "${tls_after[$side]}" ] && tls_after[$side]=$after
        done
    done
    # The rows bench/all.sh reads are TESTD's build's ("ROW ..."); an older
    # build's are the same lines beginning "OLD".
    local label rounds_text="medians of $runs interleaved runs" tls_rounds_text
    [ -n "$seconds" ] && rounds_text+=" of $seconds s"
    tls_rounds_text="$rounds_text"
    [ -n "$seconds" ] || tls_rounds_text+=" of $tls_requests requests"
    for side in "${sides[@]}"; do
        label=ROW
        [ "$side" = old ] && label=OLD
        echo "$label httpd-file-1mib ${summary[file-16-$side]}x at 16 clients, ${summary[file-256-$side]}x at 256;" \
            "${failed_count[file-$side]} failed requests (ab, $rounds_text)"
        echo "$label httpd-memory-1mib ${summary[memory-256-$side]}x at 256 clients" \
            "(${summary[memory-16-$side]}x at 16); peak RSS $(mb "${memory_peak[$side]}") MiB;" \
            "${failed_count[memory-$side]} failed requests (ab, $rounds_text)"
        echo "$label httpd-tls-1mib ${summary[tls-16-$side]}x at 16 clients, ${summary[tls-256-$side]}x at 256;" \
            "RSS idle $(mb "${tls_idle[$side]}") MiB, peak $(mb "${tls_peak[$side]}") MiB at 256 clients" \
            "($(mb "${cut_peak[$side]}") MiB with them cut mid-reply), $(mb "${tls_after[$side]}") MiB after;" \
            "${failed_count[tls-$side]} failed requests (ab, $tls_rounds_text," \
            "$runs rounds cut after ${cut_seconds} s)"
    done
}

if [ "${LARGE_ONLY:-0}" = 1 ]; then
    nginx_port=18440
    large_replies
    exit 0
fi

HTTPD_TESTD_SERVE="/prototype.js=$work/www/prototype.js,/page.html=$work/www/page.html" \
    "$testd" "$work/ports" -ports 0,0s -ssl_cert "$work/server.pem" &
pids+=($!)
testd_pid=$!
rm -f "$work/ports"
for _ in $(seq 200); do [ -s "$work/ports" ] && break; sleep 0.05; done
port=$(sed -n 1p "$work/ports")
tls_port=$(sed -n 2p "$work/ports")
nginx_port=18440
nginx_tls_port=$((nginx_port + 1))
start_nginx "$nginx_port" 1

echo "files: prototype.js $(stat -c %s "$work/www/prototype.js") bytes, page.html $(stat -c %s "$work/www/page.html") bytes"
echo
printf '%-14s %-8s %12s %10s %12s %10s %8s  %s\n' file tool "httpd req/s" "httpd p99" "nginx req/s" "nginx p99" ratio errors
for file in prototype.js page.html; do
    read -r h_rps h_p99 h_err <<<"$(wrk_run "http://127.0.0.1:$port/$file")"
    read -r n_rps n_p99 n_err <<<"$(wrk_run "http://127.0.0.1:$nginx_port/$file")"
    printf '%-14s %-8s %12s %10s %12s %10s %8s  %s / %s\n' "$file" wrk "$h_rps" "$h_p99" "$n_rps" "$n_p99" \
        "$(ratio "$h_rps" "$n_rps")" "$h_err" "$n_err"
    read -r h_rps h_fail <<<"$(ab_run "http://127.0.0.1:$port/$file")"
    read -r n_rps n_fail <<<"$(ab_run "http://127.0.0.1:$nginx_port/$file")"
    printf '%-14s %-8s %12s %10s %12s %10s %8s  failed %s / %s\n' "$file" ab "$h_rps" - "$n_rps" - \
        "$(ratio "$h_rps" "$n_rps")" "$h_fail" "$n_fail"
done

echo
echo "memory (KiB), three wrk runs on prototype.js in a row:"
for run in 1 2 3; do
    before=$(rss "$testd_pid")
    n_before=$(nginx_rss)
    reset_peak "$testd_pid"
    wrk -t2 -c32 -d"$duration" "http://127.0.0.1:$port/prototype.js" >/dev/null
    high=$(peak "$testd_pid")
    # shellcheck disable=SC2046
    reset_peak $(nginx_pids)
    wrk -t2 -c32 -d"$duration" "http://127.0.0.1:$nginx_port/prototype.js" >/dev/null
    # shellcheck disable=SC2046
    n_high=$(peak $(nginx_pids))
    after=$(rss "$testd_pid")
    echo "  run $run: httpd before $before peak $high after $after; nginx before $n_before peak $n_high after $(nginx_rss)"
done

python3 - "$port" "$testd_pid" <<'EOF'
import socket, sys, time
port, pid = int(sys.argv[1]), sys.argv[2]
def rss():
    for line in open("/proc/%s/status" % pid):
        if line.startswith("VmRSS"):
            return int(line.split()[1])
before = rss()
held = [socket.create_connection(("127.0.0.1", port)) for _ in range(1000)]
time.sleep(1)
print("  1000 idle connections: httpd RSS %d KiB (before %d KiB); touched buffers would take %d KiB"
      % (rss(), before, 1000 * 2 * 1024))
for s in held:
    s.close()
EOF

echo
echo "TLS (TLS 1.3, P-256, the same certificate), connections closed after each reply:"
for file in prototype.js page.html; do
    h=$(ab -q -n 5000 -c 16 "https://127.0.0.1:$tls_port/$file" 2>&1)
    n=$(ab -q -n 5000 -c 16 "https://127.0.0.1:$nginx_tls_port/$file" 2>&1)
    h_rps=$(awk '/^Requests per second/ {print $4}' <<<"$h")
    n_rps=$(awk '/^Requests per second/ {print $4}' <<<"$n")
    echo "  ab $file: httpd $h_rps req/s (failed $(awk '/^Failed requests/ {print $3}' <<<"$h")), nginx $n_rps req/s (failed $(awk '/^Failed requests/ {print $3}' <<<"$n")), ratio $(ratio "$h_rps" "$n_rps")"
done
read -r h_rps h_p99 h_err <<<"$(wrk_run "https://127.0.0.1:$tls_port/prototype.js")"
read -r n_rps n_p99 n_err <<<"$(wrk_run "https://127.0.0.1:$nginx_tls_port/prototype.js")"
echo "  wrk prototype.js: httpd $h_rps req/s p99 $h_p99 ($h_err), nginx $n_rps req/s p99 $n_p99 ($n_err), ratio $(ratio "$h_rps" "$n_rps")"
s_time() {  # s_time PORT -> new handshakes per second
    openssl s_time -connect "127.0.0.1:$1" -new -time "${duration%s}" 2>/dev/null |
        awk '/connections in .* real seconds/ {print $1 / $4; exit}'
}
h_hs=$(s_time "$tls_port")
n_hs=$(s_time "$nginx_tls_port")
echo "  s_time -new: httpd $h_hs handshakes/s, nginx $n_hs handshakes/s, ratio $(ratio "$h_hs" "$n_hs")"

echo
echo "files from a document root, keep-alive on both (file replies may stay open):"
rm -f "$work/ports-files"
"$testd" "$work/ports-files" -ports 0 -root "$work/www" &
pids+=($!)
files_pid=$!
for _ in $(seq 200); do [ -s "$work/ports-files" ] && break; sleep 0.05; done
files_port=$(sed -n 1p "$work/ports-files")
stop_nginx
NGINX_KEEPALIVE=65 start_nginx "$nginx_port" 1
for file in page.html prototype.js; do
    read -r h_rps h_p99 h_err <<<"$(wrk_run "http://127.0.0.1:$files_port/$file")"
    read -r n_rps n_p99 n_err <<<"$(wrk_run "http://127.0.0.1:$nginx_port/$file")"
    echo "  wrk $file: httpd $h_rps req/s p99 $h_p99 ($h_err), nginx $n_rps req/s p99 $n_p99 ($n_err)," \
        "ratio $(ratio "$h_rps" "$n_rps")"
    read -r h_rps h_fail <<<"$(ab_run "http://127.0.0.1:$files_port/$file")"
    read -r n_rps n_fail <<<"$(ab_run "http://127.0.0.1:$nginx_port/$file")"
    echo "  ab (closed after each reply) $file: httpd $h_rps req/s (failed $h_fail), nginx $n_rps req/s" \
        "(failed $n_fail), ratio $(ratio "$h_rps" "$n_rps")"
done
for run in 1 2 3; do
    before=$(rss "$files_pid")
    reset_peak "$files_pid"
    wrk -t2 -c32 -d"$duration" "http://127.0.0.1:$files_port/prototype.js" >/dev/null
    echo "  memory run $run (KiB): httpd before $before peak $(peak "$files_pid") after $(rss "$files_pid");" \
        "nginx $(nginx_rss)"
done

stop_nginx
start_nginx "$nginx_port" auto
echo
echo "for the record, nginx with worker_processes auto:"
for file in prototype.js page.html; do
    read -r n_rps n_p99 n_err <<<"$(wrk_run "http://127.0.0.1:$nginx_port/$file")"
    echo "  $file: $n_rps req/s, p99 $n_p99"
done
stop_nginx

large_replies
