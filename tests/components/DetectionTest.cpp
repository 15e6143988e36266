// Installed-state detection: what key-package records and a component's own
// packages say about its being installed and upgradable, over installed,
// repository and system-offered packages.

#include "components/ZuComponent.h"

#include "ComponentFixture.h"
#include "FakeConfigurator.h"
#include "catalog/Build.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/fileops.h"
#include "packages/Package.h"
#include "packages/RPMPackage.h"
#include "packages/Repository.h"
#include "packages/RepositoryFixture.h"
#include "packages/SourceConfig.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using comptest::FakeConfigurator;
using comptest::keys;
using comptest::makeBuild;
using comptest::makeComponent;

namespace {

/// "name version [buildtime] [P:provide]..." as one cache record.
std::string recordOf(const std::string& spec)
{
    // The first two words are the name and version and the rest become extra record lines. For
    // example, "postfix 1.0 P:mta" yields the line "P:mta", while "a 1.0-1 5" yields "B:5".
    std::istringstream in(spec);
    std::string name, version, word;
    in >> name >> version;
    std::vector<std::string> lines;
    while (in >> word) {
        // The rfind call with position 0 is a prefix test. A word without "P:" is taken as the
        // build time.
        lines.push_back(word.rfind("P:", 0) == 0 ? word : "B:" + word);
    }
    return repofixture::record(name, version, "x86_64", lines);
}

/// Adds the records of specs to the repository with the given type; returns them.
std::vector<Package*> add(Repository& repository, const std::vector<std::string>& specs, Package::type_t type)
{
    // Specs go in one at a time because the package just made is picked up from the end of the
    // repository's list. The result is therefore in the order of the specs. The pointers are raw,
    // so the repository has to outlive their use.
    std::vector<Package*> added;
    for (const std::string& spec : specs) {
        repofixture::addCache(repository, recordOf(spec), type);
        added.push_back(repository.getPackages().back());
    }
    return added;
}

// Puts mode and both versions into one string, so that a single comparison covers the whole
// result. A version that is not known shows as nothing after the equals sign, as in "error inst=
// avail=".
std::string versionsOf(const ZuComponent& c)
{
    return c.getInstallModeName() + " inst=" + c.getInstalledVersion() + " avail=" + c.getAvailableVersion();
}

/// One detection over its own repository.
struct Detection {
    // The table of rows fills these fields by position, so their order must not change: installed,
    // repository, offered, own, records. The first, second and fourth all end up in the same
    // repository and differ by package type; the third is known to the configurator alone.
    std::vector<std::string> installed = {};
    std::vector<std::string> repository = {};
    std::vector<std::string> offered = {};
    std::vector<std::string> own = {};
    std::vector<BuildInfFile::keypackages_t> records = {};
    std::string vendor = "Debian";
    bool withConfigurator = true;

    // Builds new repositories, a new component and a new configurator on each call, so one
    // Detection can be altered and run again without leftovers. Names are handed out rather than
    // package pointers, because the repository is a local and ends with the call. The packageNames
    // list is appended to, not cleared.
    std::string run(FakeConfigurator* seen = nullptr, std::vector<std::string>* packageNames = nullptr) const
    {
        Repository repo;
        add(repo, installed, Package::TYPE_SYSTEM);
        auto component = makeComponent(makeBuild("quarn", vendor), "db", ZuComponent::NOT_CHECKED,
                                       ComponentsChangeset::REQ_LEAVE, records);
        // The component's own packages are entered in the repository too, so lookups by name can
        // find them as well as walks over the component's list.
        component->packages = add(repo, own, Package::TYPE_BUILD);
        add(repo, repository, Package::TYPE_UPDATE);
        // Offers live in a separate repository, so detection can reach them only by asking the
        // configurator.
        Repository offers;
        FakeConfigurator configurator;
        // The system's package manager knows its packages by their names
        // and by the prefixed names the records use.
        for (Package* p : add(offers, offered, Package::TYPE_UPDATE)) {
            configurator.offer(p);
            for (const BuildInfFile::keypackages_t& record : records) {
                for (const std::string& name : record.keypackages) {
                    // With the record name "repo/k" and an offered package k, the base name
                    // matches and the package is offered a second time under "repo/k". Without
                    // that, a question for the full name would find nothing.
                    if (fileops::basename(name) == p->getName()) {
                        configurator.offer(p, name);
                    }
                }
            }
        }
        // The null case stands for a run without access to the system's package manager.
        component->checkInstalled(repo, withConfigurator ? &configurator : nullptr);
        if (seen != nullptr) {
            *seen = configurator;
        }
        if (packageNames != nullptr) {
            for (const Package* p : component->packages) {
                packageNames->push_back(p->getName());
            }
        }
        return versionsOf(*component);
    }
};

}  // namespace

// Each row gives its packages and records and the expected mode with both versions. An empty brace
// leaves that kind of package out, and fields missing at the end keep their defaults.
TEST(Detection, ModesFromBuildPackagesAndKeyPackageRecords)
{
    struct Row {
        const char* title;
        Detection detection;
        const char* expected;
    };
    // The two rows with k1 and k2 show that order matters. When k1 comes first, it is installed at
    // 1.0 with 2.0 available, so the loop goes on; k2 is at its newest and sets up2date, but the
    // available version stays 2.0. When k2 comes first the loop stops there, k1 is not looked at
    // and the available version is 1.0. In the row with build times, the installed packages have
    // lower ones than the build's and still count as up to date, because their versions are equal
    // or newer.
    const std::vector<Row> rows = {
        {"no records and no packages", {}, "error inst= avail="},
        {"every package installed at the build's version or newer",
         {{"a 1.0-1 5", "b 2.1-1 6"}, {}, {}, {"a 1.0-1 10", "b 2.0-1 20"}},
         "up2date inst=2.1-1 avail=2.0-1"},
        {"one package installed older", {{"a 1.0-1"}, {}, {}, {"a 1.0-2"}}, "upgrade inst=1.0-1 avail=1.0-2"},
        {"one package missing while another is installed",
         {{"a 1.0-1"}, {}, {}, {"a 1.0-1", "b 1.0-1"}},
         "upgrade inst=1.0-1 avail=1.0-1"},
        {"nothing installed", {{}, {}, {}, {"a 1.0-1"}}, "install inst= avail=1.0-1"},
        {"an installed nokeypackage", {{"k 1.0", "old 1.0"}, {}, {}, {}, {keys({"k"}, {"old"})}},
         "install inst= avail=1.0"},
        {"the first record matches older, the second at the newest version",
         {{"k1 1.0", "k2 1.0"}, {"k1 2.0"}, {}, {}, {keys({"k1"}), keys({"k2"})}},
         "up2date inst=1.0 avail=2.0"},
        {"the first record matches at the newest version: the loop stops",
         {{"k1 1.0", "k2 1.0"}, {"k1 2.0"}, {}, {}, {keys({"k2"}), keys({"k1"})}},
         "up2date inst=1.0 avail=1.0"},
        {"key package at the newest version, a build package newer than installed",
         {{"k 1.0", "data 1.0"}, {}, {}, {"data 2.0"}, {keys({"k"})}},
         "upgrade inst=1.0 avail=2.0"},
        {"a key package neither installed nor available", {{}, {}, {}, {}, {keys({"k"})}}, "error inst= avail="},
        {"a key package offered by the system's package manager only",
         {{}, {}, {"k 3.0"}, {}, {keys({"k"})}},
         "install inst= avail=3.0"},
        {"a prefixed key package: the package part is installed, the whole name offered",
         {{"k 1.0"}, {}, {"k 1.5"}, {}, {keys({"repo/k"})}},
         "upgrade inst=1.0 avail=1.5"},
        {"a key provide of an installed package with a newer repository version",
         {{"postfix 1.0 P:mta"}, {"postfix 2.0 P:mta"}, {}, {}, {keys({}, {}, {"mta"})}},
         "upgrade inst=1.0 avail=2.0"},
        {"a key provide at the newest version",
         {{"postfix 1.0 P:mta"}, {}, {}, {}, {keys({}, {}, {"mta"})}},
         "up2date inst=1.0 avail=1.0"},
        {"a key provide of a repository package only",
         {{}, {"exim 1.0 P:mta"}, {}, {}, {keys({}, {}, {"mta"})}},
         "error inst= avail="},
        {"a versioned key provide", {{"postfix 1.0 P:mta"}, {}, {}, {}, {keys({}, {}, {"mta >= 1.0"})}},
         "error inst= avail="},
    };
    for (const Row& row : rows) {
        // A failed row does not stop the loop, and its title in the message tells which one it
        // was.
        EXPECT_EQ(row.detection.run(), row.expected) << row.title;
    }
}

// Two packages provide mta, and the newer one is not installed. Detection has to settle on the
// installed 1.0 as the provider and use 3.0 merely as the available version, which gives upgrade.
// Taking the newest provider first would make the component look absent.
TEST(Detection, AnInstalledKeyProviderIsFoundBesideANewerNotInstalledOne)
{
    Detection d;
    d.installed = {"postfix 1.0 P:mta"};
    d.own = {"postfix 3.0 P:mta"};
    d.records = {keys({}, {}, {"mta"})};
    testsupport::LogCapture log(3);
    EXPECT_EQ(d.run(), "upgrade inst=1.0 avail=3.0");
    EXPECT_NE(log.text().find("  In system installed postfix-1.0.x86_64\n"), std::string::npos) << log.text();

    // The opposite case: the sole provider is in the repository and not installed, so it does not
    // count as a provider at all.
    Detection repositoryOnly;
    repositoryOnly.repository = {"exim 1.0 P:mta"};
    repositoryOnly.records = {keys({}, {}, {"mta"})};
    testsupport::LogCapture log2(3);
    repositoryOnly.run();
    EXPECT_NE(log2.text().find("  No package installed in system provides mta\n"), std::string::npos);
}

// For this vendor a key package without a prefix that is not installed gives install at once, with
// no available version and no question to the configurator. For Debian the same record ends in
// error. A prefixed name is looked up as usual, and without a configurator the shortcut does not
// apply.
TEST(Detection, WithAFreeBsdBuildAnUnprefixedKeyPackageIsOnlyCheckedForBeingInstalled)
{
    Detection d;
    d.records = {keys({"k"})};
    d.vendor = "FreeBSD";
    EXPECT_EQ(d.run(), "install inst= avail=");
    FakeConfigurator seen;
    d.run(&seen);
    EXPECT_TRUE(seen.asked.empty());

    d.records = {keys({"ports/k"})};
    EXPECT_EQ(d.run(&seen), "error inst= avail=");
    // The second run replaced the whole copy in seen, so the list holds the question of that run
    // alone.
    EXPECT_EQ(seen.asked, std::vector<std::string>{"ports/k"});

    d.records = {keys({"k"})};
    d.withConfigurator = false;
    EXPECT_EQ(d.run(), "error inst= avail=");
}

// The first record fails as a whole, yet its installed package k has by then been added to the
// component. The second record names k again and must not add it twice.
TEST(Detection, InstalledKeyPackagesTheComponentLacksAreAddedOnce)
{
    Detection d;
    d.installed = {"k 1.0", "data 1.0"};
    d.own = {"data 1.0"};
    // The first record fails on "absent", so the second one names k again.
    d.records = {keys({"k", "absent"}), keys({"k"})};
    std::vector<std::string> names;
    testsupport::LogCapture log(3);
    EXPECT_EQ(d.run(nullptr, &names), "up2date inst=1.0 avail=1.0");
    EXPECT_EQ(names, (std::vector<std::string>{"data", "k"}));
    const std::string text = log.text();
    // The text "db db description" is the component's name followed by its description, which
    // makeComponent derives from the name.
    const std::string line = "adding missed base package k-1.0.x86_64 to component db db description\n";
    // This has to be an assertion that ends the test: the next line searches from one past the
    // first hit, which makes sense only if there was a hit.
    ASSERT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos);
}

// Checks the log lines around a detection that finds something, and then a component that is
// already in error, for which just the heading is written and the mode is kept.
TEST(Detection, WritesItsResultLinesAndLeavesAnErrorComponentAlone)
{
    Repository repo;
    auto db = makeComponent(makeBuild(), "db", ZuComponent::NOT_CHECKED, ComponentsChangeset::REQ_LEAVE,
                            {keys({"quarn-db"})});
    // The package is of the build type, so nothing is installed. That explains the installed build
    // time of 0 beside the available one, which comes from the third word of the spec.
    db->packages = add(repo, {"quarn-db 3.0-1 1700000000"}, Package::TYPE_BUILD);
    {
        testsupport::LogCapture log(3);
        db->checkInstalled(repo, nullptr);
        const std::vector<std::string> lines = log.lines();
        // Guards the accesses that follow; with fewer lines, front() or the index size() - 2 would
        // reach outside the list. Lines between the first and the last two are left open.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines.front(), "Check installation state for component quarn/db:");
        EXPECT_EQ(lines[lines.size() - 2], "Component quarn/db: mode=1");
        EXPECT_EQ(lines.back(), "Component quarn/db: mode install,  installed_buildtime=0,  available_buildtime=1700000000");
    }
    auto ghost = makeComponent(makeBuild(), "ghost", ZuComponent::MODE_ERROR);
    testsupport::LogCapture log(3);
    ghost->checkInstalled(repo, nullptr);
    EXPECT_EQ(log.text(), "Check installation state for component quarn/ghost:\n");
    EXPECT_EQ(ghost->getInstallMode(), ZuComponent::MODE_ERROR);
}

// Detection of a component also reports to its release when that release is installed. The
// component with nothing installed is entered by name in the release's list; the one installed at
// an older version is not, and after both the update level is 2.
TEST(Detection, TellsAnInstalledReleaseItsUpgradableAndAddableComponents)
{
    Repository repo;
    add(repo, {"quarn-key 1.0", "a 1.0"}, Package::TYPE_SYSTEM);
    auto product = std::make_shared<Product>("quarn", "Quarn", false);
    // The key package is among the installed ones below, which is what makes the release count as
    // installed.
    product->setKeypackages({{"quarn-key"}});
    auto release = std::make_shared<Release>(product, "R1", "R1", "", "1.0", "0");
    auto build = std::make_shared<Build>(release, "Linux", "Debian", "12", "x86_64", "", "", "P/b.inf3", "");
    // The release lists a build of its own, so that it and the components'
    // build do not hold each other.
    release->addBuild(std::make_shared<Build>(nullptr, "Linux", "Debian", "12", "x86_64", "", "", "P/b.inf3", ""));
    release->checkInstallation(repo);
    // Everything after this depends on the release being up to date, so the test ends here if it
    // is not.
    ASSERT_EQ(release->getUpdateMode(), Release::modeUp2date);

    auto fresh = makeComponent(build, "fresh");
    fresh->packages = add(repo, {"b 1.0"}, Package::TYPE_BUILD);
    fresh->checkInstalled(repo, nullptr);
    // Package a is installed at 1.0 and the build has 2.0, so this component is an upgrade, not an
    // addition.
    auto older = makeComponent(build, "older");
    older->packages = add(repo, {"a 2.0"}, Package::TYPE_BUILD);
    older->checkInstalled(repo, nullptr);
    EXPECT_EQ(release->getUpdatableComponents(), std::vector<std::string>{"fresh"});
    EXPECT_EQ(release->getUpdateLevel(), 2);
}

// The component's own package, the repository's and the configurator's all have version 1.0. The
// own package comes first and a later candidate replaces it only by being newer, whichever value
// the last argument has.
TEST(AvailablePackage, TheEarlierCandidateWinsATie)
{
    Repository repo;
    auto c = makeComponent(makeBuild(), "db");
    c->packages = add(repo, {"k 1.0"}, Package::TYPE_BUILD);
    // A second repository makes the rival packages, so that they exist without being visible in
    // the first. One of them is then added there by hand and another is offered through the
    // configurator.
    Repository other;
    Package* fromRepository = add(other, {"k 1.0"}, Package::TYPE_UPDATE)[0];
    Package* offered = add(other, {"k 1.0"}, Package::TYPE_UPDATE)[0];
    repo.addPackage(fromRepository, nullptr);
    FakeConfigurator configurator;
    configurator.offer(offered);
    EXPECT_EQ(c->findLatestAvailable("k", repo, &configurator, false), c->packages[0]);
    EXPECT_EQ(c->findLatestAvailable("k", repo, &configurator, true), c->packages[0]);

    Package* newer = add(other, {"k 1.1"}, Package::TYPE_UPDATE)[0];
    configurator.offer(newer);
    // For a prefixed name, the component's packages are matched by the part after the slash but
    // the configurator is asked for the full name. The newer 1.1 is so far offered as "k" and
    // stays unseen until it is also offered as "repo/k".
    EXPECT_EQ(c->findLatestAvailable("repo/k", repo, &configurator, false), c->packages[0]);
    configurator.offer(newer, "repo/k");
    EXPECT_EQ(c->findLatestAvailable("repo/k", repo, &configurator, false), newer);
    EXPECT_EQ(c->findLatestAvailable("missing", repo, nullptr, true), nullptr);
}

// A record matches when all its key packages are installed, none of its negative ones is, and an
// installed package gives each provide. The packages exim and absent are known to the repository
// but not installed, so they satisfy nothing, and absent does no harm as a negative entry.
TEST(KeyPackageMatch, NeedsEveryKeyPackageNoNegativeOneAndAnInstalledProvider)
{
    Repository repo;
    add(repo, {"k 1.0", "old 1.0", "postfix 1.0 P:mta"}, Package::TYPE_SYSTEM);
    add(repo, {"exim 2.0 P:smtp", "absent 1.0"}, Package::TYPE_UPDATE);
    auto c = makeComponent(makeBuild(), "db");
    EXPECT_TRUE(c->matchesKeypackages(repo, keys({"k"}, {"absent"}, {"mta"})));
    EXPECT_TRUE(c->matchesKeypackages(repo, keys({"repo/k"})));
    EXPECT_FALSE(c->matchesKeypackages(repo, keys({"k"}, {"old"})));
    EXPECT_FALSE(c->matchesKeypackages(repo, keys({"k", "absent"})));
    EXPECT_FALSE(c->matchesKeypackages(repo, keys({"k"}, {}, {"smtp"})));
    // A provide with a version condition is not evaluated: it fails even though the installed
    // postfix provides mta.
    EXPECT_FALSE(c->matchesKeypackages(repo, keys({"k"}, {}, {"mta >= 1.0"})));
}

// Three sources add a version of x to one repository: 1.0 from the ordinary one, 3.0 from lazy
// addon A and 2.0 from lazy addon B. A component without an addon gets 1.0 and one tied to B gets
// 2.0, although 3.0 is the newest in the repository as a whole.
TEST(LazyAddonPackages, AComponentSeesOnlyItsOwnLazyAddon)
{
    Repository repo;
    SourceConfig ordinary(repo);
    auto addonA = makeBuild("quarn-a");
    auto addonB = makeBuild("quarn-b");
    SourceConfigLazyAddon lazyA(repo, addonA);
    SourceConfigLazyAddon lazyB(repo, addonB);
    // The packages are made in a repository of their own, so that x becomes known to the tested
    // one through the sources alone.
    Repository records;
    const auto made = add(records, {"x 1.0", "x 3.0", "x 2.0"}, Package::TYPE_UPDATE);
    ordinary.addPackage(made[0]);
    lazyA.addPackage(made[1]);
    lazyB.addPackage(made[2]);

    auto plain = makeComponent(makeBuild(), "plain");
    auto fromB = makeComponent(makeBuild(), "fromB");
    fromB->lazyAddon = addonB;
    EXPECT_EQ(plain->findLatestLazy(repo, "x"), made[0]);
    EXPECT_EQ(fromB->findLatestLazy(repo, "x"), made[2]);
    EXPECT_EQ(repo.getNewestPackage("x"), made[1]);

    // Neither the component nor the source keeps the addon alive. Once the test lets go of it, the
    // component falls back to the ordinary source's 1.0.
    addonB.reset();
    EXPECT_EQ(fromB->findLatestLazy(repo, "x"), made[0]);
}
