// File fetcher throughput and digest speed, timed against the real references
// in the same run: `curl -o` on the same loopback URL, `md5sum` and `sha256sum`
// on the same file. The server is the loopback server of the tests (python,
// sendfile). Best of several rounds each; the ratios are ours / reference.
//
//   cmake -S . -B build/bench -DMORVANE_BENCH=ON -DMORVANE_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/bench --target download_bench && build/bench/bench/download_bench [MiB] [rounds]
#include "BenchSupport.h"
#include "common/Log.h"
#include "common/Md5.h"
#include "packages/FileFetcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::run;
using bench::seconds;

// Reads at most 255 characters of the command's first line and keeps what precedes the first
// space, which is the digest in md5sum's "digest  name" output. Without a space, find gives npos
// and the whole text is kept; if the command gives no output, the result is empty.
std::string firstWord(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[256];
    if (pipe && std::fgets(buffer, sizeof buffer, pipe)) {
        out = buffer;
    }
    if (pipe) {
        ::pclose(pipe);
    }
    return out.substr(0, out.find(' '));
}

}  // namespace

int main(int argc, char** argv)
{
    const long mebibytes = argc > 1 ? std::atol(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    Log::consoleLevel = -1;

    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/download-bench.XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    run("mkdir -p " + dir + "/www " + dir + "/target");
    const std::string file = dir + "/www/big.bin";
    {
        // The enclosing block closes the stream, which flushes the last bytes before the server or
        // a tool reads the file.
        std::ofstream out(file, std::ios::binary);
        std::mt19937_64 random(42);
        // 1 << 17 words of 8 bytes are 1,048,576 bytes, exactly the 1 << 20 written on each pass,
        // so each pass adds one MiB.
        std::vector<std::uint64_t> block(1 << 17);
        for (long written = 0; written < mebibytes; ++written) {
            for (std::uint64_t& word : block) {
                word = random();
            }
            out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
        }
    }

    // The loopback server of the tests.
    const bench::LoopbackServer loopback =
        bench::startLoopbackServer(MORVANE_SOURCE_DIR, dir + "/www", dir + "/requests.log");
    const pid_t server = loopback.pid;
    const int port = loopback.port;
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";

    // Starts far above a plausible time, so the first round's min replaces it.
    double curlBest = 1e9;
    double fetchBest = 1e9;
    for (int round = 0; round < rounds; ++round) {
        ::unlink((dir + "/curl.out").c_str());
        // The earlier output is removed outside the timed part, so both downloads begin without a
        // target file. The time for curl includes starting the shell and the process.
        curlBest = std::min(curlBest, seconds([&] { run("curl -sS -o " + dir + "/curl.out " + base + "big.bin"); }));
        ::unlink((dir + "/target/big.bin").c_str());
        fetchBest = std::min(fetchBest, seconds([&] {
                                 // Built inside the timed call, so setting up and tearing down the
                                 // fetcher counts towards its time.
                                 FileFetcher fetcher(base, dir + "/target");
                                 fetcher.fetch("big.bin");
                             }));
    }
    // cmp fails on the first difference and run then exits, so no figures are printed for a
    // damaged download. It sees the copy left by the last round.
    run("cmp " + file + " " + dir + "/target/big.bin");

    // Digests: the fetcher's reuse test (a matching copy is there) against the tools.
    const std::string md5 = firstWord("md5sum " + file);
    const std::string sha = firstWord("sha256sum " + file);
    double md5sumBest = 1e9, md5Best = 1e9, shaToolBest = 1e9, shaBest = 1e9, md5OnlyBest = 1e9;
    // Works on the same target directory as the download rounds, because the reuse timings need
    // the big.bin that the last of them left there.
    FileFetcher fetcher(base, dir + "/target");
    for (int round = 0; round < rounds; ++round) {
        md5sumBest = std::min(md5sumBest, seconds([&] { run("md5sum " + file + " >/dev/null"); }));
        // Hashes in this process with no fetcher involved, which separates the cost of the digest
        // itself from that of the reuse path timed next.
        md5OnlyBest = std::min(md5OnlyBest, seconds([&] { md5HexOfFile(file); }));
        md5Best = std::min(md5Best, seconds([&] { fetcher.fetch("big.bin", md5); }));
        shaToolBest = std::min(shaToolBest, seconds([&] { run("sha256sum " + file + " >/dev/null"); }));
        shaBest = std::min(shaBest, seconds([&] { fetcher.fetch("big.bin", sha); }));
    }
    // The log has to be read before the directory is removed below. Its line count is printed
    // beside the number of downloads, so requests made by the reuse rounds would show up as a
    // surplus.
    std::ifstream log(dir + "/requests.log");
    int requests = 0;
    for (std::string line; std::getline(log, line);) {
        ++requests;
    }

    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    run("rm -rf " + dir);

    const double mib = static_cast<double>(mebibytes);
    std::printf("file of %ld MiB, best of %d rounds\n", mebibytes, rounds);
    std::printf("download  curl -o      %7.3f s  %7.1f MiB/s\n", curlBest, mib / curlBest);
    // Times are divided ours by reference, so a ratio above 1 means slower than the tool: 0.30 s
    // against 0.20 s prints 1.50.
    std::printf("download  FileFetcher  %7.3f s  %7.1f MiB/s  ratio %.2f\n", fetchBest, mib / fetchBest,
                fetchBest / curlBest);
    std::printf("md5       md5sum       %7.3f s\n", md5sumBest);
    std::printf("md5       md5OfFile    %7.3f s                 ratio %.2f\n", md5OnlyBest, md5OnlyBest / md5sumBest);
    std::printf("md5       fetch reuse  %7.3f s                 ratio %.2f\n", md5Best, md5Best / md5sumBest);
    std::printf("sha256    sha256sum    %7.3f s\n", shaToolBest);
    std::printf("sha256    fetch reuse  %7.3f s                 ratio %.2f\n", shaBest, shaBest / shaToolBest);
    std::printf("requests seen by the server: %d (%d downloads each by curl and the fetcher)\n", requests, rounds);
    return 0;
}
