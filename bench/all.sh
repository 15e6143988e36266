#!/bin/bash
# bench/all.sh [WORKDIR]: every row of the speed table in one run, as ratios
# against the real reference each benchmark measures in the same run, with
# the machine's load before and after. It runs the benchmark scripts one
# after another (each with its output in WORKDIR/<name>.out):
#   resolver_bench.sh     the resolver against libsolv's testsolv
#   httpd_bench.sh        the web server against nginx
#   rpm_install_bench.sh  the rpm installer against one rpm -U (50 packages)
#   mirror_bench.sh       the mirror's first run against curl
#   apt_install_bench.sh  morvane install against apt-get update + install
# Each row says whether its figures meet its target ("met" or "missed"). A
# script that fails, runs longer than LIMIT seconds (default 3600) or prints
# nothing a row can be read from leaves that row "failed" with the reason;
# the other rows are still measured. A script may also give a row directly
# with a line "ROW <key> <text>"; the keys are those of the table below.
# REPRINT=1 prints the table again from the outputs of an earlier run in
# WORKDIR. The table also replaces the one between the markers of
# docs/benchmarks.md (BENCH_DOC names another file; empty, none is written).
# BUILD_DIR (default build/bench) is the one release build all the
# scripts use, built first with JOBS (default 4) jobs. Neither this script
# nor the benchmarks install anything: scripts/setup bench installs what they need
# (a tool found missing ends the run before anything is measured). Run by
# hand, as root, on the host, on a machine as quiet as can be had. It runs on
# the host itself, not in the sandbox: the web server benchmark starts nginx
# on the host's loopback ports 18440 and 18441 (and the installer's web
# server on free ones) while it runs, and stops them at its end; only the
# apt benchmark works in tests/sandbox/nsbox.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build/bench-all}
limit=${LIMIT:-3600}
mkdir -p "$work"
work=$(cd "$work" && pwd -P)

# The apt benchmark's sandbox covers /tmp with a fresh one, so its files
# must lie elsewhere.
case "$work/" in
/tmp/*) echo "bench/all.sh: WORKDIR must lie outside /tmp (the sandbox hides it)" >&2; exit 2 ;;
esac

# run NAME COMMAND...: the command's output in NAME.out, its status in NAME.status.
run() {
    local name=$1
    shift
    echo "running $name ..." >&2
    timeout --kill-after=30 "$limit" "$@" >"$work/$name.out" 2>&1
    echo $? >"$work/$name.status"
}

if [ "${REPRINT:-0}" != 1 ]; then
    # One release build serves every script, made here with few jobs, so
    # that their own build steps find nothing left to do.
    export BUILD_DIR=${BUILD_DIR:-$root/build/bench}
    # What the scripts run, from scripts/setup bench; the build needs libsolv's
    # headers before it is configured.
    . "$root/bench/needs.sh"
    bench_need testsolv nginx wrk ab curl rpm dpkg-deb python3
    bench_need_build
    bench_need_file /usr/share/javascript/prototype/prototype.js
    bench_need_debian_list
    bench_check
    cmake -S "$root" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DMORVANE_BENCH=ON -DMORVANE_TESTS=ON >/dev/null
    for target in morvane rpm_install_bench mirror_bench resolver_bench httpd_testd; do
        cmake --build "$BUILD_DIR" --target "$target" -j "${JOBS:-4}" >"$work/build-$target.out" 2>&1 ||
            echo "building $target failed (see $work/build-$target.out)" >&2
    done
    echo "date: $(date +%F)" >"$work/load"
    echo "cores: $(nproc)" >>"$work/load"
    echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$work/load"
    run resolver "$root/bench/resolver_bench.sh" "$work/resolver"
    run httpd "$root/bench/httpd_bench.sh" "$work/httpd"
    SIZES=50 CALLGRIND=0 run rpm "$root/bench/rpm_install_bench.sh"
    run mirror "$root/bench/mirror_bench.sh" 200 1 5
    run apt "$root/bench/apt_install_bench.sh" "$work/apt" 5
    echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$work/load"
fi

python3 - "$work" "$limit" "${BENCH_DOC-$root/docs/benchmarks.md}" <<'EOF'
import os, re, sys, time
work, limit, doc = sys.argv[1], sys.argv[2], sys.argv[3]

def output(name):
    try:
        return open(os.path.join(work, name + ".out"), errors="replace").read()
    except OSError:
        return ""

def status(name):
    try:
        return int(open(os.path.join(work, name + ".status")).read())
    except (OSError, ValueError):
        return -1

def given(name, key):
    found = re.findall(r"^ROW %s (.*)$" % re.escape(key), output(name), re.M)
    return found[-1] if found else None

def rpm(text):
    m = re.search(r"^\s*50 packages:.*ratio\s+([\d.]+)x", text, re.M)
    floor = re.search(r"floor ([\d.]+)x", text)
    if not m:
        return None
    return "%sx%s" % (m.group(1), " (two rpm processes per group alone: %sx)" % floor.group(1) if floor else "")

def mirror(text):
    m = re.search(r"first mirror run .*?\(ratio ([\d.]+)", text)
    return m.group(1) + "x" if m else None

def apt(text):
    m = re.search(r"^ratio: ([\d.]+)x", text, re.M)
    own = re.search(r"^\s+own\s+([\d.]+) s", text, re.M)
    if not m:
        return None
    return m.group(1) + "x" + ("; own work %s s besides apt-key" % own.group(1) if own else "")

def numbers(pattern, text):
    """The numbers the pattern's groups catch in a row's text, or None."""
    m = re.search(pattern, text)
    return [float(g) for g in m.groups()] if m else None

def check(pattern, test):
    """A row's verdict: True (met) or False (missed) by test over the
    numbers the pattern catches, None when the text does not hold them."""
    def verdict(figure):
        found = numbers(pattern, figure)
        return None if found is None else bool(test(*found))
    return verdict

# key, title, reference, target, script, parser of the script's output, and
# the check of the figure against the target.
rows = [
    ("resolver-debian-200", "resolver, Debian job of 200 packages", "testsolv", "<= 10x (log on)", "resolver",
     lambda t: None, check(r"^([\d.]+)x with", lambda r: r <= 10)),
    ("resolver-synthetic", "resolver, synthetic universes (level4, conflicts)", "testsolv", "<= 20x", "resolver",
     lambda t: None, check(r"^[\d.]+x-([\d.]+)x without", lambda r: r <= 20)),
    ("resolver-nesting", "resolver, equal alternatives that nest (25 packages)", "-", "<= 1 s (log on), log <= 1 MB",
     "resolver", lambda t: None, check(r"([\d.]+) s with it \([\d]+ lines, ([\d.]+) MB", lambda s, mb: s <= 1 and mb <= 1)),
    ("resolver-debian-20", "resolver, Debian job of 20 packages", "testsolv", "<= 50x (log on), log <= 20 MB",
     "resolver", lambda t: None, check(r"^([\d.]+)x with the log file \(its \d+ lines, ([\d.]+) MB",
                                       lambda r, mb: r <= 50 and mb <= 20)),
    ("httpd-file-1mib", "zuhttpd, 1 MiB file, one request per connection", "nginx", ">= 0.8x, 0 errors", "httpd",
     lambda t: None, check(r"^([\d.]+)x at 16 clients, ([\d.]+)x at 256; (\d+) failed",
                           lambda a, b, failed: a >= 0.8 and b >= 0.8 and failed == 0)),
    ("httpd-memory-1mib", "zuhttpd, 1 MiB answer from memory, 256 clients", "nginx", ">= 0.8x, RSS <= 64 MiB",
     "httpd", lambda t: None, check(r"^([\d.]+)x at 256 clients \(([\d.]+)x at 16\); peak RSS ([\d.]+) Mi?B",
                                    lambda a, b, rss: a >= 0.8 and b >= 0.8 and rss <= 64)),
    ("httpd-tls-1mib", "zuhttpd, 1 MiB file over TLS, one request per connection", "nginx",
     "RSS <= 64 MiB at 256 clients (also cut mid-reply), back within 10 MiB of idle after", "httpd", lambda t: None,
     check(r"RSS idle ([\d.]+) Mi?B, peak ([\d.]+) Mi?B at 256 clients \(([\d.]+) Mi?B with them cut mid-reply\), "
           r"([\d.]+) Mi?B after; (\d+) failed",
           lambda idle, peak, cut, after, failed: peak <= 64 and cut <= 64 and after <= idle + 10 and failed == 0)),
    ("rpm-50", "rpm installer, 50 noarch packages", "one rpm -U", "<= 10x", "rpm", rpm,
     check(r"^([\d.]+)x", lambda r: r <= 10)),
    ("mirror-200", "mirror first run, 200 x 1 MiB", "curl", "<= 1.2x", "mirror", mirror,
     check(r"^([\d.]+)x", lambda r: r <= 1.2)),
    ("apt-50", "morvane install of 50 x 1 MiB .debs", "apt-get update + install", "<= 1.1x; own <= 1 s", "apt", apt,
     check(r"^([\d.]+)x; own work ([\d.]+) s", lambda r, own: r <= 1.1 and own <= 1)),
]
load = open(os.path.join(work, "load")).read()
print("\n".join(l for l in load.strip().splitlines() if l.startswith("load ")))
print("%-58s  %-24s  %-30s  %-7s  %s" % ("work", "reference", "target", "verdict", "now"))
table = []
for key, title, reference, target, script, parse, verdict in rows:
    text = output(script)
    code = status(script)
    figure = given(script, key)
    if figure is None:
        try:
            figure = parse(text)
        except Exception as e:  # a format the parser does not know
            figure = None
    met = None if figure is None else verdict(figure)
    if figure is None:
        path = "bench/%s_bench.sh" % ("rpm_install" if script == "rpm" else "apt_install" if script == "apt"
                                       else script)
        if code in (124, 137):
            reason = "%s did not end within %s s" % (path, limit)
        elif code != 0:
            # The script's own complaint, else its last line.
            lines = [l for l in text.strip().splitlines() if l.strip()]
            said = [l for l in lines if re.match(r"(cannot|error|failed|usage)", l, re.I)]
            last = (said or lines[-1:] or ["no output"])[0]
            reason = "%s exited with %d: %s" % (path, code, last[:120])
        else:
            reason = "%s printed no figure for this row (nor a line 'ROW %s ...')" % (path, key)
        figure = "failed: " + reason
    elif code != 0:
        figure += " (the script exited with %d)" % code
    state = {True: "met", False: "missed", None: "-"}[met]
    print("%-58s  %-24s  %-30s  %-7s  %s" % (title, reference, target, state, figure))
    table.append((title, reference, target, state, figure))

# The same rows as a table in the documentation, between its markers, so that
# the last figures stand beside the description of each benchmark.
BEGIN, END = "<!-- bench/all.sh table: begin -->", "<!-- bench/all.sh table: end -->"
if doc:
    def field(name):
        m = re.search(r"^%s: (.*)$" % name, load, re.M)
        return m.group(1).split()[0] if m else "?"
    when = field("date")
    if when == "?":  # an earlier run that did not record its date
        when = time.strftime("%Y-%m-%d", time.localtime(os.path.getmtime(os.path.join(work, "load"))))
    cores = "" if field("cores") == "?" else " on %s cores" % field("cores")
    lines = ["Run of %s%s; load before %s, after %s." % (when, cores, field("load before"), field("load after")),
             "", "| work | reference | target | verdict | figures |", "| --- | --- | --- | --- | --- |"]
    for title, reference, target, state, figure in table:
        cells = [title, "none" if reference == "-" else reference, target, state, figure]
        lines.append("| " + " | ".join(c.replace("|", "\\|") for c in cells) + " |")
    try:
        text = open(doc).read()
        start, end = text.index(BEGIN) + len(BEGIN), text.index(END)
    except (OSError, ValueError):
        print("the table was not written: %s has no markers %s and %s" % (doc, BEGIN, END), file=sys.stderr)
    else:
        # Written in place, so that the file keeps its owner when root runs this.
        with open(doc, "w") as out:
            out.write(text[:start] + "\n" + "\n".join(lines) + "\n" + text[end:])
        print("the table is in %s" % doc, file=sys.stderr)
EOF
