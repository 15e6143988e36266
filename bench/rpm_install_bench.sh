#!/bin/bash
# bench/rpm_install_bench.sh [BENCH-BINARY]
# Times the rpm installer on plans of noarch packages (SIZES, default
# "50 200") against one rpm -U of the same files (rpm_install_bench, in the
# sandbox), with where the time goes; then, unless CALLGRIND=0, counts the
# instructions of the install-step planner, the resolver runs that make the
# groups, under callgrind: they repeat exactly from run to run. Builds the
# benchmark when no binary is given; run by hand, as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench}
sizes=${SIZES:-50 200}
bin=${1:-}
. "$root/bench/needs.sh"
bench_need rpm rpmbuild
[ "${CALLGRIND:-1}" = 0 ] || bench_need valgrind
[ -n "$bin" ] || bench_need_build
bench_check
if [ -z "$bin" ]; then
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVANE_BENCH=ON -DMORVANE_TESTS=OFF >/dev/null
    fi
    cmake --build "$build" --target rpm_install_bench -j "${JOBS:-4}" >/dev/null
    bin=$build/bench/rpm_install_bench
fi
# shellcheck disable=SC2086
"$root/tests/sandbox/nsbox" "$bin" $sizes
[ "${CALLGRIND:-1}" = 0 ] && exit 0
mkdir -p "$root/build"
out=$(mktemp -d "$root/build/rpm-install-callgrind.XXXXXX")
for n in $sizes; do
    "$root/tests/sandbox/nsbox" valgrind --tool=callgrind --callgrind-out-file="$out/$n" \
        --toggle-collect='Installer::prepareInstallStep*' "$bin" "$n" >/dev/null 2>&1
    printf '%4d packages: the planner ran %s instructions\n' "$n" "$(sed -n 's/^summary: //p' "$out/$n")"
done
rm -rf "$out"
