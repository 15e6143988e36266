// Version comparison and name interning, timed against the real references:
// librpm's rpmvercmp and rpmverCmp for the RPM order, libapt-pkg's Debian
// version comparison for the Debian order, a standard hash set for interning.
//
//   cmake -S . -B build/bench -DMORVANE_BENCH=ON -DMORVANE_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/bench --target version_bench && build/bench/bench/version_bench [pairs]
#include "packages/StringPool.h"
#include "packages/Version.h"

#include <apt-pkg/debversion.h>
#include <rpm/rpmver.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Counts heap allocations, to show that interning a known name allocates nothing.
std::size_t allocations = 0;

}  // namespace

// Replaces the global allocator for the whole program, so strings, vectors and set nodes all add
// to the counter; the default array form of new ends up here too. A reader of the counter
// therefore takes the difference between two moments, not its absolute value.
void* operator new(std::size_t size)
{
    ++allocations;
    // A request for zero bytes must still give a non-null pointer, and malloc(0) may return null,
    // which would be taken for exhausted memory here; hence at least one byte.
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

// Has to be replaced together with operator new: the memory comes from malloc, so it must go back
// through free.
void operator delete(void* p) noexcept
{
    std::free(p);
}

// The compiler may pick this sized form when it knows the object's size. It must release memory
// the same way as the unsized one; the size is not needed.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the command through the shell and returns its non-empty output lines without line endings.
// If the pipe can't be opened the result is empty, and the exit status of the command is not
// looked at, so a missing tool simply yields no lines.
std::vector<std::string> commandLines(const char* command)
{
    std::vector<std::string> out;
    // Owns the stream, so pclose runs on every return path; unique_ptr skips its deleter when
    // popen gave null.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command, "r"), pclose);
    if (!pipe) {
        return out;
    }
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe.get())) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        if (!line.empty()) {
            out.push_back(line);
        }
    }
    return out;
}

// Real Debian versions: the installed packages and the package index.
std::vector<std::string> debianVersions()
{
    // The set drops versions found in both sources and hands them back in text order, which
    // pairIndexes relies on for its neighbours.
    std::set<std::string> unique;
    for (const auto& v : commandLines("dpkg-query -W -f='${Version}\\n'")) {
        unique.insert(v);
    }
    // When the pattern matches no file the shell passes it on unexpanded, and the -e test then
    // skips it.
    for (const auto& v : commandLines("for f in /var/lib/apt/lists/*_Packages*; do [ -e \"$f\" ] && "
                                      "/usr/lib/apt/apt-helper cat-file \"$f\"; done 2>/dev/null | "
                                      "sed -n 's/^Version: //p'")) {
        unique.insert(v);
    }
    return std::vector<std::string>(unique.begin(), unique.end());
}

// Upstream versions and revisions made only of letters, digits and '.', '_', '+'.
std::vector<std::string> rpmTexts(const std::vector<std::string>& debian)
{
    std::set<std::string> unique;
    for (const auto& v : debian) {
        // Drops the epoch: "1:2.38-4ubuntu1" becomes "2.38-4ubuntu1", which the loop below splits
        // at the last hyphen into "2.38" and "4ubuntu1". Without a hyphen the whole text is the
        // first part and the empty second one is discarded. A part such as "2.0~rc1" is left out
        // because of the '~'.
        std::string rest = v.substr(v.find(':') == std::string::npos ? 0 : v.find(':') + 1);
        std::size_t hyphen = rest.rfind('-');
        for (std::string part : {rest.substr(0, hyphen), hyphen == std::string::npos ? std::string() : rest.substr(hyphen + 1)}) {
            if (!part.empty() && part.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ._+") == std::string::npos) {
                unique.insert(part);
            }
        }
    }
    return std::vector<std::string>(unique.begin(), unique.end());
}

// Pairs drawn at random, half of them neighbours in sorted order so that
// many comparisons run deep into the texts.
std::vector<std::pair<std::size_t, std::size_t>> pairIndexes(std::size_t count, std::size_t n, std::mt19937& rng)
{
    // The upper bound is n - 2 so that a + 1 is still a valid index. This needs n of at least 2,
    // since n is unsigned and a smaller value would wrap or give an empty range.
    std::uniform_int_distribution<std::size_t> pick(0, n - 2);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    pairs.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t a = pick(rng);
        // Odd k takes the next text in order, even k a second random draw. The caller must pass
        // the size of a sorted list for the neighbours to be similar texts.
        pairs.emplace_back(a, k % 2 ? a + 1 : pick(rng));
    }
    return pairs;
}

// Both fields are seconds for a whole pass over the data; report turns them into nanoseconds per
// operation.
struct Timing {
    double ours;
    double reference;
};

// With 0.05 s for 1000000 pairs it prints 50.0 ns. A ratio below 1 means our side was faster.
void report(const char* what, const Timing& t, std::size_t count)
{
    std::printf("%-46s ours %7.1f ns  reference %7.1f ns  ratio %.2f\n", what, t.ours * 1e9 / count,
                t.reference * 1e9 / count, t.ours / t.reference);
}

// The best of several runs of each side, alternating so both see the same machine state.
template <class Ours, class Reference>
Timing measure(Ours ours, Reference reference, int rounds = 5)
{
    // Starts far above any real run in seconds, so the first round always replaces it.
    Timing best{1e9, 1e9};
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        ours();
        best.ours = std::min(best.ours, secondsSince(start));
        start = Clock::now();
        reference();
        best.reference = std::min(best.reference, secondsSince(start));
    }
    return best;
}

// Each timed comparison loop adds its sum here; a volatile write must be carried out, which keeps
// the optimiser from dropping the loops as unused work.
volatile long sink = 0;

}  // namespace

int main(int argc, char** argv)
{
    std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    // A fixed seed, so the same version lists and count draw the same pairs on each run.
    std::mt19937 rng(42);
    std::vector<std::string> debian = debianVersions();
    std::vector<std::string> rpm = rpmTexts(debian);
    // pairIndexes needs at least two entries. This also ends the run where the package tools gave
    // no output.
    if (debian.size() < 2 || rpm.size() < 2) {
        std::fprintf(stderr, "too few versions on this machine\n");
        return 1;
    }
    std::printf("%zu Debian versions, %zu rpm-style texts, %zu pairs per measurement\n", debian.size(), rpm.size(),
                count);

    // Segment order of two version texts: Version::compareSegments against rpmvercmp.
    {
        // Drawn before the clock starts, so both sides work through the same pairs and neither
        // pays for the random numbers.
        auto pairs = pairIndexes(count, rpm.size(), rng);
        Version holder("1");
        Timing t = measure(
            [&] {
                long s = 0;
                for (const auto& [a, b] : pairs) {
                    s += holder.compareSegments(rpm[a], rpm[b]) < 0;
                }
                sink = sink + s;
            },
            [&] {
                long s = 0;
                for (const auto& [a, b] : pairs) {
                    s += rpmvercmp(rpm[a].c_str(), rpm[b].c_str()) < 0;
                }
                sink = sink + s;
            });
        report("Version::compareSegments vs rpmvercmp", t, count);
    }

    // Whole versions parsed once: Version::compare against rpmverCmp.
    {
        std::vector<std::string> evr;
        std::uniform_int_distribution<std::size_t> pick(0, rpm.size() - 1);
        for (std::size_t k = 0; k < 20000; ++k) {
            // The epoch cycles through 0, 1 and 2, giving texts like "1:2.38-4ubuntu1".
            evr.push_back(std::to_string(k % 3) + ":" + rpm[pick(rng)] + "-" + rpm[pick(rng)]);
        }
        // Sorted as plain text, not by version order; that is enough for neighbours to share long
        // prefixes.
        std::sort(evr.begin(), evr.end());
        std::vector<const Version*> ours;
        std::vector<rpmver> theirs;
        for (const auto& text : evr) {
            // Only the address is kept, so the pooled object must outlive the measurement.
            ours.push_back(&Version::pooled(text));
            theirs.push_back(rpmverParse(text.c_str()));
        }
        auto pairs = pairIndexes(count, evr.size(), rng);
        Timing t = measure(
            [&] {
                long s = 0;
                for (const auto& [a, b] : pairs) {
                    s += ours[a]->compare(*ours[b]) < 0;
                }
                sink = sink + s;
            },
            [&] {
                long s = 0;
                for (const auto& [a, b] : pairs) {
                    s += rpmverCmp(theirs[a], theirs[b]) < 0;
                }
                sink = sink + s;
            });
        report("Version::compare vs rpmverCmp (parsed once)", t, count);
        // rpmverParse allocates each object, so they are freed by hand, once the timing that uses
        // them is over.
        for (rpmver v : theirs) {
            rpmverFree(v);
        }
    }

    // Debian order: DebVersion::compare, on version objects as the package
    // records hold them, against libapt-pkg on the same texts; both must give
    // the same verdict on every pair.
    {
        std::vector<const DebVersion*> ours;
        for (const auto& text : debian) {
            ours.push_back(&DebVersion::pooled(text));
        }
        auto pairs = pairIndexes(count, debian.size(), rng);
        std::size_t differ = 0;
        for (const auto& [a, b] : pairs) {
            int o = ours[a]->compare(*ours[b]);
            int r = debVS.CmpVersion(debian[a], debian[b]);
            // Only the signs are compared, as the two sides may return different magnitudes: -1
            // and -5 agree, 0 and 1 differ. A pair adds at most one. This pass is kept outside the
            // timed loops.
            differ += (o < 0) != (r < 0) || (o > 0) != (r > 0);
        }
        Timing t = measure(
            [&] {
                long s = 0;
                for (const auto& [a, b] : pairs) {
                    s += ours[a]->compare(*ours[b]) < 0;
                }
                sink = sink + s;
            },
            [&] {
                long s = 0;
                for (const auto& [a, b] : pairs) {
                    s += debVS.CmpVersion(debian[a], debian[b]) < 0;
                }
                sink = sink + s;
            });
        report("DebVersion::compare vs libapt-pkg CmpVersion", t, count);
        std::printf("pairs on which the verdicts differ: %zu (target 0); ratio target 1.2\n", differ);
    }

    // Interning: a million distinct names, then the same million again.
    {
        std::vector<std::string> names;
        names.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            // The trailing k makes each name distinct, while the scrambled number varies the
            // start: k = 1 gives "lib427799-name1".
            names.push_back("lib" + std::to_string(k * 2654435761u % 1000003) + "-name" + std::to_string(k));
        }
        std::unordered_set<std::string> reference;
        // Timed by hand and only once, because a second round through measure would find the names
        // already interned.
        auto start = Clock::now();
        for (const auto& n : names) {
            internString(n);
        }
        double oursFirst = secondsSince(start);
        start = Clock::now();
        for (const auto& n : names) {
            reference.insert(n);
        }
        double referenceFirst = secondsSince(start);
        report("internString, new names vs unordered_set insert", Timing{oursFirst, referenceFirst}, count);

        // Taken just before the loop and read again straight after it, so that allocations by the
        // reference set or the printing don't count.
        std::size_t before = allocations;
        start = Clock::now();
        long s = 0;
        for (const auto& n : names) {
            s += internString(n) != nullptr;
        }
        double oursAgain = secondsSince(start);
        std::size_t allocated = allocations - before;
        start = Clock::now();
        for (const auto& n : names) {
            s += reference.count(n);
        }
        double referenceAgain = secondsSince(start);
        sink = sink + s;
        report("internString, known names vs unordered_set find", Timing{oursAgain, referenceAgain}, count);
        std::printf("allocations while interning %zu known names: %zu\n", count, allocated);

        // Amortised constant time: the cost per name stays flat as the pool grows tenfold.
        std::vector<std::string> more;
        for (std::size_t k = 0; k < count / 10; ++k) {
            // The different prefix keeps these names apart from the "lib" ones, so they take the
            // path for new names.
            more.push_back("tail-" + std::to_string(k));
        }
        start = Clock::now();
        for (const auto& n : more) {
            internString(n);
        }
        double late = secondsSince(start) / more.size();
        std::printf("cost per new name at %zu names in the pool: %.1f ns (first million: %.1f ns)\n",
                    internedCount(), late * 1e9, oursFirst * 1e9 / count);
    }
    return 0;
}
