#!/bin/bash
# resolver_bench.sh [WORKDIR]: the package resolver against libsolv's testsolv,
# in one run, printed as ratio rows (ours / libsolv's solve of the same job,
# processor time, measured side by side):
#   - Debian's main index (Conflicts and Breaks as conflicts) with the
#     installed set of bench/resolver-installed.txt, the job of 200 packages
#     of bench/resolver-job-200.txt, with the log file on and without it;
#   - the same index onto an empty system, the job of 20 packages of
#     bench/resolver-job-empty-20.txt;
#   - the synthetic universes of synthetic_universes.py (equal providers that
#     only trials tell apart, conflict density, obsoletes chains, multilib);
#   - chains of equal alternatives nested 4, 8 and 12 deep (the last is 25
#     packages), which have no reference: their time and trials.
# The installed set and the jobs are fixed lists of names, taken from the
# index at its versions, so that every machine (and a sandbox beside its
# host) measures the same jobs. Everything else the benchmark prints (plans
# compared, closure checks, counters, peak RSS) goes to WORKDIR/details.txt.
# Needs libsolv's tools and headers and apt's lists, which scripts/setup bench
# installs and fetches; run by hand.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/morvane-resolver-bench}
build=${BUILD_DIR:-$root/build/bench-repository}
mkdir -p "$work/host" "$work/empty"
details=$work/details.txt
: > "$details"

. "$root/bench/needs.sh"
bench_need testsolv python3
bench_need_build
bench_need_debian_list
bench_check
pattern='/var/lib/apt/lists/*_dists_bookworm_main_binary-amd64_Packages*'
# shellcheck disable=SC2086
list=$(ls $pattern | head -n 1)
/usr/lib/apt/apt-helper cat-file "$list" > "$work/Packages"
: > "$work/empty/status"
python3 "$root/bench/debian_packages_to_cache.py" --resolver-universe "$work/host" \
    --installed-list "$root/bench/resolver-installed.txt" "$work/Packages" >> "$details"
python3 "$root/bench/debian_packages_to_cache.py" --resolver-universe "$work/empty" --status "$work/empty/status" \
    "$work/Packages" >> "$details"
python3 "$root/bench/synthetic_universes.py" "$work/synthetic" >/dev/null

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVANE_BENCH=ON -DMORVANE_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target resolver_bench -j 4 >/dev/null
bench=$build/bench/resolver_bench

# The ratio rows of one benchmark output, named by the label given; the
# output goes to the details whole. With a key, the row is also given to
# bench/all.sh as "ROW key ..."; the synthetic rows are kept for its summary.
rows() {
    local label=$1 key=${2:-}
    tee -a "$details" | awk -v label="$label" -v key="$key" -v kept="$work/synthetic-rows" '
        /^job [0-9]+ \(/ { title = $2 " packages"; drawn = 1; next }
        /^job [0-9]+ as drawn/ { drawn = 0; next }
        /^job:/ { title = ""; drawn = 1; next }
        /^  ratio/ && drawn { ratio = $2; unlogged = $3; sub(/^\(/, "", unlogged) }
        /^  log file/ && drawn {
            floor = $(NF - 1)
            mb = $5; sub(/^\(/, "", mb)
            size = sprintf("%s lines, %s MB, %s of them in trials", $3, mb, $7)
            printf "resolver, %s%s: %s testsolv with the log file (its %s; writing them alone %s), %s without\n", label, title == "" ? "" : ", job of " title, ratio, size, floor, unlogged
            if (key == "synthetic") {
                printf "%s %s %s %s %s\n", label, ratio, unlogged, $3, mb >> kept
            } else if (key != "") {
                printf "ROW %s %s with the log file (its %s; writing them alone %s), %s without\n", key, ratio, size, floor, unlogged
            }
        }'
}

status=0
: > "$work/synthetic-rows"
"$bench" "$work/host" --list "$root/bench/resolver-job-200.txt" |
    rows "Debian with conflicts, a fixed installed set" resolver-debian-200 || status=1
"$bench" "$work/empty" --list "$root/bench/resolver-job-empty-20.txt" |
    rows "Debian with conflicts, onto an empty system" resolver-debian-20 || status=1
for universe in "$work"/synthetic/*/; do
    name=$(basename "$universe")
    case $name in
        nested-*) continue ;;
    esac
    "$bench" "${universe%/}" --compare | rows "synthetic $name" synthetic || status=1
done
# The level4 and conflicts universes in one row: the lowest and highest ratio,
# with the log file and without it, and the largest log.
grep -E '^synthetic (level4|conflicts)' "$work/synthetic-rows" | sed 's/x / /; s/x / /' | awk '
    n == 0 || $3 < low { low = $3 }
    n == 0 || $3 > high { high = $3 }
    n == 0 || $4 < lowoff { lowoff = $4 }
    n == 0 || $4 > highoff { highoff = $4; highname = $2 }
    n == 0 || $5 > lines { lines = $5; mb = $6; linesname = $2 }
    { n++ }
    END { if (n) printf "ROW resolver-synthetic %sx-%sx without the log file over %d universes (highest: %s), %sx-%sx with it; largest log %s lines, %s MB (%s)\n", lowoff, highoff, n, highname, low, high, lines, mb, linesname }'
# No reference solves these as this resolver must; the growth with the depth is what counts.
for depth in 4 8 12; do
    universe=$work/synthetic/nested-d$depth
    unlogged=$("$bench" "$universe" --job "$universe/job.t" --no-log | tee -a "$details")
    logged=$("$bench" "$universe" --job "$universe/job.t" | tee -a "$details")
    echo "$unlogged $logged" | awk -v depth="$depth" '{
        for (i = 1; i <= NF; ++i) if ($i == "cpu,") { t[++n] = $(i - 2) }
        for (i = 1; i <= NF; ++i) if ($i == "trials,") { trials = $(i - 1) }
        for (i = 1; i <= NF; ++i) if ($i == "log" && $(i + 1) == "lines,") { lines = $(i - 1) }
        for (i = 1; i <= NF; ++i) if ($i == "MB") { mb = $(i - 1) }
        for (i = 1; i <= NF; ++i) if ($i == "in" && $(i + 1) ~ /^trials/) { inTrials = $(i - 2) }
        printf "resolver, equal alternatives nested %d deep (%d packages): %s s without the log file, %s s with it (%s lines, %s MB, %s of them in trials), %s trials\n", depth, 2 * depth + 1, t[1], t[2], lines, mb, inTrials, trials
        if (depth == 12) printf "ROW resolver-nesting %s s without the log file, %s s with it (%s lines, %s MB of log, %s of them in trials), %s trials, %d packages\n", t[1], t[2], lines, mb, inTrials, trials, 2 * depth + 1
    }'
done
exit $status
