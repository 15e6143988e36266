// The progress registry's answer, polled by the web wizard while an
// installation runs, timed against the least such an answer can cost: one
// pass over a plain map of the same package names summing their stages,
// without a lock.
//
//   cmake -S . -B build/bench -DMORVANE_BENCH=ON -DMORVANE_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/bench --target progress_bench && build/bench/bench/progress_bench [packages] [releases]
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "report/ProductsProgress.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const int packages = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int releaseCount = argc > 2 ? std::atoi(argv[2]) : 20;
    const int calls = 2000;
    Log::consoleLevel = -1;

    auto product = std::make_shared<Product>("quarn", "Quarn", false);
    std::vector<std::shared_ptr<Release>> releases;
    for (int r = 0; r < releaseCount; ++r) {
        releases.push_back(std::make_shared<Release>(product, "R" + std::to_string(r), "R", "", "1.0", "0"));
    }
    ProductsProgress progress;
    std::map<std::string, int> reference;
    for (int i = 0; i < packages; ++i) {
        const std::string name = "package-" + std::to_string(i * 7919 % packages) + "-lib";
        progress.add_product_package(releases[i % releaseCount], name);
        progress.set_progress(i % 3 == 0 ? 3 : i % 3, name);
        reference[name] = i % 3 == 0 ? 3 : i % 3;
    }

    using clock = std::chrono::steady_clock;
    long sink = 0;
    auto start = clock::now();
    for (int c = 0; c < calls; ++c) {
        long sum = 0;
        for (const auto& entry : reference) {
            sum += entry.second;
        }
        sink += sum;
    }
    const double referenceMs = std::chrono::duration<double, std::milli>(clock::now() - start).count() / calls;

    std::vector<ProductsProgress::ReleaseProgress> result;
    start = clock::now();
    for (int c = 0; c < calls; ++c) {
        progress.get_progress(result);
        sink += result.front().percent;
    }
    const double registryMs = std::chrono::duration<double, std::milli>(clock::now() - start).count() / calls;

    std::printf("get_progress over %d packages of %d releases: %.4f ms per call\n", packages, releaseCount,
                registryMs);
    std::printf("reference (one pass over std::map<std::string, int>, no lock): %.4f ms per pass\n", referenceMs);
    std::printf("ratio %.2f (target: under 2 ms and at most 3x)   [%ld]\n", registryMs / referenceMs, sink % 10);
    return registryMs < 2.0 && registryMs <= 3 * referenceMs ? 0 : 1;
}
