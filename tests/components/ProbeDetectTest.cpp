// Detection end to end through components_probe: components from a build
// description against installed packages from a cache file, the sandbox's
// dpkg database and an rpm database filled with packages built here.

#include "support/RpmBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using testsupport::readFile;
using testsupport::run;

namespace {

// Ends with a slash, so the tests append relative names directly.
const std::string data = std::string(MORVANE_TEST_DIR) + "/components/data/";

// Adds no options of its own: each test picks where the installed packages come from, either a
// cache file or the system's database.
testsupport::RunResult detect(const std::vector<std::string>& options)
{
    std::vector<std::string> argv = {COMPONENTS_PROBE, "detect"};
    argv.insert(argv.end(), options.begin(), options.end());
    return run(argv);
}

/// The lines of text that begin with prefix.
std::vector<std::string> linesWith(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // rfind() with start position 0 can match only at index 0, so this is a "starts with" test
        // that does not search the rest of the line.
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

/// "label mode installed available" of every component line, without build times.
std::vector<std::string> modes(const std::string& output)
{
    std::vector<std::string> result;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // Splitting is by whitespace, and `installedTime` is read only to step over the fourth
        // word. A line "x mode=a installed=1 t available=2" becomes "x mode=a installed=1
        // available=2".
        std::istringstream words(line);
        std::string label, mode, installed, installedTime, available;
        // Indented lines and lines with fewer than five words are not component lines and are
        // dropped, so callers can compare the whole vector.
        if (line.rfind("  ", 0) == 0 || !(words >> label >> mode >> installed >> installedTime >> available)) {
            continue;
        }
        result.push_back(label + " " + mode + " " + installed + " " + available);
    }
    return result;
}

}  // namespace

TEST(ProbeDetect, ModesVersionsAndMissedBasePackagesOfACacheFixture)
{
    auto r = detect({"--description", data + "D1/build.inf3", "--installed", data + "D1/installed.cache",
                     "--available", data + "D1/available.cache", "--log-level", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Compares the complete output, build times included; the fixture's caches are fixed files, so
    // those are stable.
    EXPECT_EQ(r.out, readFile(data + "D1/expected.txt"));
    // Comparing whole vectors also proves that the line is logged exactly once. The build time 0
    // goes with a component that has to be installed.
    EXPECT_EQ(linesWith(r.err, "Component quarn/db: mode "),
              std::vector<std::string>{
                  "Component quarn/db: mode install,  installed_buildtime=0,  available_buildtime=1700000300"});
    // Exactly one package may be added this way, and it must go to mail.
    EXPECT_EQ(linesWith(r.err, "adding missed base package "),
              std::vector<std::string>{"adding missed base package quarn-mta-1.0-1.x86_64 to component mail Mail"});
}

TEST(ProbeDetect, TheSandboxDpkgDatabaseIsTheInstalledSystem)
{
    // The expectations below depend on the dpkg database of the machine, so the test stops at once
    // outside the sandbox.
    ASSERT_TRUE(testsupport::insideSandbox());
    // The version is asked from dpkg itself, which keeps the expected strings right when the
    // sandbox gets another bash.
    const std::string bash = testsupport::sh("dpkg-query -W -f '${Version}' bash").out;
    ASSERT_FALSE(bash.empty());
    auto r = detect({"--description", data + "dpkg/build.inf3", "--system"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // No --available is given, so the installed bash is also reported as the available version and
    // the mode is up2date. noshell has neither version and falls to install.
    EXPECT_EQ(modes(r.out), (std::vector<std::string>{"quarn/shell mode=up2date installed=" + bash +
                                                          " available=" + bash,
                                                      "quarn/noshell mode=install installed=- available=-"}));

    testsupport::TempDir t;
    // 99.0 is meant to exceed any real bash version, so offering it must turn the mode from
    // up2date to upgrade.
    testsupport::writeFile(t / "available.cache", "N:bash\nV:99.0\nA:amd64\nF:bash_99.0_amd64.deb\nX:\n");
    auto offered = detect({"--description", data + "dpkg/build.inf3", "--system", "--available", t / "available.cache"});
    ASSERT_EQ(offered.exitCode, 0) << offered.err;
    // Only the first component is compared here; at() throws if no component line was printed at
    // all.
    EXPECT_EQ(modes(offered.out).at(0), "quarn/shell mode=upgrade installed=" + bash + " available=99.0");
}

TEST(ProbeDetect, TheSandboxRpmDatabaseGivesTheModesOfTheCacheFixture)
{
    testsupport::TempDir t;
    // The packages are built and installed before detection runs, because the first detect() call
    // below reads them from the rpm database.
    testsupport::rpm::installFresh(testsupport::rpm::build(data + "rpm/quarn.spec", t / "rpms"));
    // One list serves both sources and covers the three outcomes: same version (base), older
    // version installed (mail) and nothing installed (web). Build times need not agree between the
    // two sources, which is why modes() leaves them out.
    const std::vector<std::string> expected = {"quarn/base mode=up2date installed=1.0-1 available=1.0-1",
                                               "quarn/mail mode=upgrade installed=1.0-1 available=1.1-1",
                                               "quarn/web mode=install installed=- available=1.0-1"};
    // --os states the system explicitly, with the last field left empty. The cached run below
    // passes neither --system nor --os and must still give the same modes.
    auto real = detect({"--description", data + "rpm/build.inf3", "--system", "--os", "Linux,CentOS,7,x86_64,"});
    ASSERT_EQ(real.exitCode, 0) << real.err;
    EXPECT_EQ(modes(real.out), expected);
    auto cached = detect({"--description", data + "rpm/build.inf3", "--installed", data + "rpm/installed.cache"});
    ASSERT_EQ(cached.exitCode, 0) << cached.err;
    EXPECT_EQ(modes(cached.out), expected);
}
