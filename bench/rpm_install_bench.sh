#!/bin/bash
# bench/rpm_install_bench.sh [BENCH-BINARY]
# Times the rpm installer on plans of 50 and 200 packages against one rpm -U
# of the same files (rpm_install_bench, in the sandbox), then counts the
# instructions of the install-step planner, the resolver runs that make the
# groups, under callgrind: they repeat exactly from run to run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bench/bench/rpm_install_bench}
"$root/tests/sandbox/nsbox" "$bin" 50 200
out=$(mktemp -d "$root/build/rpm-install-callgrind.XXXXXX")
for n in 50 200; do
    "$root/tests/sandbox/nsbox" valgrind --tool=callgrind --callgrind-out-file="$out/$n" \
        --toggle-collect='Installer::prepareInstallStep*' "$bin" "$n" >/dev/null 2>&1
    printf '%4d packages: the planner ran %s instructions\n' "$n" "$(sed -n 's/^summary: //p' "$out/$n")"
done
rm -rf "$out"
