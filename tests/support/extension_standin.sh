#!/bin/sh
# A stand-in for the panel's extension tool, placed at its path inside the
# test sandbox only. It speaks the tool's four commands from a state
# directory (EXTENSION_STATE, by default /tmp/extension-standin):
#   list            the lines --list prints; list-status its exit status
#   installed/CODE  the document --get-xml-info CODE prints; without it the
#                   extension is not installed (exit 1)
#   fail-upgrade, fail-uninstall, fail-info
#                   make that command print the file to standard error and exit 3
#   sleep           seconds each call sleeps first
# Every call is recorded in calls/NNNN/: argN holds the N-th argument exactly,
# env the value of QUARN_INTERNAL_PHP_EXEC ("unset" when it was not set).
state=${EXTENSION_STATE:-/tmp/extension-standin}
mkdir -p "$state/calls" "$state/installed"
n=$(ls "$state/calls" | wc -l)
call=$(printf '%s/calls/%04d' "$state" $((n + 1)))
mkdir "$call"
printf '%s' "${QUARN_INTERNAL_PHP_EXEC-unset}" > "$call/env"
i=0
for a in "$@"; do
    i=$((i + 1))
    printf '%s' "$a" > "$call/arg$i"
done
[ -f "$state/sleep" ] && sleep "$(cat "$state/sleep")"

fail() {
    if [ -f "$state/fail-$1" ]; then
        echo "stdout of a failing $1"
        cat "$state/fail-$1" >&2
        exit 3
    fi
}

case "$1" in
--list)
    [ -f "$state/list" ] && cat "$state/list"
    exit "$(cat "$state/list-status" 2>/dev/null || echo 0)"
    ;;
--get-xml-info)
    fail info
    if [ -f "$state/installed/$2" ]; then
        cat "$state/installed/$2"
        exit 0
    fi
    echo "extension $2 is not installed" >&2
    exit 1
    ;;
--upgrade-url)
    fail upgrade
    exit 0
    ;;
--uninstall)
    fail uninstall
    rm -f "$state/installed/$2"
    exit 0
    ;;
esac
echo "unknown command: $1" >&2
exit 2
