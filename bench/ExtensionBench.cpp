// Reading the installed-extensions source: one listing of the panel's
// extension tool and one version query per extension the catalog offers,
// against the tool's stand-in sleeping on every call, timed against the same
// calls made by a shell loop in the same run. The cost of the source should be
// the tool's own; the ratio is ours / reference, best of several rounds each.
// The stand-in sits at the tool's real path, so run it in a throwaway root:
//
//   cmake -S . -B build/bench -DMORVANE_BENCH=ON -DMORVANE_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/bench --target extension_bench
//   tests/sandbox/nsbox build/bench/bench/extension_bench [extensions] [sleep seconds] [rounds]
#include "BenchSupport.h"
#include "common/Log.h"
#include "common/tinybind.h"
#include "components/ComponentManager.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "patches/ExtensionTool.h"
#include "patches/SourceSysQuarnExt.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using bench::run;
using bench::seconds;

namespace {

const std::string state = "/tmp/extension-standin";

std::string code(int i)
{
    return "ext" + std::to_string(i);
}

int recordedCalls()
{
    int count = 0;
    if (DIR* dir = opendir((state + "/calls").c_str())) {
        while (dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        closedir(dir);
    }
    return count;
}

/// Whether this runs in the test sandbox, whose overlay over /etc is named so.
bool insideSandbox()
{
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        if (line.compare(0, 10, "nsbox-etc ") == 0) {
            return true;
        }
    }
    return false;
}

/// One run of the source over a fresh repository offering extensions
/// extensions; answers how many installed copies it made.
int readSource(int extensions)
{
    Repository repository;
    ComponentManager manager;
    for (int i = 0; i < extensions; ++i) {
        TiXmlElement element("package");
        element.SetAttribute("name", "ext-" + code(i));
        element.SetAttribute("file", "");
        element.SetAttribute("version", "2.0");
        element.SetAttribute("release", "1");
        element.SetAttribute("arch", "noarch");
        auto* package = static_cast<ExtCatalogPackage*>(
            Repository::keepForever(Package::createFromElement(&element, Package::TYPE_EXTCATALOG)));
        package->setCode(code(i));
        package->setDisplayName("Extension " + std::to_string(i));
        package->setDownloadUrl("http://ext.example/" + code(i) + ".zip");
        repository.addPackage(package, nullptr);
    }
    SourceSysQuarnExt source(repository, &manager);
    repository.getBriefInfo();
    int copies = 0;
    for (const Package* package : repository.getPackages()) {
        copies += package->getType() == Package::TYPE_SYSTEM;
    }
    return copies;
}

}  // namespace

int main(int argc, char** argv)
{
    const int extensions = argc > 1 ? std::atoi(argv[1]) : 100;
    const std::string sleep = argc > 2 ? argv[2] : "0.05";
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    if (!insideSandbox()) {
        std::fprintf(stderr, "this places a stand-in at %s: run it inside tests/sandbox/nsbox\n", ExtensionTool::path);
        return 2;
    }
    Log::consoleLevel = Log::notice;
    Log::fileLevel = -1;

    run("rm -rf " + state + " && mkdir -p /usr/local/hvd/bin " + state + "/installed && cp " MORVANE_SOURCE_DIR
        "/tests/support/extension_standin.sh " +
        std::string(ExtensionTool::path) + " && chmod 755 " + ExtensionTool::path);
    {
        std::ofstream list(state + "/list");
        for (int i = 0; i < extensions; ++i) {
            list << code(i) << " - Extension " << i << "\n";
            std::ofstream(state + "/installed/" + code(i)) << "<extension fullVersion=\"1.0-" << i << "\"/>\n";
        }
    }
    std::ofstream(state + "/sleep") << sleep;

    std::string loop = std::string("QUARN_INTERNAL_PHP_EXEC=1 ") + ExtensionTool::path + " --list >/dev/null; for c in";
    for (int i = 0; i < extensions; ++i) {
        loop += " " + code(i);
    }
    loop += std::string("; do QUARN_INTERNAL_PHP_EXEC=1 ") + ExtensionTool::path +
            " --get-xml-info \"$c\" >/dev/null; done";

    double ours = 1e9;
    double reference = 1e9;
    int copies = 0;
    int calls = 0;
    for (int round = 0; round < rounds; ++round) {
        run("rm -rf " + state + "/calls");
        ours = std::min(ours, seconds([&] { copies = readSource(extensions); }));
        calls = recordedCalls();
        run("rm -rf " + state + "/calls");
        reference = std::min(reference, seconds([&] { run(loop); }));
        if (recordedCalls() != calls) {
            std::fprintf(stderr, "the shell loop made %d calls, the source %d\n", recordedCalls(), calls);
            return 1;
        }
    }
    if (copies != extensions) {
        std::fprintf(stderr, "the source made %d installed copies of %d\n", copies, extensions);
        return 1;
    }
    std::printf("%d catalog extensions, %d tool calls sleeping %s s each: source %.3f s, shell loop %.3f s, "
                "ratio %.3f\n",
                extensions, calls, sleep.c_str(), ours, reference, ours / reference);
    run("rm -rf " + state + " " + ExtensionTool::path);
    return 0;
}
