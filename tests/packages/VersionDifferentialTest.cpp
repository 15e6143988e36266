// Compares the version order with the real tools on thousands of pairs: real
// versions of this machine's installed packages and of the Debian package
// index, and generated ones. The pairs stay inside the domain where the
// installer's order is meant to agree with the tools; the deliberate
// differences are pinned by the table tests of VersionTest.cpp.
#include "packages/Version.h"

#include "support/TestSupport.h"

#include <apt-pkg/debversion.h>
#include <rpm/rpmver.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

int signOf(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

std::vector<std::string> nonEmptyLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            out.push_back(line);
        }
    }
    return out;
}

// Versions of the installed packages and a fixed sample of the versions of
// a Debian release's archive (the box lists no archive of the host's).
std::vector<std::string> realDebianVersions()
{
    std::set<std::string> unique;
    auto installed = testsupport::sh("dpkg-query -W -f='${Version}\\n'");
    for (const auto& v : nonEmptyLines(installed.out)) {
        unique.insert(v);
    }
    for (const auto& v : nonEmptyLines(testsupport::readFile(MORVANE_TEST_DIR "/packages/data/debian-versions.txt"))) {
        if (!v.empty() && v[0] != '#') {
            unique.insert(v);
        }
    }
    return std::vector<std::string>(unique.begin(), unique.end());
}

const std::vector<std::string>& debianVersions()
{
    static const std::vector<std::string> versions = realDebianVersions();
    return versions;
}

class Generator {
public:
    explicit Generator(unsigned seed) : rng(seed) {}

    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

    // Letters, digits and the separators '.', '_' and '+', never ending in a
    // separator: where the segment order is meant to equal rpm's.
    std::string rpmText()
    {
        static const char* separators[] = {".", ".", ".", "_", "+", "..", "._"};
        std::string s;
        std::size_t segments = 1 + below(5);
        for (std::size_t k = 0; k < segments; ++k) {
            if (k > 0 && below(4) != 0) {
                s += separators[below(7)];
            }
            s += below(3) == 0 ? letters(1 + below(3)) : digits(1 + below(3));
        }
        return s;
    }

    // A mutation of a that stays in the rpm domain, for pairs that differ late.
    std::string rpmNeighbour(const std::string& a)
    {
        std::string b = a;
        switch (below(6)) {
        case 0:
            b[below(b.size())] = "0123456789abcXYZ"[below(16)];
            break;
        case 1:
            b += below(2) ? ".1" : "a";
            break;
        case 2:
            b.insert(b.find_first_of("0123456789") == std::string::npos ? 0 : b.find_first_of("0123456789"), "0");
            break;
        case 3:
            if (b.size() > 1) {
                b.erase(b.size() - 1);
            }
            break;
        case 4:
            b += digits(1);
            break;
        default:
            break;
        }
        while (!b.empty() && !std::isalnum(static_cast<unsigned char>(b.back()))) {
            b.pop_back();
        }
        return b.empty() ? std::string("0") : b;
    }

    // A valid Debian version: optional epoch below 2^31, upstream starting
    // with a digit over [0-9A-Za-z.+~-] (hyphens only with a revision),
    // optional revision over [0-9A-Za-z.+~].
    std::string debText()
    {
        std::string s;
        if (below(4) == 0) {
            s += std::to_string(below(3) == 0 ? below(2147483647u) : below(4)) + ":";
        }
        bool revision = below(2) == 0;
        s += digits(1 + below(2));
        s += debChars(below(8), revision ? ".+~-" : ".+~");
        if (revision) {
            s += "-";
            s += debChars(1 + below(5), ".+~");
        }
        return s;
    }

    std::string debNeighbour(const std::string& a)
    {
        std::string b = a;
        std::size_t colon = b.find(':');
        std::size_t from = colon == std::string::npos ? 1 : colon + 2;
        if (from >= b.size()) {
            return b + "~";
        }
        switch (below(4)) {
        case 0:
            b.insert(from + below(b.size() - from), 1, "~+.0a"[below(5)]);
            break;
        case 1:
            b[from + below(b.size() - from)] = "0123456789abz~+."[below(16)];
            break;
        case 2:
            b += "~" + digits(1);
            break;
        default:
            b += debChars(1, ".+~");
            break;
        }
        if (b.back() == '-') {
            b += "1";
        }
        return b;
    }

private:
    std::string digits(std::size_t n)
    {
        std::string s;
        for (std::size_t k = 0; k < n; ++k) {
            s += static_cast<char>('0' + below(10));
        }
        return s;
    }

    std::string letters(std::size_t n)
    {
        static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        std::string s;
        for (std::size_t k = 0; k < n; ++k) {
            s += alphabet[below(52)];
        }
        return s;
    }

    std::string debChars(std::size_t n, const char* extra)
    {
        std::string pool = std::string("0123456789abcdefgzAZ") + extra;
        std::string s;
        for (std::size_t k = 0; k < n; ++k) {
            s += pool[below(pool.size())];
        }
        return s;
    }

    std::mt19937 rng;
};

// The rpm domain: letters, digits, '.', '_' and '+', ending in a letter or digit.
bool inRpmDomain(const std::string& s)
{
    static const std::regex domain("[0-9A-Za-z._+]*[0-9A-Za-z]");
    return std::regex_match(s, domain);
}

// Upstream versions and revisions of the real Debian versions that fall into the rpm domain.
std::vector<std::string> realRpmTexts()
{
    std::set<std::string> texts;
    for (const auto& v : debianVersions()) {
        std::string rest = v.substr(v.find(':') == std::string::npos ? 0 : v.find(':') + 1);
        std::size_t hyphen = rest.rfind('-');
        for (const std::string& part :
             {rest.substr(0, hyphen), hyphen == std::string::npos ? std::string() : rest.substr(hyphen + 1)}) {
            if (inRpmDomain(part)) {
                texts.insert(part);
            }
        }
    }
    return std::vector<std::string>(texts.begin(), texts.end());
}

struct Disagreement {
    std::string a;
    std::string b;
    int ours;
    int theirs;
};

std::string describe(const std::vector<Disagreement>& list)
{
    std::ostringstream os;
    for (std::size_t k = 0; k < list.size() && k < 20; ++k) {
        os << "'" << list[k].a << "' vs '" << list[k].b << "': ours " << list[k].ours << ", reference "
           << list[k].theirs << "\n";
    }
    return os.str();
}

int oursRpm(const std::string& a, const std::string& b)
{
    return signOf(Version(a).compareVersion(Version(b)));
}

int oursDeb(const std::string& a, const std::string& b)
{
    return signOf(DebVersion(a).compare(DebVersion(b)));
}

// Pairs from a list: random ones, neighbours in sorted order (close versions
// are the interesting ones) and each text against itself.
std::vector<std::pair<std::string, std::string>> pairsOf(const std::vector<std::string>& texts, Generator& g,
                                                         std::size_t randomCount)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    if (texts.empty()) {
        return pairs;
    }
    for (std::size_t k = 0; k < randomCount; ++k) {
        pairs.emplace_back(texts[g.below(texts.size())], texts[g.below(texts.size())]);
    }
    for (std::size_t k = 0; k + 1 < texts.size(); k += 1 + g.below(3)) {
        pairs.emplace_back(texts[k], texts[k + 1]);
        pairs.emplace_back(texts[k], texts[k]);
    }
    return pairs;
}

}  // namespace

TEST(VersionDifferential, SegmentOrderAgreesWithRpmvercmp)
{
    Generator g(7);
    std::vector<std::string> real = realRpmTexts();
    auto pairs = pairsOf(real, g, 20000);
    for (std::size_t k = 0; k < 30000; ++k) {
        std::string a = g.rpmText();
        pairs.emplace_back(a, k % 2 ? g.rpmText() : g.rpmNeighbour(a));
    }
    std::vector<Disagreement> disagreements;
    for (const auto& [a, b] : pairs) {
        int ours = oursRpm(a, b);
        int theirs = signOf(rpmvercmp(a.c_str(), b.c_str()));
        if (ours != theirs) {
            disagreements.push_back({a, b, ours, theirs});
        }
    }
    RecordProperty("pairs", static_cast<int>(pairs.size()));
    EXPECT_GT(pairs.size(), 30000u);
    EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " of " << pairs.size() << " pairs disagree:\n"
                                       << describe(disagreements);
}

TEST(VersionDifferential, WholeVersionOrderAgreesWithRpmWhereEpochsAndReleasesAreComparable)
{
    // rpm counts a missing epoch as 0 and splits the release at the last '-';
    // with epochs on both sides or on neither, and releases without '-', the
    // orders must be the same.
    Generator g(11);
    std::vector<Disagreement> disagreements;
    for (std::size_t k = 0; k < 20000; ++k) {
        bool epochs = g.below(2) == 0;
        auto make = [&](const std::string& v, const std::string& r) {
            std::string s = epochs ? std::to_string(g.below(3)) + ":" : std::string();
            s += v;
            if (!r.empty()) {
                s += "-" + r;
            }
            return s;
        };
        std::string v = g.rpmText();
        std::string r = g.below(3) ? g.rpmText() : std::string();
        std::string a = make(v, r);
        std::string b = g.below(2) ? make(g.rpmNeighbour(v), r) : make(v, g.below(2) ? g.rpmNeighbour(r + "1") : "");
        int ours = signOf(Version(a).compare(Version(b)));
        rpmver va = rpmverParse(a.c_str());
        rpmver vb = rpmverParse(b.c_str());
        ASSERT_TRUE(va && vb) << a << " " << b;
        int theirs = signOf(rpmverCmp(va, vb));
        rpmverFree(va);
        rpmverFree(vb);
        // rpm ignores an empty release on one side; this installer counts it as older.
        bool releaseOnOneSide = Version(a).releaseText().empty() != Version(b).releaseText().empty();
        if (ours != theirs && !(releaseOnOneSide && theirs == 0)) {
            disagreements.push_back({a, b, ours, theirs});
        }
    }
    EXPECT_TRUE(disagreements.empty()) << describe(disagreements);
}

TEST(VersionDifferential, DebianOrderAgreesWithLibaptPkg)
{
    Generator g(13);
    const auto& real = debianVersions();
    ASSERT_GT(real.size(), 2000u) << "too few real versions";
    auto pairs = pairsOf(real, g, 30000);
    for (std::size_t k = 0; k < 30000; ++k) {
        std::string a = g.debText();
        pairs.emplace_back(a, k % 2 ? g.debText() : g.debNeighbour(a));
    }
    for (std::size_t k = 0; k < 5000; ++k) {
        const std::string& a = real[g.below(real.size())];
        pairs.emplace_back(a, g.debNeighbour(a));
    }
    std::vector<Disagreement> disagreements;
    for (const auto& [a, b] : pairs) {
        int ours = oursDeb(a, b);
        int theirs = signOf(debVS.CmpVersion(a, b));
        if (ours != theirs) {
            disagreements.push_back({a, b, ours, theirs});
        }
    }
    EXPECT_GT(pairs.size(), 60000u);
    EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " of " << pairs.size() << " pairs disagree:\n"
                                       << describe(disagreements);
}

TEST(VersionDifferential, DebianOrderAgreesWithDpkg)
{
    // dpkg itself, on a sample: one process per comparison.
    Generator g(17);
    const auto& real = debianVersions();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t k = 0; k < 150; ++k) {
        const std::string& a = real[g.below(real.size())];
        pairs.emplace_back(a, k % 3 ? g.debNeighbour(a) : real[g.below(real.size())]);
        std::string c = g.debText();
        pairs.emplace_back(c, g.debNeighbour(c));
    }
    testsupport::TempDir dir;
    std::ostringstream input;
    for (const auto& [a, b] : pairs) {
        input << a << ' ' << b << '\n';
    }
    testsupport::writeFile(dir / "pairs", input.str());
    auto result = testsupport::sh("while read a b; do if dpkg --compare-versions \"$a\" lt \"$b\"; then echo -1; "
                                  "elif dpkg --compare-versions \"$a\" eq \"$b\"; then echo 0; else echo 1; fi; "
                                  "done < " +
                                  (dir / "pairs"));
    auto answers = nonEmptyLines(result.out);
    ASSERT_EQ(answers.size(), pairs.size()) << result.err;
    std::vector<Disagreement> disagreements;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        int ours = oursDeb(pairs[k].first, pairs[k].second);
        int theirs = std::stoi(answers[k]);
        if (ours != theirs) {
            disagreements.push_back({pairs[k].first, pairs[k].second, ours, theirs});
        }
    }
    EXPECT_TRUE(disagreements.empty()) << describe(disagreements);
}
