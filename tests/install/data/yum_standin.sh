#!/bin/bash
# Stand-in for yum in the test sandbox. It appends its arguments, one per line
# after a "--" line, to /tmp/yumstand/yum-argv and answers "yum info
# [--enablerepo=ID ...] NAMES": with /tmp/yumstand/dnf present through the
# real dnf, which reads the repository files in /etc/yum.repos.d; otherwise
# with the records of /tmp/yumstand/info-records and the exit status in
# /tmp/yumstand/info-exit.
state=/tmp/yumstand
mkdir -p "$state"
{ echo "--"; printf '%s\n' "$@"; } >> "$state/yum-argv"
[ "$1" = info ] || exit 1
if [ -e "$state/dnf" ]; then
    shift
    exec dnf -q --releasever=7 --setopt=cachedir="$state/dnf-cache" info "$@"
fi
[ -f "$state/info-records" ] && cat "$state/info-records"
exit "$(cat "$state/info-exit" 2>/dev/null || echo 0)"
