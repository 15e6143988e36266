// The rpm installer's installation loop (the groups, a resolver run per
// group member over the plan and the installed packages, a test run and a
// real run of rpm per group) on plans of noarch packages made of chains,
// fans and pairs that need each other, timed against one `rpm -U` of all the
// same files into a fresh database in the same run.
//
// It says where the time goes: in the install steps (the two rpm processes
// of each group, started through the shell) or in the rest of the loop (the
// planner and the bookkeeping); and what one rpm process that only starts,
// reads its configuration and opens the database costs here, times the two
// per group: the floor of a loop that runs rpm twice per group.
//
// It makes the rpm database anew, so it runs in the sandbox:
//   cmake -S . -B build/bench -DMORVANE_BENCH=ON -DMORVANE_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/bench --target rpm_install_bench
//   tests/sandbox/nsbox build/bench/bench/rpm_install_bench 50 200
// bench/rpm_install_bench.sh adds the resolver's instruction counts (callgrind).
#include "BenchSupport.h"
#include "common/Log.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "install/InstallRPM.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/SourceSysStd.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using bench::run;
using bench::seconds;

namespace {

class BenchInstaller : public InstallRPM {
public:
    using InstallRPM::InstallRPM;
    void plan(const cpkgs_t& packages) { packageList = packages; }

    void performInstallStep(cpkgs_t& group) override
    {
        stepSeconds += seconds([&] { InstallRPM::performInstallStep(group); });
        ++groups;
    }

    int groups = 0;
    double stepSeconds = 0;
};

/// Blocks of ten packages: a chain of four (each needs the one before), a
/// hub with three leaves that need it, and two packages that need each other.
std::string recipe(int packages)
{
    std::vector<std::pair<std::string, std::string>> all;  // name, requirement
    for (int block = 0; all.size() < static_cast<std::size_t>(packages); ++block) {
        const std::string b = "b" + std::to_string(block);
        all.push_back({b + "c0", ""});
        for (int k = 1; k < 4; ++k) {
            all.push_back({b + "c" + std::to_string(k), b + "c" + std::to_string(k - 1)});
        }
        all.push_back({b + "hub", ""});
        for (int k = 0; k < 3; ++k) {
            all.push_back({b + "leaf" + std::to_string(k), b + "hub"});
        }
        all.push_back({b + "x", b + "y"});
        all.push_back({b + "y", b + "x"});
    }
    all.resize(static_cast<std::size_t>(packages));
    std::ostringstream spec;
    spec << "Name: " << all[0].first << "\nVersion: 1.0\nRelease: 1\nSummary: bench\nLicense: none\n"
         << "BuildArch: noarch\n%description\nbench\n";
    for (std::size_t i = 1; i < all.size(); ++i) {
        spec << "%package -n " << all[i].first << "\nSummary: bench\n"
             << (all[i].second.empty() ? "" : "Requires: " + all[i].second + "\n") << "%description -n "
             << all[i].first << "\nbench\n";
    }
    for (const auto& p : all) {
        spec << "%files -n " << p.first << "\n";
    }
    return spec.str();
}

const char* const headerFormat =
    "F:%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm\\nN:%{NAME}\\nE:%{EPOCH}\\nV:%{VERSION}\\nL:%{RELEASE}\\n"
    "A:%{ARCH}\\nB:%{BUILDTIME}\\n[R:%{REQUIRENAME} %{REQUIREFLAGS:depflags} %{REQUIREVERSION}\\n]"
    "[P:%{PROVIDENAME} %{PROVIDEFLAGS:depflags} %{PROVIDEVERSION}\\n]X:\\n";

void freshDatabase()
{
    run("rm -rf \"$(/usr/bin/rpm --eval %_dbpath)\" && /usr/bin/rpm --initdb");
}

/// One rpm process that starts, reads its configuration, opens the database
/// and finds nothing, through the shell as the installer starts rpm: the
/// mean of twenty.
double rpmProcessSeconds()
{
    const int runs = 20;
    return seconds([&] {
               for (int i = 0; i < runs; ++i) {
                   std::system("rpm -q --quiet rpm-install-bench-none >/dev/null 2>&1");
               }
           }) /
           runs;
}

struct Result {
    int packages;
    int groups;
    double installer;
    double steps;
    double rpmProcess;
    double reference;
};

Result measure(const std::string& dir, int packages)
{
    const std::string work = dir + "/" + std::to_string(packages);
    run("mkdir -p " + work + "/top");
    std::ofstream(work + "/bench.spec") << recipe(packages);
    run("cd " + work + " && HOME=" + work + " rpmbuild -bb --quiet --define '_topdir " + work +
        "/top' bench.spec >/dev/null 2>&1");
    const std::string rpms = work + "/top/RPMS/noarch";
    run("/usr/bin/rpm -qp --queryformat '" + std::string(headerFormat) + "' " + rpms + "/*.rpm > " + work +
        "/headers 2>/dev/null");

    freshDatabase();
    Repository repository;
    repository.addFromCacheFile(work + "/headers", Package::TYPE_BUILD, Repository::dups_add_all, nullptr);
    cpkgs_t plan;
    for (Package* p : repository.getPackages()) {
        p->setFileName(rpms + "/" + p->getFileName());
        plan.push_back(p);
    }
    SourceSysRPM system(repository);
    repository.getFullInfo();
    ComponentManager components;
    BenchInstaller installer(&repository, &components, nullptr);
    installer.plan(plan);
    Result result{packages, 0, 0, 0, 0, 0};
    result.installer = seconds([&] { installer.installPackages(installer.packages()); });
    result.groups = installer.groups;
    result.steps = installer.stepSeconds;
    result.rpmProcess = rpmProcessSeconds();

    freshDatabase();
    result.reference = seconds([&] { run("/usr/bin/rpm -U " + rpms + "/*.rpm >/dev/null 2>&1"); });
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    Log::consoleLevel = -1;
    Log::fileLevel = -1;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) {
        sizes = {50, 200};
    }
    if (std::system("test \"$(hostname)\" = nsbox") != 0) {
        std::fprintf(stderr, "rpm_install_bench makes the rpm database anew: run it in tests/sandbox/nsbox\n");
        return 2;
    }
    char pattern[] = "/tmp/rpm-install-bench.XXXXXX";
    const std::string dir = ::mkdtemp(pattern);

    std::vector<Result> results;
    try {
        for (int size : sizes) {
            results.push_back(measure(dir, size));
            const Result& r = results.back();
            std::printf("%4d packages: %4d groups, installer %7.2f s, one rpm -U %6.2f s, ratio %6.1fx\n", r.packages,
                        r.groups, r.installer, r.reference, r.installer / r.reference);
            std::printf("     where it goes: install steps %.2f s (%.0f %%), planner and bookkeeping %.2f s; one rpm "
                        "process that only opens the database %.1f ms, times two per group %.2f s: floor %.1fx\n",
                        r.steps, 100 * r.steps / r.installer, r.installer - r.steps, 1000 * r.rpmProcess,
                        2 * r.groups * r.rpmProcess, 2 * r.groups * r.rpmProcess / r.reference);
        }
    } catch (const error& e) {
        std::fprintf(stderr, "failed: %s", e.text().c_str());
        return 1;
    }
    for (std::size_t i = 1; i < results.size(); ++i) {
        const Result& a = results[i - 1];
        const Result& b = results[i];
        const double size = static_cast<double>(b.packages) / a.packages;
        std::printf("%d -> %d packages: installer time x%.2f (exponent %.2f), groups x%.2f, time per group x%.2f\n",
                    a.packages, b.packages, b.installer / a.installer,
                    std::log(b.installer / a.installer) / std::log(size),
                    static_cast<double>(b.groups) / a.groups, (b.installer / b.groups) / (a.installer / a.groups));
    }
    run("rm -rf " + dir);
    return 0;
}
