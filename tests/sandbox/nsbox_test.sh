#!/bin/bash
# Proves the sandbox keeps the host unchanged: writes into /etc, /var/lib/dpkg,
# /root, /home, /tmp, /run and /dev/shm inside a box (an account with its
# home directory among them), then checks none of it is visible outside, and
# that two boxes do not see each other's files. What this test writes into
# system directories itself it writes inside an outer box, which stands for
# the host there: a run cut short leaves nothing of it on the host.
set -euo pipefail
box="$(dirname "$0")/nsbox"
absolute_box="$(cd "$(dirname "$box")" && pwd)/nsbox"
mark="nsbox-probe-$$-$RANDOM"
# Tenths of a second a wait for a box's process lasts at most.
scale=$("$(dirname "$0")/../support/time-scale")
limit=$(awk -v s="$scale" 'BEGIN { printf "%d", 10 * s * 10 }')

"$box" bash -c "
    set -e
    echo inside > /$mark
    echo inside > /etc/$mark
    mkdir -p /var/lib/dpkg/$mark
    echo inside > /root/$mark
    echo inside > /tmp/$mark
    mkdir -p /home/$mark
    useradd -m -d /home/$mark-user $mark-u >/dev/null
    test -d /home/$mark-user
    # Pid files and locks, also through the links /var/run and /var/lock,
    # and what a browser leaves in shared memory.
    echo inside > /run/$mark
    echo inside > /var/run/$mark.pid
    echo inside > /var/lock/$mark.lock
    echo inside > /dev/shm/$mark
    test \"\$(hostname)\" = nsbox
    ip -o link show lo | grep -q UP
    test \$(ip -o link show | wc -l) -eq 1
    # A mount on a host directory the box shows stays in the box.
    if [ -d /srv ]; then mount -t tmpfs $mark /srv; fi
"
if grep -q "^$mark " /proc/self/mounts; then
    echo "FAIL: a mount made in a box shows on the host" >&2
    umount /srv
    exit 1
fi

for p in /$mark /etc/$mark /var/lib/dpkg/$mark /root/$mark /tmp/$mark /home/$mark /home/$mark-user /run/$mark \
         /run/$mark.pid /run/lock/$mark.lock /dev/shm/$mark; do
    if [ -e "$p" ]; then
        echo "FAIL: $p leaked to the host" >&2
        rm -rf "$p"
        exit 1
    fi
done

# Whatever a command in a box unmounts or remounts, what it writes never
# reaches the host's copy of a tree the box covers. For each one, every mount
# that holds it is unmounted, down to the box's root, and the host's layer
# the box reads it through is made writable again, if it can be; then a file
# the host holds is overwritten and a marker written, in the tree and in the
# layer. The host's file must keep its bytes and no marker may appear.
# Only shell builtins write: with /usr unmounted no program is left.
"$box" bash -c '
    box=$1 mark=$2
    for dir in /etc /usr /var /opt /root /home /tmp /var/log /run /dev/shm; do
        [ -d "$dir" ] || continue
        probe=$dir/$mark-probe
        echo host > "$probe"
        top=${dir#/}
        "$box" bash -c '"'"'
            dir=$1 probe=$2 mark=$3 layer=$NSBOX_LAYERS/lower/$4
            mount -o remount,bind,rw "$NSBOX_LAYERS/lower/${4%%/*}" 2>/dev/null
            # findmnt names a path once for each mount stacked on it; with
            # /dev unmounted the shell can read its output no more.
            { while read -r target < <(findmnt -n -o TARGET --target "$dir") && [ "$target" != / ]; do
                umount -R -l "$target" || break
            done; } 2>/dev/null
            for place in "$dir" "$layer"; do
                { echo box > "$place/${probe##*/}"; echo box > "$place/$mark"; } 2>/dev/null
                mkdir "$place/$mark.d" 2>/dev/null
            done
            true'"'"' probe-box "$dir" "$probe" "$mark" "$top" || true
        if [ "$(cat "$probe")" != host ] || [ -e "$dir/$mark" ] || [ -e "$dir/$mark.d" ]; then
            echo "FAIL: a box that unmounted or remounted $dir wrote into the host'"'"'s $dir" >&2
            exit 1
        fi
    done' outer-box "$absolute_box" "$mark"

# A checkout under /tmp stays visible inside the box (its working directory,
# its own copy of the box and the command it runs), while the rest of the
# host's /tmp stays hidden. A checkout in a home directory stays the host's
# own: what a build inside the box writes there is kept.
"$box" bash -c '
    set -e
    box=$1 absolute_box=$2
    checkout=$(mktemp -d /tmp/nsbox-checkout.XXXXXX)
    outside=$(mktemp /tmp/nsbox-outside.XXXXXX)
    mkdir -p "$checkout/tests/sandbox" "$checkout/build/test"
    cp "$box" "$box.cpp" "${box}_base.cpp" "${box}_base.h" "$checkout/tests/sandbox/"
    printf "#!/bin/sh\ntest -r ../../README && test ! -e \"\$1\" && pwd\n" > "$checkout/build/probe"
    chmod +x "$checkout/build/probe"
    echo readme > "$checkout/README"
    inside=$(cd "$checkout/build/test" && "$checkout/tests/sandbox/nsbox" "$checkout/build/probe" "$outside")
    if [ "$inside" != "$checkout/build/test" ]; then
        echo "FAIL: a checkout under /tmp is not usable inside the box (got '"'"'$inside'"'"')" >&2
        exit 1
    fi
    if [ -d /home ]; then
        home_checkout=$(mktemp -d /home/nsbox-checkout.XXXXXX)
        (cd "$home_checkout" && "$absolute_box" bash -c "echo built > made")
        if [ "$(cat "$home_checkout/made" 2>/dev/null)" != built ]; then
            echo "FAIL: a checkout under /home is not writable from inside the box" >&2
            exit 1
        fi
    fi' outer-box "$box" "$absolute_box"

# While apt or dpkg changes the host's packages, a new box starts from the
# base made before the change, never from a half-changed package database;
# once the change is over, the next box gets a base of the new database.
# The base holds its own copies of the caches package scripts rewrite.
"$box" bash -c '
    set -e
    dir=$(mktemp -d /tmp/nsbox-busy.XXXXXX)
    mkdir -p "$dir/tests/sandbox"
    cp "$0" "$0.cpp" "$0_base.cpp" "$0_base.h" "$dir/tests/sandbox/"
    inner=$dir/tests/sandbox/nsbox
    # The bases made (not one a killed box left half made).
    bases() { ls "$dir/build/nsbox/nsbox-base" | grep -vc "\.part$"; }
    # A box killed while it makes its base leaves nothing of it running
    # (here a copy that never ends), as one killed later does not.
    fake=$(mktemp -d /tmp/nsbox-fake.XXXXXX)
    duration="305.$$$RANDOM"
    printf "#!/bin/sh\nexec sleep %s\n" "$duration" > "$fake/cp"
    chmod +x "$fake/cp"
    mkdir -p /var/cache/man
    PATH=$fake:$PATH "$inner" true &
    starting=$!
    # The first box of a checkout builds the box first.
    for ((i = 0; i < 6 * $1 && $(pgrep -c -x -f "sleep $duration" || true) < 1; ++i)); do sleep 0.1; done
    pgrep -x -f "sleep $duration" >/dev/null || { echo "FAIL: the box made no base" >&2; exit 1; }
    { kill -KILL $starting; wait $starting; } 2>/dev/null || true
    for ((i = 0; i < $1 && $(pgrep -c -f "sleep $duration" || true) > 0; ++i)); do sleep 0.1; done
    if pgrep -f "sleep $duration" >/dev/null; then
        echo "FAIL: a box killed while it made its base left a program it started running" >&2
        pkill -f "sleep $duration"
        exit 1
    fi
    # A box started from a checkout under /tmp, as every box is, shows the
    # base system'"'"'s packages and no apt lists or signing keys, not what
    # this host holds.
    printf "Package: nsbox-host-only\nStatus: install ok installed\nPriority: optional\nVersion: 1\n\n" >> /var/lib/dpkg/status
    touch /var/lib/apt/lists/nsbox-host-only_Packages
    mkdir -p /etc/apt/trusted.gpg.d
    touch /etc/apt/trusted.gpg.d/nsbox-host-only.asc /etc/apt/trusted.gpg
    "$inner" sh -c "! grep -q nsbox-host-only /var/lib/dpkg/status && test ! -e /var/lib/apt/lists/nsbox-host-only_Packages &&
                    test -z \"\$(ls /etc/apt/trusted.gpg.d)\" && test ! -e /etc/apt/trusted.gpg" ||
        { echo "FAIL: a box started from a checkout under /tmp sees the host'"'"'s packages, apt lists or keys" >&2; exit 1; }
    test "$(bases)" = 1
    # What the host changes in the caches its package scripts rewrite stays
    # outside the boxes.
    mkdir -p /var/cache/man /var/cache/debconf
    touch /var/cache/man/nsbox-probe /var/cache/debconf/nsbox-probe
    "$inner" sh -c "test ! -e /var/cache/man/nsbox-probe && test ! -e /var/cache/debconf/nsbox-probe" ||
        { echo "FAIL: the host'"'"'s man-db or debconf cache shows in a box" >&2; exit 1; }
    /usr/bin/python3 -c "
import fcntl, time
lock = open(\"/var/lib/dpkg/lock-frontend\", \"w\")
fcntl.lockf(lock, fcntl.LOCK_EX)
open(\"/tmp/held\", \"w\").close()
time.sleep(2)" &
    while [ ! -e /tmp/held ]; do sleep 0.05; done
    printf "Package: nsbox-half-done\nStatus: install ok half-configured\n\n" >> /var/lib/dpkg/status
    "$inner" true
    test "$(bases)" = 1 || { echo "FAIL: a box made a base while the package database was busy" >&2; exit 1; }
    wait
    "$inner" true
    test "$(bases)" = 2 || { echo "FAIL: the box kept the old base after the change ended" >&2; exit 1; }
' "$absolute_box" "$limit"

# No state of the installer's runs on the host reaches a box: its log, patch
# record, error-report consent, self-upgrade cache and root's settings are
# the box's own, as on a fresh machine, and /var/log holds only the empty
# directories of the base packages. An outer box stands for the host.
"$box" bash -c '
    set -e
    dir=$(mktemp -d /tmp/nsbox-state.XXXXXX)
    mkdir -p "$dir/tests/sandbox"
    cp "$0" "$0.cpp" "$0_base.cpp" "$0_base.h" "$dir/tests/sandbox/"
    state="/var/log/quarn /var/nordavine /var/cache/nordavine_installer /root/.morvane /root/.morvanerc"
    mkdir -p /var/log/quarn/install /var/nordavine /var/cache/nordavine_installer /root/.morvane
    touch /var/log/quarn/install/morvane3.log /var/log/apt/history.log /root/.morvanerc
    "$dir/tests/sandbox/nsbox" bash -c "
        for path in $state /var/log/apt/history.log; do
            if [ -e \$path ]; then echo \"FAIL: \$path of the host shows in a box\" >&2; exit 1; fi
        done
        test -d /var/log/apt || { echo \"FAIL: a box has no /var/log/apt\" >&2; exit 1; }
        mkdir -p /var/log/quarn/install && touch /root/.morvanerc"
' "$absolute_box"

# Two boxes at once: each has its own /tmp, /run, /dev/shm, SysV IPC and
# processes.
for dir in /tmp /run /dev/shm; do
    "$box" bash -c "echo one > $dir/$mark; sleep 1; test \"\$(cat $dir/$mark)\" = one" &
    first=$!
    "$box" bash -c "sleep 0.3; test ! -e $dir/$mark" ||
        { echo "FAIL: a box sees what another one wrote into $dir" >&2; exit 1; }
    wait $first || { echo "FAIL: a box lost what it wrote into $dir" >&2; exit 1; }
done
duration="304.$$$RANDOM"
"$box" bash -c "ipcmk -Q >/dev/null; exec sleep $duration" &
first=$!
for ((i = 0; i < limit && $(pgrep -c -x -f "sleep $duration") < 1; ++i)); do sleep 0.1; done
if ! "$box" bash -c "test -z \"\$(ipcs -q | grep '^0x')\" && ! pgrep -x -f 'sleep $duration'" >/dev/null; then
    echo "FAIL: a box sees another one's processes or message queue" >&2
    kill $first
    exit 1
fi
kill $first
wait $first 2>/dev/null || true
# What a box leaves running, even detached in a session of its own, ends with it.
duration="300.$$"
"$box" bash -c "setsid sleep $duration </dev/null >/dev/null 2>&1 & sleep 0.2"
if pgrep -f "sleep $duration" >/dev/null; then
    echo "FAIL: a process the box started outlived it" >&2
    pkill -f "sleep $duration"
    exit 1
fi
# Nor does what it leaves running in a mount namespace of its own (unshare
# -m), or in a box nested in it: every process started in a box ends with it.
for how in unshare nested; do
    duration="302.$$$RANDOM"
    if [ "$how" = unshare ]; then start="setsid unshare -m sleep $duration"; else start="$absolute_box sleep $duration"; fi
    "$box" bash -c "$start </dev/null >/dev/null 2>&1 &
                    for ((i = 0; i < $limit; ++i)); do pgrep -x -f 'sleep $duration' >/dev/null && break; sleep 0.1; done"
    if pgrep -f "sleep $duration" >/dev/null; then
        echo "FAIL: a process left running in a box ($how) outlived it" >&2
        pkill -f "sleep $duration"
        exit 1
    fi
done

# The box's processes are its own. From inside, no host process is seen or
# signalled, no /proc entry leads into the host's tree, and no host process's
# namespaces can be entered; the box's pid 1 reaps what is orphaned. The
# host process is a sleep of the host's, the host's tree is told by a file
# in the host's /tmp, which the box does not show.
duration="303.$$$RANDOM"
sleep "$duration" &
host_pid=$!
host_only=$(mktemp /tmp/nsbox-host-only.XXXXXX)
trap 'kill $host_pid 2>/dev/null; rm -f "$host_only"' EXIT
"$box" bash -c '
    host_pid=$1 duration=$2 host_only=$3
    fail() { echo "FAIL: $*" >&2; exit 1; }
    # The number may be one of the box'"'"'s own processes: only the host'"'"'s
    # sleep would show its arguments.
    if kill -0 "$host_pid" 2>/dev/null && grep -q "$duration" "/proc/$host_pid/cmdline" 2>/dev/null; then
        fail "a host process is seen from inside the box"
    fi
    for root in /proc/[0-9]*/root /proc/[0-9]*/cwd; do
        [ ! -e "$root$host_only" ] || fail "$root leads into the host'"'"'s tree"
    done
    ! nsenter -t "$host_pid" -m test -e "$host_only" 2>/dev/null || fail "nsenter entered the host'"'"'s mount namespace"
    (kill -TERM "$host_pid"; pkill -f "sleep $duration") 2>/dev/null
    [ "$(cat /proc/1/comm)" = nsbox ] || fail "pid 1 in the box is not the box'"'"'s own"
    # An orphan ends as no zombie: pid 1 reaps it.
    (sleep 0.1 &)
    sleep 0.5
    ! ps -eo stat= | grep -q Z || fail "an orphan that ended stays a zombie in the box"
' box-probe "$host_pid" "$duration" "$host_only"
if ! kill -0 "$host_pid" 2>/dev/null; then
    echo "FAIL: a process in the box signalled a host process" >&2
    exit 1
fi
kill "$host_pid"
rm -f "$host_only"
trap - EXIT

# The host kernel's settings are read-only in the box, but for those of the
# box's own network (a value is written back as it was: the old box let it
# through to the host).
"$box" bash -c '
    setting=/proc/sys/kernel/printk_ratelimit
    if (cat $setting > $setting) 2>/dev/null; then
        echo "FAIL: the host kernel'"'"'s settings are writable in the box" >&2
        exit 1
    fi
    sysctl -qw net.ipv6.ip_nonlocal_bind=1 || { echo "FAIL: the box'"'"'s network settings are read-only" >&2; exit 1; }
'

# Nor does what runs in a box outlive it when the box itself is killed with
# SIGKILL, alone or with its process group, as a runner at its time limit
# or an impatient developer does, or is asked to end with SIGTERM.
for how in box group term; do
    duration="301.$$$RANDOM"
    setsid "$box" bash -c "setsid sleep $duration </dev/null >/dev/null 2>&1 &
        setsid unshare -m sleep $duration </dev/null >/dev/null 2>&1 & sleep $duration" &
    killed=$!
    for ((i = 0; i < limit && $(pgrep -c -x -f "sleep $duration") < 3; ++i)); do sleep 0.1; done
    case $how in
        box) kill -KILL "$killed" ;;
        group) kill -KILL -- "-$killed" ;;
        term) kill -TERM "$killed" ;;
    esac
    wait "$killed" 2>/dev/null || true
    for ((i = 0; i < limit && $(pgrep -c -f "sleep $duration") > 0; ++i)); do sleep 0.1; done
    if pgrep -f "sleep $duration" >/dev/null; then
        echo "FAIL: what ran in a box outlived the box killed ($how)" >&2
        pkill -f "sleep $duration"
        exit 1
    fi
done
echo "1 passed, 0 failed"
