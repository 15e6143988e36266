// Package lists of the selection: the install and bootstrapper lists the
// installers get, the components a resolved plan touches beyond the
// selection, and the build sources that follow the selection.

#include "components/ComponentManager.h"

#include "ComponentFixture.h"
#include "FakeConfigurator.h"
#include "TreeBuilder.h"
#include "catalog/Build.h"
#include "catalog/BuildInfFile.h"
#include "catalog/Release.h"
#include "components/ComponentHooks.h"
#include "components/RepositoryProcessor.h"
#include "components/ZuRadioGroup.h"
#include "packages/FileFetcher.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/RepositoryFixture.h"
#include "packages/SourceManager.h"
#include "packages/SourceQuarn.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using comptest::FakeConfigurator;
using comptest::keys;
using CS = ComponentsChangeset;

namespace {

// Last line of the installation list's log, both for a filled and for an empty list. The
// bootstrapper list closes with a slightly different line, which its test spells out.
const std::string listsClosing = " ----------------";

/// A tree of components placed at the root, over a repository of cache records.
struct Lists : comptest::TreeBuilder {
    // Holds the records that add creates. Tests keep raw pointers to them, so a Lists object must
    // outlive the use of its packages, also when another fixture's component or configurator
    // refers to them.
    Repository repository;

    /// Adds "name version [arch] [P:provide]..." as a record of the type; returns it.
    Package* add(const std::string& spec, Package::type_t type = Package::TYPE_BUILD)
    {
        // The first two words are the name and the version. Of the rest, words starting with "P:"
        // become extra record lines and any other word replaces the default architecture: "base
        // 1.0-1 i386" gives i386 and no lines, "capprov 1.0-1 P:cap" keeps x86_64 and has one
        // line.
        std::istringstream in(spec);
        std::string name, version, word, arch = "x86_64";
        in >> name >> version;
        std::vector<std::string> lines;
        while (in >> word) {
            if (word.rfind("P:", 0) == 0) {
                lines.push_back(word);
            } else {
                arch = word;
            }
        }
        repofixture::addCache(repository, repofixture::record(name, version, arch, lines), type);
        // Takes the last package for the new one, which relies on addCache having appended exactly
        // the record passed to it.
        return repository.getPackages().back();
    }
    /// A root component with its build packages.
    ZuComponent* root(const std::string& name, int mode, CS::request_mode_t selection,
                      const std::vector<Package*>& packages = {})
    {
        ZuComponent* c = component(name, mode, selection);
        c->packages = packages;
        // Root nodes are kept in the order of the calls, and the expected lists depend on that
        // order.
        manager.rootNodes.push_back(node(c));
        return c;
    }
    std::string install(FakeConfigurator* configurator = nullptr)
    {
        // Starting from an empty list lets a test call this several times on one fixture, changing
        // selections in between, and compare each result on its own.
        list.clear();
        manager.getPackagesToInstall(list, &repository, configurator);
        return repofixture::names(list);
    }

    // Kept as a field so that a test can still look at what was collected after
    // getPackagesToInstall has thrown.
    std::vector<const Package*> list;
};

/// Records what the progress registry is told while it lives.
struct ProgressRecorder {
    // The hook is shared by the whole program and the stored function captures this, so the
    // destructor has to clear it before the recorder is gone. Use one recorder at a time: a second
    // would replace the first one's hook, and whichever ended first would clear it for both.
    ProgressRecorder()
    {
        componentHooks::productPackage = [this](const std::shared_ptr<Release>& release, const std::string& name) {
            recorded.push_back(release->getId() + ":" + name);
        };
    }
    ~ProgressRecorder() { componentHooks::productPackage = nullptr; }
    std::vector<std::string> recorded;
};

bool has(const testsupport::LogCapture& log, const std::string& text)
{
    return log.text().find(text) != std::string::npos;
}

TEST(PackageLists, SelectedComponentsGiveTheirBuildPackagesOnceAndTheListIsLogged)
{
    Lists t;
    Package* shared = t.add("shared 1.0-1");
    Package* own = t.add("own 1.0-1");
    t.root("first", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL, {shared});
    // shared is listed by both selected components but appears once, at the place where first
    // brought it in. That is why it precedes own, although second names own first.
    t.root("second", ZuComponent::MODE_UPGRADE, CS::REQ_INSTALL, {own, shared});
    t.root("other", ZuComponent::MODE_INSTALL, CS::REQ_LEAVE, {t.add("other 1.0-1")});

    ProgressRecorder progress;
    testsupport::LogCapture log(3);
    EXPECT_EQ(t.install(), "shared-1.0-1.x86_64 own-1.0-1.x86_64");
    // Progress is told once per package added, not once per component that lists it, so shared is
    // not reported again for second.
    EXPECT_EQ(progress.recorded, (std::vector<std::string>{"R1:shared", "R1:own"}));
    const std::vector<std::string> lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "Getting packages to installation list:");
    // Each name is followed by a space, the last one included, so the expected text ends with one.
    EXPECT_EQ(lines[lines.size() - 2], "Following packages will be installed: shared-1.0-1.x86_64 own-1.0-1.x86_64 ");
    EXPECT_EQ(lines.back(), listsClosing);
    EXPECT_TRUE(has(log, "Get packages for installation from selected component second\n"));

    Lists nothing;
    nothing.root("idle", ZuComponent::MODE_INSTALL, CS::REQ_LEAVE, {nothing.add("idle 1.0-1")});
    testsupport::LogCapture empty(2);
    EXPECT_EQ(nothing.install(), "");
    EXPECT_EQ(empty.text(), "Getting packages to installation list:\nFollowing packages will be installed: (empty)\n" +
                                listsClosing + "\n");
}

TEST(PackageLists, ABuildPackageTheHeadersLackEndsTheListWithTheMismatchError)
{
    Lists t;
    Package* present = t.add("present 1.0-1");
    // The package is a record of a different repository. The component therefore refers to a build
    // package that t.repository does not know, which is the mismatch this test needs.
    Lists elsewhere;
    Package* missing = elsewhere.add("missing 1.0-1");
    t.root("broken", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL, {present, missing});

    testsupport::LogCapture log(1);
    // Calls the manager directly, because install would only pass the error on and the test needs
    // the error object as well as the list.
    const error e = testsupport::caughtError([&t] { t.manager.getPackagesToInstall(t.list, &t.repository, nullptr); });
    EXPECT_EQ(e.text(),
              "The Quarn Installer's configuration files .inf3 and .hdr.gz contain lists of packages that do not "
              "match.\n");
    testsupport::expectAttributes(e, 1, 1, 1, 3);
    EXPECT_EQ(log.text(), "Package missing-1.0-1.x86_64 from inf3 file not found in build headers (hdr.gz) file.\n");
    // The list is not rolled back on failure: present was added before missing was looked up, and
    // it stays. A caller that catches the error must not take the list for a complete one.
    EXPECT_EQ(repofixture::names(t.list), "present-1.0-1.x86_64");

    const std::string nullRepository = testsupport::errorOf([&t] {
        std::vector<const Package*> list;
        t.manager.getPackagesToInstall(list, nullptr, nullptr);
    });
    EXPECT_NE(nullRepository.find("Try of use NULL pointer"), std::string::npos) << nullRepository;
}

TEST(PackageLists, InstalledVersionsDecideWhatABuildPackageAdds)
{
    struct Case {
        const char* installed;
        const char* build;
        bool added;
        const char* line;
    };
    // An equal or newer installed version keeps the build package out, an older one lets it in. A
    // change of architecture does not stop the upgrade; going from i386 to i686 is warned about,
    // while going from i386 to x86_64 is silent.
    const Case cases[] = {
        {"base 2.0-1", "base 2.0-1", false,
         "  skip package 'base-2.0-1.x86_64' from component base - same or newer version of this package is already "
         "installed (in system base-2.0-1.x86_64)\n"},
        {"base 3.0-1", "base 2.0-1", false, "(in system base-3.0-1.x86_64)\n"},
        {"base 1.0-1", "base 2.0-1", true, ""},
        {"base 1.0-1 i386", "base 2.0-1 i686", true,
         "Warning: The package architecture will be changed during upgrade: Trying to upgrade base-1.0-1.i386 to "
         "base-2.0-1.i686\n"},
        {"base 1.0-1 i386", "base 2.0-1 x86_64", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " -> " + c.build);
        Lists t;
        t.add(c.installed, Package::TYPE_SYSTEM);
        t.root("base", ZuComponent::MODE_UPGRADE, CS::REQ_INSTALL, {t.add(c.build)});
        testsupport::LogCapture log(1);
        EXPECT_EQ(t.install().empty(), !c.added);
        // An empty expected line stands for an empty log. It needs its own branch, since searching
        // for an empty string would succeed whatever was logged.
        if (*c.line == '\0') {
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_TRUE(has(log, c.line)) << log.text();
        }
    }
}

TEST(PackageLists, KeyPackagesComeFromTheFirstMatchingRecordWithProvidesElseTheFirstRecord)
{
    // Without keyprovides anywhere, only the first record counts.
    Lists first;
    first.add("k1 2.0-1", Package::TYPE_UPDATE);
    first.add("k2 2.0-1", Package::TYPE_UPDATE);
    ZuComponent* plain = first.root("plain", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    // Neither record has keyprovides, so k2 is not added, although the repository offers it just
    // as it offers k1.
    plain->keypackages = {keys({"k1"}), keys({"k2"})};
    EXPECT_EQ(first.install(), "k1-2.0-1.x86_64");

    // A matching record with keyprovides adds its key packages and the
    // installed providers, even where another package provides the text at a
    // higher version.
    Lists t;
    t.add("k2 1.0-1", Package::TYPE_SYSTEM);
    t.add("k2 2.0-1", Package::TYPE_UPDATE);
    // The installed capprov provides cap, but its 2.0-1 update does not, and newprov provides it
    // at 9.0-1. The provider to upgrade is found among the installed packages and then followed by
    // name, so capprov 2.0-1 is expected below and newprov is not.
    t.add("capprov 1.0-1 P:cap", Package::TYPE_SYSTEM);
    t.add("capprov 2.0-1", Package::TYPE_UPDATE);
    t.add("newprov 9.0-1 P:cap", Package::TYPE_UPDATE);
    t.add("same 1.0-1", Package::TYPE_SYSTEM);
    ZuComponent* keyed = t.root("keyed", ZuComponent::MODE_UPGRADE, CS::REQ_INSTALL);
    keyed->keypackages = {keys({"k1"}), keys({"k2", "same", "absent"}, {}, {"cap"})};

    // "absent" is not installed, so the second record does not match: the
    // first record's k1 is asked for and nobody offers it.
    testsupport::LogCapture notMatching(2);
    EXPECT_EQ(t.install(), "");
    EXPECT_TRUE(has(notMatching, "Warning: key package k1 is not available\n")) << notMatching.text();

    // Takes "absent" out of the second record. Its remaining key packages, k2 and same, are both
    // installed, so the record now matches and is used instead of the first.
    keyed->keypackages[1].keypackages.pop_back();
    ProgressRecorder progress;
    testsupport::LogCapture log(2);
    // k2 goes from 1.0-1 to 2.0-1 and capprov follows as the installed provider of cap. same adds
    // nothing, because the repository has no version newer than the installed 1.0-1.
    EXPECT_EQ(t.install(), "k2-2.0-1.x86_64 capprov-2.0-1.x86_64");
    EXPECT_TRUE(has(log, "  skip  keypackage 'same-1.0-1.x86_64' from component keyed - same or newer version of this "
                         "package is already installed (in system same-1.0-1.x86_64)\n"))
        << log.text();
    EXPECT_EQ(progress.recorded, (std::vector<std::string>{"R1:k2", "R1:capprov"}));

    // The system's package manager may offer a newer one than the repository.
    Lists offered;
    offered.add("k1 2.0-1", Package::TYPE_UPDATE);
    ZuComponent* c = offered.root("c", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    c->keypackages = {keys({"k1"})};
    // k1 3.0-1 is a record of a separate repository, so the configurator is the only way to reach
    // it. Without the configurator the result goes back to 2.0-1 from the fixture's own
    // repository.
    Lists elsewhere;
    FakeConfigurator configurator;
    configurator.offer(elsewhere.add("k1 3.0-1", Package::TYPE_UPDATE));
    EXPECT_EQ(offered.install(&configurator), "k1-3.0-1.x86_64");
    EXPECT_EQ(offered.install(), "k1-2.0-1.x86_64");
}

TEST(PackageLists, RemovalsAddTheRepositorysRemovers)
{
    Lists t;
    t.add("old-tool 1.0-1", Package::TYPE_SYSTEM);
    ZuComponent* selected = t.root("selected", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    // Names in rmpackages count only when installed: old-tool has a system record and gets a
    // remover, never-installed has none and is passed over without a log line.
    selected->rmpackages = {"old-tool", "never-installed"};
    // gone-a and gone-b exist only as build records here, yet both get removers. Unlike
    // rmpackages, a removed component's own packages need no system record for that.
    t.root("gone", ZuComponent::MODE_UP2DATE, CS::REQ_REMOVE, {t.add("gone-a 1.0-1"), t.add("gone-b 1.0-1")});

    testsupport::LogCapture log(3);
    EXPECT_EQ(t.install(), "dummy_obsoleter_old-tool-0.0 dummy_obsoleter_gone-a-0.0 dummy_obsoleter_gone-b-0.0");
    for (const char* line : {"Get packages for removal from selected component selected (via <rmpackages>)\n",
                             "  Scheduling the following package for remove: old-tool\n",
                             "Get packages for removal from selected component gone\n",
                             "  Scheduling the following package for remove: gone-b\n"}) {
        EXPECT_TRUE(has(log, line)) << line << log.text();
    }
    EXPECT_FALSE(has(log, "never-installed"));
}

TEST(PackageLists, ARadioMemberSwitchedAwayLeavesItsPackagesToTheDependencies)
{
    Lists t;
    // apache is the installed member and is asked to go. What happens to its packages depends on
    // whether another member of the group is to be installed, which is the one thing the two
    // halves of this test change.
    ZuComponent* apache = t.component("apache", ZuComponent::MODE_UP2DATE, CS::REQ_REMOVE);
    apache->packages = {t.add("apache 2.0-1")};
    ZuComponent* nginx = t.component("nginx", ZuComponent::MODE_INSTALL, CS::REQ_LEAVE);
    nginx->packages = {t.add("nginx 1.0-1")};
    t.manager.rootNodes.push_back(t.radio("webserver", {apache, nginx}));

    // Nothing else chosen: apache's own packages go.
    EXPECT_EQ(t.install(), "dummy_obsoleter_apache-0.0");

    // With nginx chosen, no remover for apache may appear: its packages are left to the
    // dependencies of nginx's packages, and the log says so. The same removal request gave
    // dummy_obsoleter_apache a moment ago.
    nginx->selection = CS::REQ_INSTALL;
    testsupport::LogCapture log(3);
    EXPECT_EQ(t.install(), "nginx-1.0-1.x86_64");
    EXPECT_TRUE(has(log, "  Skip packages of component apache as it is part of radio group and packages should be "
                         "removed via package dependencies (of packages from component nginx)\n"))
        << log.text();
}

TEST(PackageLists, ExtraPackagesAddUpgradesAndTheRemoversOfInstalledPackages)
{
    Lists t;
    t.add("kept 1.0-1", Package::TYPE_SYSTEM);
    Package* upgrade = t.add("kept 2.0-1", Package::TYPE_UPDATE);
    Package* upgrade2 = t.add("tool 2.0-1", Package::TYPE_UPDATE);
    // Removers can be made for any name. Whether one reaches the list is decided later, by the
    // system records: kept has one, absent has none.
    Package* removeInstalled = t.repository.addRemoverFor("kept");
    Package* removeAbsent = t.repository.addRemoverFor("absent");
    // Mixed orders: the removers are taken apart from the rest wherever they stand.
    t.manager.extraRemovers = {upgrade, removeAbsent, upgrade2, removeInstalled};
    // Ordinary packages come first and removers last, whatever their order in extraRemovers. The
    // order among the ordinary ones is not kept either: kept went in before tool and comes out
    // after it. The remover for absent is dropped, as there is nothing installed to remove.
    EXPECT_EQ(t.install(), "tool-2.0-1.x86_64 kept-2.0-1.x86_64 dummy_obsoleter_kept-0.0");
    t.manager.extraRemovers.clear();
    t.manager.extraUpgrades = {upgrade};
    EXPECT_EQ(t.install(), "kept-2.0-1.x86_64");
}

TEST(PackageLists, BootstrapperPackagesOfComponentsAndOncePerProductOfTheBuild)
{
    Lists t;
    Package* early = t.add("early 1.0-1");
    // early belongs to the build rather than to a component, so it can enter the list only through
    // a selected component of that build.
    t.build->addActions({early}, {});
    ZuComponent* base = t.root("base", ZuComponent::MODE_UP2DATE, CS::REQ_LEAVE);
    ZuComponent* mail = t.root("mail", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    mail->bootstrapperPackages = {t.add("mail-prep 1.0-1")};
    ZuComponent* web = t.root("web", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    web->bootstrapperPackages = {t.add("web-prep 1.0-1")};
    base->bootstrapperPackages = {t.add("base-prep 1.0-1")};

    testsupport::LogCapture log(3);
    std::vector<const Package*> list;
    t.manager.getBootstrapperPackagesToInstall(list, &t.repository);
    // mail is the first selected component, so its own package is followed by the build's early.
    // web shares the build and adds only web-prep. base comes first in the tree but is not
    // selected, so base-prep is absent.
    EXPECT_EQ(repofixture::names(list), "mail-prep-1.0-1.x86_64 early-1.0-1.x86_64 web-prep-1.0-1.x86_64");
    const std::string text = log.text();
    EXPECT_EQ(text.find("\nGetting bootstrapper packages to installation list:\n"), 0u) << text;
    // Equal first and last positions mean that the product is not announced a second time when web
    // is reached.
    EXPECT_EQ(text.find("selected product with id quarn"), text.rfind("selected product with id quarn"));
    EXPECT_TRUE(has(log, "Following bootstrapper packages will be installed: mail-prep-1.0-1.x86_64 "
                         "early-1.0-1.x86_64 web-prep-1.0-1.x86_64 \n ---------------- \n"))
        << text;

    // With no component selected the build's early goes too, so the list is empty rather than
    // reduced to the build's own package. The list is cleared by hand, because this test does not
    // go through install.
    mail->selection = web->selection = CS::REQ_LEAVE;
    list.clear();
    testsupport::LogCapture empty(2);
    t.manager.getBootstrapperPackagesToInstall(list, &t.repository);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(has(empty, "Following bootstrapper packages will be installed: (empty)\n")) << empty.text();
}

TEST(PackageLists, NeedAlsoInstallNamesTheOwnersOfUnselectedBuildPackagesInThePlan)
{
    Lists t;
    Package* shared = t.add("shared 1.0-1");
    Package* lib = t.add("lib 1.0-1");
    Package* fromRepository = t.add("repo-lib 1.0-1", Package::TYPE_UPDATE);
    Package* keyed = t.add("keyed 1.0-1");
    t.root("zeta", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL, {shared});
    // Of these three, lib alone makes libs an additional component: shared also belongs to the
    // selected zeta, and repo-lib is an update record, not a build package.
    t.root("libs", ZuComponent::MODE_INSTALL, CS::REQ_LEAVE, {shared, lib, fromRepository});
    ZuComponent* alpha = t.root("alpha", ZuComponent::MODE_INSTALL, CS::REQ_LEAVE);
    alpha->keypackages = {keys({"keyed"})};

    testsupport::LogCapture log(2);
    // keyed leads to alpha through its key packages, lib leads to libs through its build packages.
    // The names are not in root order, as libs was placed before alpha.
    EXPECT_EQ(t.manager.needAlsoInstall({shared, fromRepository, keyed, lib}),
              (std::vector<std::string>{"alpha", "libs"}));
    EXPECT_EQ(log.text(), "The following packages from not selected components will be installed because they are "
                          "required by other components' packages you selected for installation:  'keyed' 'lib'\n");

    testsupport::LogCapture none(2);
    // A plan covered by the selection gives no names, but the sentence is still logged, with
    // nothing after the colon.
    EXPECT_TRUE(t.manager.needAlsoInstall({shared}).empty());
    EXPECT_EQ(none.text(), "The following packages from not selected components will be installed because they are "
                           "required by other components' packages you selected for installation: \n");
}

TEST(PackageLists, NeedAlsoRemoveNamesTheOwnersOfRemovedKeyPackages)
{
    Lists t;
    t.add("ka 1.0-1", Package::TYPE_SYSTEM);
    t.add("kb 1.0-1", Package::TYPE_SYSTEM);
    t.add("kc 1.0-1", Package::TYPE_SYSTEM);
    ZuComponent* a = t.root("a", ZuComponent::MODE_UP2DATE, CS::REQ_LEAVE);
    a->keypackages = {keys({"ka"})};
    ZuComponent* b = t.root("b", ZuComponent::MODE_UP2DATE, CS::REQ_LEAVE);
    b->keypackages = {keys({"kb"})};
    b->deny_implicit_removal = true;
    ZuComponent* c = t.root("c", ZuComponent::MODE_UP2DATE, CS::REQ_REMOVE);
    c->keypackages = {keys({"kc"})};
    // The plan mixes three removers with an ordinary package. ka 2.0-1 is an upgrade and does not
    // remove its owner; a is affected only because of the remover for ka at the end.
    const std::vector<const Package*> plan = {t.repository.addRemoverFor("kb"), t.add("ka 2.0-1"),
                                              t.repository.addRemoverFor("kc"), t.repository.addRemoverFor("ka")};

    bool denied = false;
    testsupport::LogCapture log(2);
    // b refuses implicit removal, so with a place to report it the call sets denied and answers
    // with b alone, leaving out a. c is not named, as its removal was already requested.
    EXPECT_EQ(t.manager.needAlsoRemove(plan, &t.repository, &denied), std::vector<ZuComponent*>{b});
    EXPECT_TRUE(denied);
    EXPECT_TRUE(has(log, "\nThe following components should be removed due to packages dependencies: b description "
                         "(b)\n"))
        << log.text();

    // Without the flag pointer the refusal is ignored and both components are returned. They come
    // in root order, although the plan has the remover for kb before the one for ka.
    EXPECT_EQ(t.manager.needAlsoRemove(plan, &t.repository, nullptr), (std::vector<ZuComponent*>{a, b}));
    b->deny_implicit_removal = false;
    // denied is still true from the first call, so finding it false afterwards shows that the call
    // resets the flag and does not merely leave it alone.
    EXPECT_EQ(t.manager.needAlsoRemove(plan, &t.repository, &denied), (std::vector<ZuComponent*>{a, b}));
    EXPECT_FALSE(denied);
    testsupport::LogCapture none(2);
    EXPECT_TRUE(t.manager.needAlsoRemove({}, &t.repository, &denied).empty());
    EXPECT_TRUE(has(none, "The following components should be removed due to packages dependencies: \n"))
        << none.text();
}

/// Two loaded builds of the fixture catalog, the product's and an add-on's,
/// with the sources the build loader gives them: the product build's only.
struct Builds {
    // Both builds need their descriptions before a source can be made from them, so
    // setBuildInfFile comes before addBuildSources and before any walk. The add-on's source is not
    // added here; it has to appear through a walk.
    Builds() : fetcher(catalog, download.path()), sources(repository)
    {
        product->setBuildInfFile(description("quarn/R1/debian-12-x86_64.inf3"));
        addon->setBuildInfFile(description("addons/extra/debian-12-x86_64.inf3"));
        base = tree.component("base", ZuComponent::MODE_UP2DATE, CS::REQ_LEAVE, product);
        addon1 = tree.component("addon1", ZuComponent::MODE_INSTALL, CS::REQ_LEAVE, addon);
        tree.manager.rootNodes = {tree.node(base), tree.node(addon1)};
        sources.addBuildSources(fetcher, product);
    }
    static std::shared_ptr<BuildInfFile> description(const std::string& path)
    {
        // The full path locates the file on disk, the second argument keeps the path relative to
        // the catalog.
        return std::make_shared<BuildInfFile>(catalog + path, path);
    }
    /// One walk; the sources' release ids afterwards.
    std::string pass(PackageConfigurator* configurator)
    {
        // Each walk gets a new processor, so nothing is carried over in it. What lasts from one
        // pass to the next is the state of sources and the selections in the tree.
        RepositoryProcessor processor(&fetcher, &sources, configurator);
        tree.manager.accept(processor);
        return active();
    }
    std::string active() const
    {
        // Joins the names with single spaces in the order of getSources, so two sources read "R1
        // extra_1" and none gives an empty string. Sources of other types are skipped by the cast.
        std::string ids;
        for (const auto& source : sources.getSources()) {
            if (const auto* own = dynamic_cast<const SourceDistQuarn*>(source.get())) {
                ids += (ids.empty() ? "" : " ") + own->getName();
            }
        }
        return ids;
    }

    // The slash at the end is needed, since description appends relative paths directly.
    static inline const std::string catalog = std::string(MORVANE_TEST_DIR) + "/components/data/cat1/";
    // Keep download ahead of fetcher and repository ahead of sources: the constructor passes the
    // earlier one of each pair to the later one, and fields are initialised in the order written
    // here.
    testsupport::TempDir download;
    FileFetcher fetcher;
    Repository repository;
    SourceManager sources;
    comptest::TreeBuilder tree;
    std::shared_ptr<Build> product = comptest::makeBuild();
    std::shared_ptr<Build> addon = comptest::makeBuild("quarn");
    ZuComponent* base;
    ZuComponent* addon1;
    FakeConfigurator configurator;
};

TEST(RepositoryProcessor, BuildSourcesFollowTheSelectionWithOneReconfigurationPerPass)
{
    Builds t;
    {
        testsupport::LogCapture log(3);
        // base is installed and stays, which keeps R1 in use. addon1 is neither installed nor
        // requested, so its build adds no source. Nothing changes, hence no reconfiguration.
        EXPECT_EQ(t.pass(&t.configurator), "R1");
        EXPECT_EQ(log.text(), "DEBUG: Determining components that need to be obtained from addons repositories...\n");
        EXPECT_EQ(t.configurator.configureCount, 0);
    }
    t.addon1->selection = CS::REQ_INSTALL;
    {
        testsupport::LogCapture log(3);
        EXPECT_EQ(t.pass(&t.configurator), "R1 extra_1");
        EXPECT_TRUE(has(log, "DEBUG: activating repositories from build for ")) << log.text();
        EXPECT_TRUE(has(log, "Info: dynamic components selection was changed, reconfiguring sources.\n"));
        EXPECT_EQ(t.configurator.configureCount, 1);
    }
    // A second pass over the same selection finds the sources as they should be, so the count
    // stays at 1.
    EXPECT_EQ(t.pass(&t.configurator), "R1 extra_1");
    EXPECT_EQ(t.configurator.configureCount, 1);

    // Both builds lose their components at once: one reconfiguration.
    t.addon1->selection = CS::REQ_LEAVE;
    // Both sources disappear in one walk, yet the count goes only from 1 to 2: the configurator is
    // called once for the pass, not once per build.
    t.base->selection = CS::REQ_REMOVE;
    {
        testsupport::LogCapture log(3);
        EXPECT_EQ(t.pass(&t.configurator), "");
        EXPECT_TRUE(has(log, "DEBUG: deactivating repositories from build for ")) << log.text();
        EXPECT_EQ(t.configurator.configureCount, 2);
    }

    // Without a configurator the sources still follow.
    t.base->selection = CS::REQ_LEAVE;
    testsupport::LogCapture log(2);
    EXPECT_EQ(t.pass(nullptr), "R1");
    EXPECT_FALSE(has(log, "reconfiguring")) << log.text();
}

TEST(RepositoryProcessor, ComponentsThatCannotBeInstalledDropTheirBuildsSources)
{
    Builds t;
    // A radio-group member alone keeps its build needed.
    t.addon1->selection = CS::REQ_INSTALL;
    // addon1 is now reachable only as a member of a radio group, so extra_1 appears only if the
    // walk takes such members into account.
    t.tree.manager.rootNodes = {t.tree.node(t.base), t.tree.radio("addons", {t.addon1})};
    EXPECT_EQ(t.pass(&t.configurator), "R1 extra_1");

    // A build holding only components in error loses its sources.
    t.addon1->selection = CS::REQ_LEAVE;
    t.addon1->setInstallMode(ZuComponent::MODE_ERROR);
    // base has no removal request and kept R1 active until now. The error mode alone is enough to
    // make its build unneeded.
    t.base->setInstallMode(ZuComponent::MODE_ERROR);
    EXPECT_EQ(t.pass(&t.configurator), "");
    // One reconfiguration for the first pass, which added extra_1, and one for the second, which
    // removed both sources.
    EXPECT_EQ(t.configurator.configureCount, 2);
}

TEST(RepositoryProcessor, ASourceManagerFailureLeavesTheConfigurationAlone)
{
    Builds t;
    // A build whose description was never read cannot give sources.
    ZuComponent* unloaded = t.tree.component("unloaded", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL,
                                             comptest::makeBuild("other"));
    t.addon1->selection = CS::REQ_INSTALL;
    // The failing component stands last, so addon1 is handled before the error is thrown.
    t.tree.manager.rootNodes.push_back(t.tree.node(unloaded));
    EXPECT_NE(testsupport::errorOf([&t] { t.pass(&t.configurator); }), "");
    // Reads the sources directly, since another pass would throw again. The source activated
    // before the failure stays in place, but the error leaves the walk before the configurator is
    // called, so sources and system configuration may differ after a failed pass.
    EXPECT_EQ(t.active(), "R1 extra_1");
    EXPECT_EQ(t.configurator.configureCount, 0);
}

}  // namespace
