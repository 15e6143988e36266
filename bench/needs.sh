# bench/needs.sh: sourced by the benchmark scripts, which install nothing.
# Each names what it runs with bench_need (commands) and bench_need_file
# (paths), then calls bench_check, which ends the script with one line naming
# everything missing and the step that installs it, before anything is built
# or measured: a tool found missing halfway ends a script with the shell's
# silent 127 or a CMake error that names neither.
bench_missing=()

# bench_need COMMAND...: commands the script runs.
bench_need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || bench_missing+=("$tool")
    done
}

# bench_need_file PATH...: files the script or its build reads.
bench_need_file() {
    local file
    for file in "$@"; do
        [ -e "$file" ] || bench_missing+=("$file")
    done
}

# bench_need_build: what a build with -DMORVANE_BENCH=ON needs beyond the
# installer's own: libsolv's headers and libraries (the resolver's reference)
# and libapt-pkg's (the version comparison's), which CMake finds through
# pkg-config.
bench_need_build() {
    bench_need cmake pkg-config
    bench_need_file /usr/include/solv/pool.h /usr/include/solv/testcase.h /usr/include/apt-pkg/version.h
    if command -v pkg-config >/dev/null 2>&1 && ! pkg-config --exists apt-pkg; then
        bench_missing+=("libapt-pkg's pkg-config file")
    fi
}

# bench_need_debian_list: apt's list of Debian 12's main packages, the index
# the resolver and repository benchmarks read.
bench_need_debian_list() {
    compgen -G '/var/lib/apt/lists/*_dists_bookworm_main_binary-amd64_Packages*' >/dev/null ||
        bench_missing+=("apt's list of Debian 12's main packages")
}

bench_check() {
    if [ ${#bench_missing[@]} -gt 0 ]; then
        echo "$(basename "$0"): missing ${bench_missing[*]}: run scripts/setup bench first" >&2
        exit 2
    fi
}
