#!/bin/bash
# Stand-in for the system's Python in the test sandbox, where the kernel runs
# it for the yum installation script as "python -Estt SCRIPT ARGS...".
#
# With /tmp/yumstand/real present it is Python 3 running the script itself
# (against the stand-in yum modules). Otherwise it speaks the script's
# command-line contract: it appends its arguments, one per line after a
# "--" line, to /tmp/yumstand/python-argv and answers per mode (check, solve,
# perform) from /tmp/yumstand/MODE-stdout, MODE-stderr and MODE-exit (a
# number, "kill" to die by SIGKILL with the shell that started it, or "sleep" to wait to be stopped).
# Without a solve-stdout file the solve run prints the install names as
# "+ name" lines and an empty remove block. The perform run appends the
# transaction to /tmp/yumstand/transactions and, with a directory
# /tmp/yumstand/rpms, installs the named packages from it with rpm.
state=/tmp/yumstand
mkdir -p "$state"
if [ -e "$state/real" ]; then
    exec /usr/bin/python3 "$@"
fi
{ echo "--"; printf '%s\n' "$@"; } >> "$state/python-argv"
shift 2
mode=check
installs=()
removes=()
while [ $# -gt 0 ]; do
    case "$1" in
    -s) mode=solve ;;
    -p) mode=perform ;;
    -i) installs+=("$2"); shift ;;
    -r) removes+=("$2"); shift ;;
    -e|-l|-o|-t) shift ;;
    esac
    shift
done

if [ -f "$state/$mode-stdout" ]; then
    cat "$state/$mode-stdout"
elif [ "$mode" = solve ]; then
    for name in "${installs[@]}"; do echo "+ ${name%@*}"; done
    [ ${#installs[@]} -gt 0 ] || echo
    echo
fi
[ -f "$state/$mode-stderr" ] && cat "$state/$mode-stderr" >&2

if [ "$mode" = perform ]; then
    line=""
    for name in "${installs[@]}"; do line+=" +$name"; done
    for name in "${removes[@]}"; do line+=" -$name"; done
    echo "${line# }" >> "$state/transactions"
    if [ -d "$state/rpms" ]; then
        for name in "${removes[@]}"; do rpm -e --nodeps "$name" || exit 1; done
        files=()
        for name in "${installs[@]}"; do
            for file in "$state/rpms/${name%@*}"-[0-9]*.rpm; do [ -e "$file" ] && files+=("$file"); done
        done
        [ ${#files[@]} -eq 0 ] || rpm -U --nodeps --replacepkgs "${files[@]}" || exit 1
    fi
fi

outcome=$(cat "$state/$mode-exit" 2>/dev/null || echo 0)
case "$outcome" in
kill) kill -KILL 0 ;;
sleep) echo started > "$state/$mode-started"; sleep 60; exit 1 ;;
*) exit "$outcome" ;;
esac
