// Runs a libFuzzer target without libFuzzer: every file of the corpus
// directories once, then random mutations of them for a bounded number of
// inputs and seconds. CI uses it with GCC; by hand the target is built with
// clang's -fsanitize=fuzzer instead.
//
// usage: fuzz_driver [-runs N] [-seconds S] [-seed N] CORPUS_DIR_OR_FILE...

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// Appends the content of a file, or of each file below a directory, to corpus by calling itself on
// the entries. A path that stat() rejects ends the program with status 2.
void collect(const std::string& path, std::vector<std::string>& corpus)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "fuzz_driver: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    if (!S_ISDIR(st.st_mode)) {
        corpus.push_back(readAll(path));
        return;
    }
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            // Skipping names with a leading dot also leaves out "." and "..", which would
            // otherwise make the recursion endless.
            if (e->d_name[0] != '.') {
                names.push_back(path + "/" + e->d_name);
            }
        }
        closedir(d);
    }
    // readdir() returns entries in no defined order; sorting fixes each input's index, so the same
    // seed picks the same inputs again.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        collect(name, corpus);
    }
}

void run(const std::string& input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

// Applies one to six random edits to its own copy of input, so the corpus entry stays as it was.
// The corpus must not be empty, because the splice in case 4 takes a remainder by its size.
std::string mutate(std::string input, const std::vector<std::string>& corpus, std::mt19937& random)
{
    static const char* const tokens[] = {"\r\n", "\r\n\r\n", "%", "%2e", "%00", "/", "\\", "..", "&", "=",
                                         "Content-Length: ", "Cookie: ", " HTTP/1.1", "GET ", "POST ", "*",
                                         "If-Modified-Since: ", "Range: bytes=", "Authorization: Digest ", "\t"};
    int steps = 1 + static_cast<int>(random() % 6);
    for (int s = 0; s < steps; ++s) {
        // The position may equal the size: for 3 bytes it is 0 to 3, where 3 appends. The cases
        // that read or erase the byte at this position therefore test it again and do nothing at
        // the end.
        std::size_t at = input.empty() ? 0 : random() % (input.size() + 1);
        switch (random() % 6) {
        case 0:
            if (!input.empty() && at < input.size()) {
                input[at] = static_cast<char>(input[at] ^ (1u << (random() % 8)));
            }
            break;
        case 1:
            input.insert(at, 1, static_cast<char>(random()));
            break;
        case 2:
            if (!input.empty() && at < input.size()) {
                // Erases 1 to 16 bytes but not past the end: at position 7 of 10 bytes, 3 remain,
                // so 1 to 3 go.
                input.erase(at, 1 + random() % std::min<std::size_t>(16, input.size() - at));
            }
            break;
        case 3:
            input.insert(at, tokens[random() % (sizeof tokens / sizeof tokens[0])]);
            break;
        case 4: {
            const std::string& other = corpus[random() % corpus.size()];
            if (!other.empty()) {
                std::size_t from = random() % other.size();
                // substr() shortens the length at the end of other, so a piece can have fewer than
                // the 1 to 64 bytes asked for.
                input.insert(at, other.substr(from, 1 + random() % 64));
            }
            break;
        }
        default:
            if (!input.empty() && at < input.size()) {
                // Repeats the byte found here 1 to 512 times in front of itself, which produces
                // long runs.
                input.insert(at, std::string(1 + random() % 512, input[at]));
            }
        }
    }
    return input;
}

}  // namespace

int main(int argc, char** argv)
{
    long runs = 10000;
    double seconds = 10;
    unsigned seed = 1;
    std::vector<std::string> corpus;
    for (int i = 1; i < argc; ++i) {
        // An option counts only when a value follows; as the last argument it falls through to
        // collect() as a path.
        if (std::strcmp(argv[i], "-runs") == 0 && i + 1 < argc) {
            runs = std::atol(argv[++i]);
        } else if (std::strcmp(argv[i], "-seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "-seed") == 0 && i + 1 < argc) {
            seed = static_cast<unsigned>(std::atol(argv[++i]));
        } else {
            collect(argv[i], corpus);
        }
    }
    if (corpus.empty()) {
        // One empty input keeps the remainders by corpus.size() below and in mutate() from
        // dividing by zero.
        corpus.push_back(std::string());
    }
    for (const std::string& input : corpus) {
        run(input);
    }
    std::mt19937 random(seed);
    using clock = std::chrono::steady_clock;
    // The time limit starts after the corpus has run, so a large corpus does not use it up.
    // Fractions count: 0.5 becomes 500 ms.
    clock::time_point end = clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    long done = 0;
    // The clock is read only between inputs, so one slow input can overrun the limit.
    for (; done < runs && clock::now() < end; ++done) {
        run(mutate(corpus[random() % corpus.size()], corpus, random));
    }
    std::printf("fuzz_driver: %zu corpus inputs, %ld mutations\n", corpus.size(), done);
    return 0;
}
