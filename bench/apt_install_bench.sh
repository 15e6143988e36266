#!/bin/bash
# apt_install_bench.sh [WORKDIR] [ROUNDS]: times `morvane install` of a
# release whose one component holds 50 generated packages of about 1 MiB each,
# from a signed apt repository on loopback, against what apt alone needs for
# the same packages from the same repository: `apt-get update` and
# `apt-get install`. Every run starts in a fresh sandbox with apt's lists
# empty; the rounds alternate. apt-get, apt-cache, apt-key and dpkg-query
# are timed through wrappers inside the sandbox, which split the installer's
# time into the key import, apt's index update, the policy queries, the list
# of installed packages, the dry run, the installation and the program's own
# work, shown step by step between the tools. Run by hand, as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build/apt-install-bench}
rounds=${2:-3}
build=${BUILD_DIR:-$root/build/bench-apt}
count=50
tool="$root/scripts/sample-catalog"
nsbox="$root/tests/sandbox/nsbox"

# What it runs comes with scripts/setup bench; nothing is installed here, and the
# sandboxes below see only the host's base system.
. "$root/bench/needs.sh"
bench_need cmake dpkg-deb dpkg-scanpackages apt-ftparchive gpg python3
bench_check
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target morvane -j "${JOBS:-4}" >/dev/null

# The work directory must lie outside /tmp (or be the checkout's): the sandbox
# covers /tmp with a fresh one.
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd -P)
"$tool" make "$work/sample" >/dev/null

# 50 packages of 1 MiB of random bytes each, which gzip cannot shrink.
names=()
for i in $(seq -w 1 $count); do
    tree="$work/tree"
    rm -rf "$tree"
    mkdir -p "$tree/DEBIAN" "$tree/opt/quarn-bench"
    printf '%s\n' "Package: quarn-bench-$i" "Version: 1.0-1" "Architecture: amd64" \
        "Maintainer: Quarn Packaging <packaging@quarn.example>" "Description: benchmark payload $i" \
        >"$tree/DEBIAN/control"
    head -c 1048576 /dev/urandom >"$tree/opt/quarn-bench/payload-$i"
    dpkg-deb --root-owner-group -Zgzip --build "$tree" "$work/quarn-bench-${i}_1.0-1_amd64.deb" >/dev/null
    names+=("quarn-bench-$i")
done
rm -rf "$work/tree"

# Release 12.7.0 of the sample product: one base component with the 50 packages.
served="$work/sample/served"
mkdir -p "$served/quarn/12.7.0/apt-repository/pool/main"
"$tool" publish "$work/sample" 12.7.0 main "$work"/quarn-bench-*.deb
{
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<build os_name="Linux" os_vendor="Debian" os_version="12" os_arch="x86_64" environment=""'
    echo '       os_release_name="bookworm" build_dir="dist" gpgcheck="yes"'
    echo '       apt_source="12.7.0/apt-repository bookworm main" persistent_apt_source="12.7.0/apt-repository bookworm updates">'
    echo '  <product id="quarn"><keypackages><keypackage>quarn-bench-01</keypackage></keypackages>'
    echo '    <release id="quarn_12_7_0" name="Quarn 12.7.0" codename="Bench" version="12.7.0" upgrade_allowed_from="12.0"/>'
    echo '  </product>'
    echo '  <component name="base" description="Benchmark payload">'
    echo '    <keypackages><keypackage name="quarn-bench-01"/></keypackages>'
    for name in "${names[@]}"; do
        echo "    <package name=\"$name\" file=\"${name}_1.0-1_amd64.deb\" version=\"1.0\" release=\"1\" arch=\"amd64\" md5=\"00000000000000000000000000000000\" buildtime=\"1760000000\" size=\"1048576\"/>"
    done
    echo '  </component>'
    echo '  <installation_types><type name="Recommended" description="Everything"><component>base</component></type></installation_types>'
    printf '  <gpg_public_key><![CDATA['
    cat "$work/sample/keys/product/public.asc"
    echo ']]></gpg_public_key>'
    echo '</build>'
} >"$served/quarn/12.7.0/debian-12-x86_64.inf3"
sed -i 's|^</product>|  <release id="quarn_12_7_0" name="Quarn 12.7.0" codename="Bench" version="12.7.0" upgrade_allowed_from="12.0" tags="current">\n    <build os_name="Linux" os_vendor="Debian" os_version="12" os_arch="x86_64" config="12.7.0/debian-12-x86_64.inf3"/>\n  </release>\n</product>|' \
    "$served/quarn/product.inf3"

# Inside a box: the tools behind wrappers that append "<kind> <start> <end>"
# to $work/calls: apt-get, apt-cache and dpkg-query first in PATH, apt-key
# (which the installer calls by its full path) moved aside.
cat >"$work/wrap.sh" <<'EOF'
#!/bin/bash
set -euo pipefail
calls=$1
shift
wrap() { # WRAPPER REAL
    cat >"$1" <<WRAP
#!/bin/bash
start=\$(date +%s.%N)
status=0
$2 "\$@" || status=\$?
case "\$(basename "\$0") \$* " in
*" update "*) kind=update ;;
*" --just-print "*) kind=dry-run ;;
"apt-get "*"install "*) kind=install ;;
"apt-cache policy ") kind=policy-release ;;
*" policy "*) kind=policy-names ;;
"apt-key "*) kind=keys ;;
"dpkg-query "*) kind=dpkg-query ;;
*) kind=other ;;
esac
echo "\$kind \$start \$(date +%s.%N)" >>"$calls"
exit \$status
WRAP
    chmod 755 "$1"
}
wrap /usr/local/bin/apt-get /usr/bin/apt-get
wrap /usr/local/bin/apt-cache /usr/bin/apt-cache
wrap /usr/local/bin/dpkg-query /usr/bin/dpkg-query
mv /usr/bin/apt-key /usr/bin/apt-key.real
wrap /usr/bin/apt-key /usr/bin/apt-key.real
start=$(date +%s.%N)
"$@"
echo "total $start $(date +%s.%N)" >>"$calls"
EOF
chmod 755 "$work/wrap.sh"

measure_morvane() { # ROUND
    "$nsbox" "$tool" box "$work/sample" "$work/wrap.sh" "$work/morvane-$1.calls" sh -c \
        '"$0" install quarn 12.7.0 --source "$SAMPLE_SOURCE" >/dev/null 2>&1' "$build/morvane"
}

measure_apt() { # ROUND
    "$nsbox" "$tool" box "$work/sample" "$work/wrap.sh" "$work/apt-$1.calls" sh -c '
        cp "$0/keys/product/public.asc" /etc/apt/trusted.gpg.d/quarn-bench.asc
        echo "deb ${SAMPLE_SOURCE%products.inf3}quarn/12.7.0/apt-repository bookworm main" \
            >/etc/apt/sources.list.d/quarn-bench.list
        apt-get update >/dev/null 2>&1
        shift
        apt-get install -y "$@" >/dev/null 2>&1' "$work/sample" - "${names[@]}"
}

for round in $(seq 1 "$rounds"); do
    measure_apt "$round"
    measure_morvane "$round"
done

python3 - "$work" "$rounds" <<'EOF'
import statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])

def calls(path):
    return [(kind, float(start), float(end)) for kind, start, end in (line.split() for line in open(path))]

def spans(path):
    out = {}
    for kind, start, end in calls(path):
        out[kind] = out.get(kind, 0.0) + end - start
    return out

def own_steps(path):
    """The program's own time: the gaps before, between and after the tools."""
    rows = calls(path)
    begin, finish = next((s, e) for k, s, e in rows if k == "total")
    tools = sorted((s, e, k) for k, s, e in rows if k != "total")
    steps, at, before = [], begin, "start"
    for s, e, k in tools:
        steps.append((f"{before} .. {k}", s - at))
        at, before = e, k
    steps.append((f"{before} .. end", finish - at))
    return steps

apt = [spans(f"{work}/apt-{r}.calls") for r in range(1, rounds + 1)]
mv = [spans(f"{work}/morvane-{r}.calls") for r in range(1, rounds + 1)]
ref = statistics.median(a["total"] for a in apt)
tot = statistics.median(m["total"] for m in mv)
print(f"reference (apt-get update + apt-get install): {ref:.2f} s (median of {rounds})")
print(f"morvane install:                              {tot:.2f} s (median of {rounds})")
print(f"ratio: {tot / ref:.2f}x")
print("shares of morvane install (median):")
kinds = ["keys", "update", "policy-release", "policy-names", "dpkg-query", "dry-run", "install"]
for kind in kinds:
    t = statistics.median(m.get(kind, 0.0) for m in mv)
    print(f"  {kind:15} {t:6.2f} s  {100 * t / tot:5.1f} %")
own = [m["total"] - sum(m.get(k, 0.0) for k in kinds) for m in mv]
print(f"  {'own':15} {statistics.median(own):6.2f} s  {100 * statistics.median(own) / tot:5.1f} %"
      "   (everything else: catalog, i386 registration, reports, the program)")
print(f"apt-get install alone: {statistics.median(a.get('install', 0.0) for a in apt):.2f} s in the reference, "
      f"{statistics.median(m.get('install', 0.0) for m in mv):.2f} s in morvane install")
middle = sorted(range(rounds), key=lambda r: mv[r]["total"])[rounds // 2]
print(f"the program's own time between the tools in round {middle + 1}, the median one:")
for name, seconds in own_steps(f"{work}/morvane-{middle + 1}.calls"):
    print(f"  {name:30} {seconds:6.3f} s")
EOF
