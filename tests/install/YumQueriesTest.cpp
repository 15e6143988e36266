// What the yum repositories offer: the list query of all key packages, the
// single query, and their parse of yum info records, through the yum
// stand-in answering from a table or through the real dnf.

#include "common/Log.h"
#include "common/TextUtils.h"
#include "install/InstallSettings.h"
#include "install/YumConfigurator.h"
#include "install/YumFixture.h"
#include "packages/Package.h"
#include "packages/Version.h"
#include "support/LogCapture.h"
#include "support/RpmBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

using namespace testsupport;
using yumtest::yumProduct;

namespace {

const std::string dataDir = std::string(MORVANE_TEST_DIR) + "/install/data/yum/";

/// P: its own directory, updates, a persistent thirdparty directory and extras with an id of their own.
enginetest::ProductSpec productWithEveryKind()
{
    return yumProduct("P", "",
                      "<updates updates_dir=\"up\"/><thirdparty thirdparty_dir=\"tp\" persistent_repo=\"true\"/>"
                      "<extras extras_dir=\"ex\" yum_repo_id=\"p-extras\"/>");
}

/// "[epoch:]version[-release]" of an offered package, or "null".
std::string offered(Package* package)
{
    return package == nullptr ? "null" : package->version().toFullString();
}

class YumQueries : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(insideSandbox());
        yumtest::installStandIns();
        // With the check skipped, the product needs no signing key.
        installSettings::skipGpgCheck = true;
        tree = std::make_unique<enginetest::Tree>(std::vector<enginetest::ProductSpec>{productWithEveryKind()},
                                                  std::vector<std::string>(), yumtest::centos7());
        tree->load();
        configurator = std::make_unique<YumConfigurator>("", tree->sources.get(), &tree->repository);
        configurator->configureSystem();
    }
    void TearDown() override { installSettings::skipGpgCheck = false; }

    std::size_t yumCalls() const { return yumtest::calls("yum-argv").size(); }

    std::unique_ptr<enginetest::Tree> tree;
    std::unique_ptr<YumConfigurator> configurator;
};

TEST_F(YumQueries, ListQueryAsksOnceWithEveryProductRepositoryAndTheLastRecordWins)
{
    yumtest::setState("info-records", readFile(dataDir + "info-records"));
    // The apostrophe in "it's" shows that a name reaches yum as one unchanged argument.
    configurator->prepareAvailablePackagesList({"qtest-a", "qtest-b", "qtest-none", "it's"});

    EXPECT_EQ(yumtest::calls("python-argv").back(),
              (std::vector<std::string>{"-Estt", YumConfigurator::scriptPath, "-s", "-l", Log::fileName(),
                                        "--tries=" + std::to_string(installSettings::tries)}));
    ASSERT_EQ(yumCalls(), 1u);
    // The persistent thirdparty repository is enabled by name like the temporary ones. The updates
    // directory adds no repository of its own to the command.
    EXPECT_EQ(yumtest::calls("yum-argv")[0],
              (std::vector<std::string>{"info", "--enablerepo=R1-dist", "--enablerepo=R1-thirdparty",
                                        "--enablerepo=p-extras", "qtest-a", "qtest-b", "qtest-none", "it's"}));

    Package* a = configurator->getAvailablePackage("qtest-a");
    // Epoch 1, version 1.2 and release 3 make "1:1.2-3"; without an epoch the prefix is left out,
    // as for qtest-b below.
    EXPECT_EQ(offered(a), "1:1.2-3");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getFileName(), "package_from_yum_info");
    EXPECT_EQ(a->getType(), Package::TYPE_UPDATE);
    EXPECT_EQ(offered(configurator->getAvailablePackage("qtest-b")), "2.0-1");
    EXPECT_EQ(offered(configurator->getAvailablePackage("qtest-none")), "null");
    EXPECT_EQ(offered(configurator->getAvailablePackage("it's")), "null");
    // Names the list query did not find are answered from its result too, so the two nulls above
    // cost no further yum call.
    EXPECT_EQ(yumCalls(), 1u);
}

TEST_F(YumQueries, SingleQueryEnablesNoRepositoryAndRemembersOnlyWhatItFound)
{
    // The two records of "d" complete each other: version 1 comes from the first and release 2
    // from the last, giving "1-2". The values 9 and 7 belong to "other" and must not leak in.
    yumtest::setState("info-records", "Name    : d\nVersion : 1\nName    : other\nVersion : 9\nRelease : 7\n"
                                      "Name    : d\nRelease : 2\n");
    EXPECT_EQ(offered(configurator->getAvailablePackage("d")), "1-2");
    // The query passes no --enablerepo, so it sees only the repositories that are enabled in their
    // files.
    EXPECT_EQ(yumtest::calls("yum-argv"), (std::vector<std::vector<std::string>>{{"info", "d"}}));
    EXPECT_EQ(offered(configurator->getAvailablePackage("d")), "1-2");
    EXPECT_EQ(yumCalls(), 1u);

    LogCapture log(2);
    EXPECT_EQ(offered(configurator->getAvailablePackage("x")), "null");
    EXPECT_NE(log.text().find("Package x was not found in enabled yum repos"), std::string::npos) << log.text();
    EXPECT_EQ(offered(configurator->getAvailablePackage("x")), "null");
    // One call for "d", whose result was kept, and two for "x": a package that was not found is
    // asked for again each time.
    EXPECT_EQ(yumCalls(), 3u);
}

TEST_F(YumQueries, MalformedOrMissingRecordsAnswerNull)
{
    struct Case {
        const char* what;
        const char* records;
        const char* exit;
    };
    // In the first case each line misses a part of the "Key : value" form, be it a space beside
    // the colon, the colon or the key. In the second the fields are well formed but no name
    // precedes them.
    const Case cases[] = {
        {"unmatched lines", "Name:n\nn 1.0\n: n\nVersion :1\n", "0"},
        {"a record without a name", "Version : 3\nRelease : 1\n", "0"},
        {"nothing", "", "0"},
        {"nothing and a failure", "", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        yumtest::setState("info-records", c.records);
        yumtest::setState("info-exit", c.exit);
        // A new configurator for each case, since one that had made its list query would answer
        // from that.
        YumConfigurator fresh("", tree->sources.get(), &tree->repository);
        fresh.configureSystem();
        fresh.prepareAvailablePackagesList({"n"});
        EXPECT_EQ(offered(fresh.getAvailablePackage("n")), "null");
        // Unlike "n", this name was not part of the list query.
        EXPECT_EQ(offered(fresh.getAvailablePackage("m")), "null");
    }
}

/// yum info's records as (name, epoch, version, release) lines, and the
/// repositories of the offered ones.
std::string recordSummary(const std::string& output)
{
    std::istringstream in(output);
    std::string line, summary, repos, record;
    // Ends the current record. It does nothing before the first name, when there is no record yet.
    auto close = [&] {
        if (!record.empty()) {
            summary += record + "\n";
        }
    };
    while (std::getline(in, line)) {
        // Searching for the colon with both spaces keeps colons inside a value, as in a URL, from
        // splitting the line.
        const std::string::size_type colon = line.find(" : ");
        if (colon == std::string::npos) {
            continue;
        }
        const std::string key = trim(line.substr(0, colon));
        const std::string value = trim(line.substr(colon + 3));
        if (key == "Name") {
            // A name opens the next record, so the one before is ended here, and the last one
            // after the loop. The fields follow in the order of the output: "qtest-a Epoch=1
            // Version=1.2 Release=3".
            close();
            record = value;
        } else if (key == "Epoch" || key == "Version" || key == "Release") {
            record += " " + key + "=" + value;
        } else if ((key == "Repo" || key == "Repository") && value != "installed" && value != "@System") {
            // Installed packages are left out because yum and dnf name their origin differently,
            // "installed" and "@System".
            repos += value + " ";
        }
    }
    close();
    return summary + repos;
}

TEST_F(YumQueries, RealDnfOverTheWrittenRepositoriesAgreesWithTheTable)
{
    // The packages of the table, offered by createrepo_c repositories in
    // the build's directories, with the older qtest-a installed.
    const std::string spec = "Name: %s\nVersion: %s\nRelease: %s\n%sSummary: test\nLicense: none\nBuildArch: noarch\n"
                             "%%description\ntest\n%%files\n";
    // The epoch argument is either a whole line with its line break or empty, so the header has no
    // blank line when there is none. Each "%%" of the format comes out as the single "%" of a spec
    // section.
    auto recipe = [&](const char* name, const char* version, const char* release, const char* epoch) {
        char text[512];
        std::snprintf(text, sizeof text, spec.c_str(), name, version, release, epoch);
        return std::string(text);
    };
    const std::string base = tree->dir.path() + "/P/R1/";
    rpm::buildText(recipe("qtest-a", "1.2", "3", "Epoch: 1\n"), base + "dist");
    rpm::buildText(recipe("qtest-b", "2.0", "1", ""), base + "ex");
    TempDir installed;
    // The older package is built in a directory of its own, so that the repositories offer only
    // 1.2-3.
    rpm::installFresh(rpm::buildText(recipe("qtest-a", "1.0", "1", ""), installed.path()));
    // The thirdparty directory holds no package but still needs metadata, because the queries
    // enable its repository by name.
    ASSERT_EQ(sh("createrepo_c -q " + base + "dist && createrepo_c -q " + base + "ex && mkdir -p " + base +
                 "tp && createrepo_c -q " + base + "tp").exitCode,
              0);
    yumtest::setState("dnf", "");

    const RunResult dnf = sh("yum info --enablerepo=R1-dist --enablerepo=R1-thirdparty --enablerepo=p-extras "
                             "qtest-a qtest-b 2>&1");
    // This ties the table the other tests use to what dnf really prints for the same packages.
    EXPECT_EQ(recordSummary(dnf.out), recordSummary(readFile(dataDir + "info-records"))) << dnf.out;

    configurator->prepareAvailablePackagesList({"qtest-a", "qtest-b", "qtest-none"});
    EXPECT_EQ(offered(configurator->getAvailablePackage("qtest-a")), "1:1.2-3");
    EXPECT_EQ(offered(configurator->getAvailablePackage("qtest-b")), "2.0-1");
    EXPECT_EQ(offered(configurator->getAvailablePackage("qtest-none")), "null");
    // The single query enables no temporary repository: qtest-b of the
    // extras is not found there.
    YumConfigurator fresh("", tree->sources.get(), &tree->repository);
    fresh.configureSystem();
    // The extras repository is written with enabled=0, and this query does not enable it.
    EXPECT_EQ(offered(fresh.getAvailablePackage("qtest-b")), "null");
}

}  // namespace
