// resolver_probe: a test-only tool that runs the package resolver over a
// universe of cache files and prints the plan in a stable text form.
//
//   resolver_probe resolve --universe DIR [--start-file F] [--allow-removals]
//                  [--preferred NAME]... [--os-arch A] [--level N] [--stats]
//                  [--log-level N] [--log-file F] [--no-memo]
//
// The universe holds installed.cache (installed packages), repo.cache
// (repository packages) and, when present, build.cache (build packages) and
// other.cache (other vendors' packages), all in the package cache format, and
// start.txt (or the --start-file): one start package a line in its printed
// form "name-version-release.arch", or "remove NAME" for the remover of NAME;
// "#" begins a comment line.
//
// The resolution runs as the rpm installer's does: the repository resolves
// its requirements, the packages with an unresolved one are black-listed and
// the start list grows into the plan. Output on stdout:
//   plan: <packages>
//   stats: <the statistics>          (with --stats)
//   counters: attempts=.. level1=.. .. level5=.. records=.. trials=..
//             trialAttempts=.. trialDepth=.. overlayRecords=.. trialRecords=..
//             trialsRemembered=.. spreadsRemembered=..
// On an `error`: "error: <full text>", then "report:" and the dependency
// report, and exit 1. The log goes to stderr up to --log-level (default 3),
// and with --log-file also to that file, where trial lines carry their depth
// as leading "#" characters. --no-memo runs every trial and every spreading
// of a rejection instead of taking one done before in the same state.

#include "common/Log.h"
#include "common/error.h"
#include "packages/Package.h"
#include "packages/PreferredNames.h"
#include "packages/Repository.h"
#include "resolver/PkgManager.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void usage()
{
    std::cerr << "usage: resolver_probe resolve --universe DIR [--start-file F] [--allow-removals] "
                 "[--preferred NAME] [--os-arch A] [--level N] [--stats] [--log-level N] [--log-file F] [--no-memo]\n";
    std::exit(2);
}

void readCache(Repository& repository, const std::string& path, Package::type_t type, bool required)
{
    if (!repository.addFromCacheFile(path, type, Repository::dups_add_all, nullptr) && required) {
        std::cerr << "cannot open " << path << "\n";
        std::exit(2);
    }
}

std::string printed(const Package& p)
{
    std::ostringstream os;
    os << p;
    return os.str();
}

std::vector<Package*> readStart(Repository& repository, const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        std::cerr << "cannot open " << path << "\n";
        std::exit(2);
    }
    std::vector<Package*> start;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line.compare(0, 7, "remove ") == 0) {
            start.push_back(repository.addRemoverFor(line.substr(7)));
            continue;
        }
        Package* found = nullptr;
        for (Package* p : repository.getPackages()) {
            if (printed(*p) == line && (!found || p->getType() != Package::TYPE_SYSTEM)) {
                found = p;
            }
        }
        if (!found) {
            std::cerr << "no package " << line << " in the universe\n";
            std::exit(2);
        }
        start.push_back(found);
    }
    return start;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::string(argv[1]) != "resolve") {
        usage();
    }
    std::string universe;
    std::string startFile;
    std::string osArch = "x86_64";
    int level = 1;
    int logLevel = 3;
    bool stats = false;
    std::string logFile;
    PkgManager::Options options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
            }
            return argv[++i];
        };
        if (arg == "--universe") {
            universe = next();
        } else if (arg == "--start-file") {
            startFile = next();
        } else if (arg == "--allow-removals") {
            options.allowRemovals = true;
        } else if (arg == "--preferred") {
            preferredNames::add(next());
        } else if (arg == "--os-arch") {
            osArch = next();
        } else if (arg == "--level") {
            level = std::atoi(next().c_str());
        } else if (arg == "--stats") {
            stats = true;
        } else if (arg == "--log-level") {
            logLevel = std::atoi(next().c_str());
        } else if (arg == "--log-file") {
            logFile = next();
        } else if (arg == "--no-memo") {
            PkgManager::rememberSteps = false;
        } else {
            usage();
        }
    }
    if (universe.empty()) {
        usage();
    }
    if (startFile.empty()) {
        startFile = universe + "/start.txt";
    }
    Log::console = &std::cerr;
    Log::consoleLevel = logLevel;
    if (!logFile.empty()) {
        Log::fileLevel = logLevel;
        Log::open(logFile, true);
    }

    Repository repository;
    std::vector<Package*> list;
    std::unique_ptr<PkgManager> resolver;
    try {
        readCache(repository, universe + "/installed.cache", Package::TYPE_SYSTEM, true);
        readCache(repository, universe + "/repo.cache", Package::TYPE_UPDATE, true);
        readCache(repository, universe + "/build.cache", Package::TYPE_BUILD, false);
        readCache(repository, universe + "/other.cache", Package::TYPE_THIRDPARTY, false);
        list = readStart(repository, startFile);
        const std::size_t records = repository.getPackages().size();

        repository.resolveRequires();
        resolver.reset(new PkgManager(&repository, &list, options));
        resolver->os_arch = osArch;
        resolver->level = level;
        resolver->addUnresolvedToBlackList();
        resolver->findNecessaryPackages(false);

        std::cout << "plan:";
        for (const Package* p : list) {
            std::cout << " " << *p;
        }
        std::cout << "\n";
        if (stats) {
            PkgManager::Statistics s;
            resolver->getStatistics(s);
            std::cout << "stats: newFromRepository=" << s.newFromRepository
                      << " upgradesFromRepository=" << s.upgradesFromRepository << " removals=" << s.removals
                      << " repositorySize=" << s.repositorySize << " newFromBuild=" << s.newFromBuild
                      << " upgradesFromBuild=" << s.upgradesFromBuild << " buildSize=" << s.buildSize
                      << " totalNew=" << s.totalNew << " totalUpgrades=" << s.totalUpgrades
                      << " totalRemovals=" << s.totalRemovals << " totalSize=" << s.totalSize
                      << " newOther=" << s.newOther << " upgradesOther=" << s.upgradesOther
                      << " otherSize=" << s.otherSize << "\n";
        }
        const PkgManager::Counters& c = resolver->getCounters();
        std::cout << "counters: attempts=" << c.attempts;
        for (int l = 1; l <= 5; ++l) {
            std::cout << " level" << l << "=" << c.selectCalls[l];
        }
        std::cout << " records=" << repository.getPackages().size() - records << " trials=" << c.trials
                  << " trialAttempts=" << c.trialAttempts << " trialDepth=" << c.maxTrialDepth
                  << " overlayRecords=" << c.overlayRecords << " trialRecords=" << c.trialRecords
                  << " trialsRemembered=" << c.trialsRemembered << " spreadsRemembered=" << c.spreadsRemembered << "\n";
        return 0;
    } catch (const error& e) {
        std::cout << "error: " << e.text();
        if (resolver && !resolver->getReportLines().empty()) {
            std::cout << "report:" << resolver->dependencyReport();
        }
        return 1;
    }
}
