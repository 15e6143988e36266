// The patch step after an installation: one patch of many file items whose
// content is served on loopback, read from its description, checked,
// downloaded and applied by the patch manager, timed against `curl` fetching
// the same files from the same server followed by a shell loop of `cp` to a
// temporary name and `mv` over each target, in the same run. Best of several
// rounds each; the ratio is ours / reference. The shares of the three passes
// (check, download, replace) come from the debug log's timestamps of each
// pass's start. The patch is recorded in ~/.morvane and targets live under
// the given directory, so run it in a throwaway root:
//
//   cmake -S . -B build/bench -DMORVANE_BENCH=ON -DMORVANE_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/bench --target microupdate_bench
//   tests/sandbox/nsbox build/bench/bench/microupdate_bench [items] [KiB] [rounds] [directory]
#include "BenchSupport.h"
#include "catalog/Build.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/Md5.h"
#include "components/ComponentManager.h"
#include "components/ZuComponent.h"
#include "packages/FileFetcher.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "patches/MicroUpdateManager.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using bench::run;
using bench::seconds;

namespace {

/// Seconds since midnight of a log line's "[YYYY-MM-DD HH:MM:SS.uuuuuu]"; -1 for other lines.
double lineTime(const std::string& line)
{
    int hours = 0;
    int minutes = 0;
    double secs = 0;
    if (std::sscanf(line.c_str(), "[%*d-%*d-%*d %d:%d:%lf]", &hours, &minutes, &secs) != 3) {
        return -1;
    }
    return hours * 3600.0 + minutes * 60.0 + secs;
}

/// The times at which the passes began and the last patch finished, from the
/// log written since offset: every selection logs its start, the first being
/// the check whether the product needs a patch at all.
struct PassTimes {
    double check = -1, prepare = -1, apply = -1, end = -1;
};

PassTimes passTimes(const std::string& logPath, std::streamoff offset)
{
    std::ifstream in(logPath);
    in.seekg(offset);
    std::vector<double> selections;
    PassTimes times;
    for (std::string line; std::getline(in, line);) {
        if (line.find("MicroUpdateManager::accept entry") != std::string::npos) {
            selections.push_back(lineTime(line));
        } else if (line.find("installation summary") != std::string::npos) {
            times.end = lineTime(line);
        }
    }
    if (selections.size() >= 4) {
        times.check = selections[1];
        times.prepare = selections[2];
        times.apply = selections[3];
    }
    return times;
}

std::streamoff fileSize(const std::string& path)
{
    std::ifstream in(path, std::ios::ate);
    return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int items = argc > 1 ? std::atoi(argv[1]) : 500;
    const int kib = argc > 2 ? std::atoi(argv[2]) : 256;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const std::string base = argc > 4 ? argv[4] : "/tmp/microupdate_bench";
    const std::string served = base + "/served";
    const std::string app = base + "/app";
    const std::string cache = base + "/cache";
    const std::string fetched = base + "/fetched";
    const std::string logPath = base + "/bench.log";
    run("rm -rf " + base + " /root/.morvane && mkdir -p " + served + "/updates/files " + app);
    Log::consoleLevel = -1;
    Log::fileLevel = Log::debug;
    Log::open(logPath, true);

    std::mt19937 random(7);
    std::string fileItems;
    for (int i = 0; i < items; ++i) {
        std::string content(static_cast<std::size_t>(kib) * 1024, '\0');
        for (char& c : content) {
            c = static_cast<char>(random());
        }
        const std::string name = "f" + std::to_string(i);
        std::ofstream(served + "/updates/files/" + name, std::ios::binary) << content;
        fileItems += "<file name=\"files/" + name + "\" target=\"" + app + "/" + name + "\" md5=\"" +
                     md5HexOfData(content) + "\"/>";
    }
    // One description per round, each with a patch newer than the last one applied.
    for (int round = 0; round < rounds; ++round) {
        std::ofstream(served + "/updates/p" + std::to_string(round) + ".xml")
            << "<patches><product id=\"quarn\" version=\"12.0\"><patch version=\"" << round + 1
            << "\"><package>" << fileItems << "</package></patch></product></patches>";
    }
    const bench::LoopbackServer server = bench::startLoopbackServer(MORVANE_SOURCE_DIR, served, base + "/server.log");
    if (server.port == 0) {
        std::fprintf(stderr, "the loopback server did not start\n");
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/";

    // quarn 12.0 installed and up to date, its build naming the round's description.
    auto product = std::make_shared<Product>("quarn", "Quarn", false);
    product->setKeypackages({{"quarn-key"}});
    auto release = std::make_shared<Release>(product, "q12", "Quarn 12", "", "12.0", "0");
    Repository installed;
    installed.addPackage(Repository::keepForever(std::make_unique<Package>("quarn-key", "12.0")), nullptr);
    release->checkInstallation(installed);
    release->setSelected(true);
    auto build = std::make_shared<Build>(release, "Linux", "Debian", "12", "x86_64", "", "", "b.inf3", "");
    ComponentManager components;
    auto component = std::make_unique<ZuComponent>(build, "base", "base", "", std::vector<BuildInfFile::keypackages_t>());
    component->setInstallMode(ZuComponent::MODE_UP2DATE);
    components.rootNodes.push_back(components.adopt(std::move(component)));

    std::string curlCommand = "cd " + fetched + " && curl -s --fail";
    for (int i = 0; i < items; ++i) {
        curlCommand += " -o f" + std::to_string(i) + " " + url + "updates/files/f" + std::to_string(i);
    }
    const std::string copyLoop = "cd " + app + " && for i in $(seq 0 " + std::to_string(items - 1) +
                                 "); do cp " + fetched + "/f$i .f$i.tmp && mv .f$i.tmp f$i; done";
    const std::string resetTargets = "cd " + app + " && for i in $(seq 0 " + std::to_string(items - 1) +
                                     "); do echo old > f$i; done";

    double ours = 1e9;
    double reference = 1e9;
    double referenceFetch = 0;
    PassTimes best;
    for (int round = 0; round < rounds; ++round) {
        // Nothing may come from an earlier round's downloads.
        run("rm -rf " + cache + " && mkdir -p " + cache + " && " + resetTargets);
        build->setPatches({"updates/p" + std::to_string(round) + ".xml"});
        FileFetcher fetcher(url, cache);
        const std::streamoff offset = fileSize(logPath);
        double took = 0;
        {
            MicroUpdateManager manager(&fetcher, &components);
            manager.addBuildPatchUrls(build);
            took = seconds([&] {
                if (!manager.processPatches(nullptr, nullptr)) {
                    std::fprintf(stderr, "round %d applied nothing\n", round);
                    std::exit(1);
                }
            });
        }
        if (took < ours) {
            ours = took;
            best = passTimes(logPath, offset);
        }
        run("rm -rf " + fetched + " && mkdir -p " + fetched + " && " + resetTargets);
        const double fetch = seconds([&] { run(curlCommand); });
        const double copy = seconds([&] { run(copyLoop); });
        if (fetch + copy < reference) {
            reference = fetch + copy;
            referenceFetch = fetch;
        }
    }
    ::kill(server.pid, SIGTERM);
    ::waitpid(server.pid, nullptr, 0);

    std::printf("%d file items of %d KiB on loopback: patch step %.3f s, curl + cp/mv loop %.3f s (curl %.3f s), "
                "ratio %.2f\n",
                items, kib, ours, reference, referenceFetch, ours / reference);
    const double passes = best.end - best.check;
    if (best.check >= 0 && best.end > best.check) {
        std::printf("passes of the best round: check %.1f%%, download %.1f%%, replace %.1f%% of %.3f s\n",
                    100 * (best.prepare - best.check) / passes, 100 * (best.apply - best.prepare) / passes,
                    100 * (best.end - best.apply) / passes, passes);
    }
    run("rm -rf " + base);
    return 0;
}
