#!/bin/bash
# Stand-in for the system's Python in the test sandbox, where the kernel runs
# it for the yum installation script as "python -Estt SCRIPT ARGS...".
#
# With /tmp/yumstand/real present it is Python 3 running the script itself
# (against the stand-in yum modules). Otherwise it speaks the script's
# command-line contract: it appends its arguments, one per line after a
# "--" line, to /tmp/yumstand/python-argv and answers per mode (check, solve,
# perform) from /tmp/yumstand/MODE-stdout, MODE-stderr and MODE-exit (a
# number, "kill" to die by SIGKILL with the shell that started it, or
# "sleep" to wait to be stopped, writing its own and its sleeping child's
# process ids to MODE-started).
# Without a solve-stdout file the solve run prints the install names as
# "+ name" lines and an empty remove block. The perform run appends the
# transaction to /tmp/yumstand/transactions and, with /tmp/yumstand/dnf
# present, carries it out with the real dnf over the enabled repositories
# (the "-e" ids and the enabled ones of /etc/yum.repos.d) into the box's rpm
# database.
state=/tmp/yumstand
mkdir -p "$state"
if [ -e "$state/real" ]; then
    exec /usr/bin/python3 "$@"
fi
{ echo "--"; printf '%s\n' "$@"; } >> "$state/python-argv"
shift 2
mode=check
enables=()
installs=()
removes=()
while [ $# -gt 0 ]; do
    case "$1" in
    -s) mode=solve ;;
    -p) mode=perform ;;
    -i) installs+=("$2"); shift ;;
    -r) removes+=("$2"); shift ;;
    -e) enables+=("$2"); shift ;;
    -l|-o|-t) shift ;;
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
    if [ -e "$state/dnf" ]; then
        dnf=(dnf -y -q --releasever=7 --setopt=cachedir="$state/dnf-cache")
        for id in "${enables[@]}"; do dnf+=("--enablerepo=$id"); done
        specs=()
        for name in "${installs[@]}"; do
            case "$name" in
            *@*) specs+=("${name%@*}.${name##*@}") ;;
            *) specs+=("$name") ;;
            esac
        done
        [ ${#specs[@]} -eq 0 ] || "${dnf[@]}" install "${specs[@]}" || exit 1
        [ ${#removes[@]} -eq 0 ] || "${dnf[@]}" remove "${removes[@]}" || exit 1
    fi
fi

outcome=$(cat "$state/$mode-exit" 2>/dev/null || echo 0)
case "$outcome" in
kill) kill -KILL 0 ;;
sleep)
    sleep infinity &
    echo "$$ $!" > "$state/$mode-started"
    wait $!
    exit 1
    ;;
*) exit "$outcome" ;;
esac
