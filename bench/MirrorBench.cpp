// Mirroring one build of many packages from the loopback server of the
// tests, timed against `curl` fetching the same list of URLs (one process,
// one connection reused) into another directory in the same run. A second
// mirror run against the unchanged server is timed too, with its request
// counts: it must fetch no package again.
//
//   cmake -S . -B build/bench -DMORVANE_BENCH=ON -DMORVANE_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/bench --target mirror_bench && build/bench/bench/mirror_bench [packages] [MiB] [rounds]
#include "BenchSupport.h"
#include "catalog/BuildManager.h"
#include "common/Log.h"
#include "common/Md5.h"
#include "common/error.h"
#include "install/Mirror.h"
#include "packages/FileFetcher.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using bench::run;
using bench::seconds;

namespace {

// Counts the lines containing needle, starting at the zero-based index from. A line count taken
// earlier therefore serves as a mark: after 10 lines the mark is 10, and index 10 is the first
// line added since. A file that cannot be opened counts as 0.
int countLines(const std::string& path, const std::string& needle, std::size_t from)
{
    std::ifstream in(path);
    int count = 0;
    std::size_t line = 0;
    for (std::string text; std::getline(in, text); ++line) {
        if (line >= from && text.find(needle) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// An empty needle is found in every string, empty lines included, so this counts all lines.
std::size_t lineCount(const std::string& path)
{
    return static_cast<std::size_t>(countLines(path, "", 0));
}

// Takes a copy, so sorting leaves the caller's order alone. For an even count it picks the upper
// of the two middle values: with 4 values, index 2. The list must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int packages = argc > 1 ? std::atoi(argv[1]) : 200;
    const int mebibytes = argc > 2 ? std::atoi(argv[2]) : 1;
    // At least one round is forced, since median needs a value to pick.
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    Log::consoleLevel = -1;
    Log::fileLevel = -1;

    char pattern[] = "/tmp/mirror-bench.XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    const std::string www = dir + "/www";
    run("mkdir -p " + www + "/1.0/dist " + www + "/apt/dists/d/main/binary-amd64 " + dir + "/curl");
    // The descriptions form a chain: products.inf3 refers to q.inf3, whose release R names
    // 1.0/b.inf3, whose build_dir is dist. The directories made above follow these paths, so a
    // change to one has to be made in the other too.
    std::ofstream(www + "/products.inf3") << "<vendors><vendor><products><product id='q' name='Q' "
                                             "reference='q.inf3'/></products></vendor></vendors>";
    std::ofstream(www + "/q.inf3") << "<product id='q'><keypackages><keypackage>p0</keypackage></keypackages>"
                                      "<release id='R' name='R' version='1.0' upgrade_allowed_from='0.1'>"
                                      "<build os_name='Linux' os_vendor='Debian' "
                                      "os_version='12' os_arch='x86_64' config='1.0/b.inf3'/></release></product>";
    // Sits where the build's apt_source of '/apt d main' leads: dists/d/main/binary-amd64 below
    // /apt.
    run("echo index | gzip > " + www + "/apt/dists/d/main/binary-amd64/Packages.gz");
    std::string description = "<build os_name='Linux' os_vendor='Debian' os_version='12' os_arch='x86_64' "
                              "environment='' build_dir='dist' apt_source='/apt d main'><component name='c' "
                              "description='c'>";
    std::string curlArguments;
    std::mt19937_64 random(42);
    // Shifting by 17 gives the number of 8-byte words in that many MiB: for 2 it is 262,144 words,
    // or 2,097,152 bytes.
    std::vector<std::uint64_t> block(static_cast<std::size_t>(mebibytes) << 17);
    for (int i = 0; i < packages; ++i) {
        const std::string name = "p" + std::to_string(i) + "_1.0-1_all.deb";
        for (std::uint64_t& word : block) {
            word = random();
        }
        const std::string content(reinterpret_cast<const char*>(block.data()), block.size() * 8);
        std::ofstream(www + "/1.0/dist/" + name, std::ios::binary) << content;
        // The digest and size come from the very bytes written to the served file, so the
        // description agrees with what is downloaded.
        description += "<package name='p" + std::to_string(i) + "' file='" + name +
                       "' version='1.0' release='1' arch='all' md5='" + md5HexOfData(content) +
                       "' buildtime='1' size='" + std::to_string(content.size()) + "'/>";
        // URL is a placeholder, because the port is known only once the server has started, after
        // the files are written.
        curlArguments += " -o " + dir + "/curl/" + name + " URL1.0/dist/" + name;
    }
    description += "</component></build>";
    std::ofstream(www + "/1.0/b.inf3") << description;

    const std::string log = dir + "/requests.log";
    const bench::LoopbackServer server = bench::startLoopbackServer(MORVANE_SOURCE_DIR, www, log);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port) + "/";
    std::string curlCommand = "curl -sS";
    // Each search resumes where the last replacement was made; the inserted base address does not
    // contain "URL", so the loop moves on and ends.
    for (std::string::size_type at = curlArguments.find("URL"); at != std::string::npos;
         at = curlArguments.find("URL", at)) {
        curlArguments.replace(at, 3, base);
    }
    curlCommand += curlArguments;

    // Each call builds its own fetcher, catalog and mirror, so only the files under the mirror
    // directory carry over from one run to the next.
    auto mirrorOnce = [&] {
        try {
            FileFetcher fetcher(base, dir + "/mirror");
            BuildManager catalog(&fetcher, "");
            // R is the release id given in q.inf3, and b.inf3 is the file name of that release's
            // build description.
            Mirror mirror(fetcher, {{"R", "b.inf3"}});
            catalog.accept(mirror);
            mirror.run();
        } catch (const error& e) {
            std::fprintf(stderr, "mirror failed: %s", e.text().c_str());
            ::kill(server.pid, SIGTERM);
            std::exit(1);
        }
    };
    // First runs alternate with curl, each into an empty directory; the
    // medians are compared.
    std::vector<double> curlTimes;
    std::vector<double> firstTimes;
    int firstPackages = 0;
    int firstAll = 0;
    for (int round = 0; round < rounds; ++round) {
        // The glob empties the curl directory but keeps it, since curl's -o does not create
        // missing directories by itself.
        run("rm -rf " + dir + "/curl/* " + dir + "/mirror");
        curlTimes.push_back(seconds([&] { run(curlCommand); }));
        // Taken after curl has finished, so that its requests are left out of the mirror's counts.
        const std::size_t mark = lineCount(log);
        firstTimes.push_back(seconds(mirrorOnce));
        // Both counts are overwritten on each round, so the report shows those of the last one.
        // The total also covers requests for files other than packages.
        firstPackages = countLines(log, ".deb", mark);
        firstAll = static_cast<int>(lineCount(log) - mark);
    }
    const double curlTime = median(curlTimes);
    const double first = median(firstTimes);
    // The mirror directory is deliberately not cleared here, so the second run starts from the
    // copies of the last round.
    std::size_t mark = lineCount(log);
    const double second = seconds(mirrorOnce);
    const int secondPackages = countLines(log, ".deb", mark);
    const int secondAll = static_cast<int>(lineCount(log) - mark);
    // Hashing the copies alone gives a yardstick for how much of the second run's time checking
    // digests could account for.
    const double md5Time = seconds([&] {
        for (int i = 0; i < packages; ++i) {
            md5HexOfFile(dir + "/mirror/1.0/dist/p" + std::to_string(i) + "_1.0-1_all.deb");
        }
    });
    // diff fails on a missing, extra or differing file in either tree, and run then exits before
    // any result is printed.
    run("diff -r " + dir + "/curl " + dir + "/mirror/1.0/dist > /dev/null");

    std::printf("%d packages of %d MiB: curl %.3f s; first mirror run %.3f s (ratio %.2f, %d requests, %d of "
                "packages; medians of %d); second run %.3f s (%d requests, %d of packages; MD5 of the copies alone "
                "%.3f s)\n",
                packages, mebibytes, curlTime, first, first / curlTime, firstAll, firstPackages, rounds, second,
                secondAll, secondPackages, md5Time);
    ::kill(server.pid, SIGTERM);
    ::waitpid(server.pid, nullptr, 0);
    run("rm -rf " + dir);
    return 0;
}
