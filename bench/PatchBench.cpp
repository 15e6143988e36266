// Applying a patch of many file items whose content is already fetched,
// timed against the same replacement done by a shell loop of `cp` to a
// temporary name and `mv` over the target, in the same run and directory.
// Best of several rounds each; the ratio is ours / reference. The database
// record and the security contexts are part of the patch and are timed with
// it (run it in a throwaway root such as tests/sandbox/nsbox, since the patch
// is recorded in ~/.morvane).
//
//   cmake -S . -B build/bench -DMORVANE_BENCH=ON -DMORVANE_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/bench --target patch_bench
//   tests/sandbox/nsbox build/bench/bench/patch_bench [items] [KiB] [rounds] [directory]
#include "BenchSupport.h"
#include "common/Log.h"
#include "common/Md5.h"
#include "packages/FileFetcher.h"
#include "packages/ProgressValueRender.h"
#include "patches/MUEntityFile.h"
#include "patches/MUPatch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>

using bench::run;
using bench::seconds;

int main(int argc, char** argv)
{
    const int items = argc > 1 ? std::atoi(argv[1]) : 500;
    const int kib = argc > 2 ? std::atoi(argv[2]) : 256;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    const std::string base = argc > 4 ? argv[4] : "/tmp/patch_bench";
    Log::consoleLevel = Log::notice;
    Log::fileLevel = -1;

    const std::string source = base + "/source";
    const std::string app = base + "/app";
    run("rm -rf " + base + " && mkdir -p " + source + " " + app);
    std::mt19937 random(7);
    std::vector<std::string> digests;
    for (int i = 0; i < items; ++i) {
        std::string content(static_cast<std::size_t>(kib) * 1024, '\0');
        for (char& c : content) {
            c = static_cast<char>(random());
        }
        std::ofstream(source + "/f" + std::to_string(i), std::ios::binary) << content;
        std::ofstream(app + "/f" + std::to_string(i), std::ios::binary) << "old";
        digests.push_back(md5HexOfData(content));
    }

    FileFetcher fetcher(source + "/", base + "/cache");
    double ours = 1e9;
    double reference = 1e9;
    for (int round = 0; round < rounds; ++round) {
        auto progress = std::make_shared<ProgressValue<unsigned long>>();
        auto downloads = std::make_shared<ProgressValue<unsigned long>>();
        MUPatch patch("bench", "1.0", std::to_string(round + 1), "", false, false, "");
        for (int i = 0; i < items; ++i) {
            const std::string name = "f" + std::to_string(i);
            patch.addEntity(std::make_shared<MUEntityFile>(&fetcher, name, app + "/" + name, digests[i], false,
                                                           progress, downloads));
        }
        patch.check();
        patch.prepare();
        ours = std::min(ours, seconds([&] { patch.apply(); }));
        reference = std::min(reference, seconds([&] {
                                 run("cd " + app + " && for i in $(seq 0 " + std::to_string(items - 1) +
                                     "); do cp ../source/f$i .f$i.tmp && mv .f$i.tmp f$i; done");
                             }));
    }
    std::printf("%d file items of %d KiB: patch apply %.3f s, cp+mv loop %.3f s, ratio %.2f\n", items, kib, ours,
                reference, ours / reference);
    run("rm -rf " + base);
    return 0;
}
