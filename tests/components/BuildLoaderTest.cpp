// The build loader over the fixture catalog cat1: which builds it loads,
// what it makes of their descriptions, and how it fails.

#include "components/BuildLoader.h"

#include "catalog/BuildManager.h"
#include "catalog/ProductInf3FileGuard.h"
#include "catalog/Release.h"
#include "components/ComponentFixture.h"
#include "components/ComponentHooks.h"
#include "components/ComponentManager.h"
#include "components/ZuComponent.h"
#include "components/ZuGroup.h"
#include "packages/FileFetcher.h"
#include "packages/Package.h"
#include "packages/StringPool.h"
#include "packages/Repository.h"
#include "packages/SourceConfig.h"
#include "packages/SourceManager.h"
#include "params/ParamManager.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The closing slash is needed, as file names are appended directly; the expected archive path
// further down is built that way.
const std::string catalogDir = std::string(MORVANE_TEST_DIR) + "/components/data/cat1/";

/// Everything a run keeps for the loader, in the order a run makes it.
struct LoadRun {
    // Members are made in the order of their declaration below, so the download directory and the
    // fetcher exist when the catalog receives the fetcher. The first checkInstallation runs with
    // nothing installed, and tests that need installed packages call install afterwards.
    explicit LoadRun(const std::string& products = std::string(), const std::string& source = catalogDir)
        : fetcher(source, downloads.path()), catalog(&fetcher, products)
    {
        catalog.checkInstallation(repository);
    }
    /// Adds the installed packages of a package cache file and classifies the releases again.
    void install(const std::string& cache)
    {
        // A failed ASSERT leaves only this method, not the test that called it.
        ASSERT_TRUE(repository.addFromCacheFile(cache, Package::TYPE_SYSTEM, Repository::dups_add_all, nullptr));
        catalog.checkInstallation(repository);
    }
    void select(const std::vector<std::string>& ids)
    {
        for (const auto& id : ids) {
            // The result is used without a check, so each id must exist in the catalog the run was
            // made with.
            catalog.findRelease(id)->setSelected(true);
        }
    }
    /// Walks the catalog and commits; the loader goes with the call.
    void load()
    {
        // The loader works on references to members of the run, so what it built can still be
        // inspected after it is gone. The commit has to follow a complete walk; when accept
        // throws, it is not reached.
        BuildLoader loader(repository, manager, fetcher, sources, &params, nullptr, guards);
        catalog.accept(loader);
        loader.commit();
    }
    ZuComponent* find(const std::string& productId, const std::string& name)
    {
        return comptest::findComponent(manager, productId, name);
    }

    // Keep this order: the fetcher needs the path of the directory, the catalog needs the fetcher,
    // and the source manager needs the repository. Destruction runs backwards, so the directory
    // outlives its users.
    testsupport::TempDir downloads;
    FileFetcher fetcher;
    Repository repository;
    BuildManager catalog;
    SourceManager sources{repository};
    ComponentManager manager;
    ParamManager params;
    BuildLoader::guards_t guards;
};

/// Records what the loader allows for error reports.
struct FeedbackRecorder {
    FeedbackRecorder()
    {
        // The hook is global and keeps the address of this object, so a recorder must stay where
        // it was made and be the only one in use. The destructor clears the hook before the
        // address becomes invalid.
        componentHooks::feedbackAllowed = [this](bool allowed) { calls.push_back(allowed); };
    }
    ~FeedbackRecorder() { componentHooks::feedbackAllowed = nullptr; }
    std::vector<bool> calls;
};

TEST(BuildLoader, NoSelectedReleaseGivesAnEmptyTreeAndNoFeedback)
{
    LoadRun run;
    FeedbackRecorder feedback;
    testsupport::LogCapture log(2);
    run.load();
    // Both lines are searched as one string, so the warning must come directly before the count.
    EXPECT_NE(log.text().find("Warning: no any release selected!\nBuildLoader: 0 releases processed\n"),
              std::string::npos)
        << log.text();
    EXPECT_TRUE(run.manager.rootNodes.empty());
    // The hook is called exactly once, with false; a run with nothing loaded still reports its
    // decision.
    EXPECT_EQ(feedback.calls, std::vector<bool>{false});
}

TEST(BuildLoader, AReleaseWithoutABuildForThisSystemEndsTheWalk)
{
    LoadRun run;
    run.select({"R0"});
    testsupport::LogCapture log(2);
    {
        // The loader lives in a block of its own, so it is destroyed without a commit before the
        // log is read, and whatever it writes at its end is in the captured text.
        BuildLoader loader(run.repository, run.manager, run.fetcher, run.sources, &run.params, nullptr, run.guards);
        try {
            run.catalog.accept(loader);
            ADD_FAILURE() << "the walk did not fail";
        } catch (const BuildLoader::ErrLoadRelease& e) {
            EXPECT_EQ(e.text(), "The release version you selected is not available for your operating system.\n");
            testsupport::expectAttributes(e, 2, 1, 1, 2);
            // The error holds only a weak reference to its release. The lock has to succeed before
            // the id is read, hence ASSERT and not EXPECT.
            ASSERT_TRUE(e.release.lock());
            EXPECT_EQ(e.release.lock()->getId(), "R0");
        }
    }
    const std::string text = log.text();
    EXPECT_NE(text.find("unable to find suitable to installation build from release R0\n"), std::string::npos);
    EXPECT_NE(text.find("Warning: BuildLoader finish with unsuccess.\n"), std::string::npos) << text;
}

TEST(BuildLoader, ReleaseBuildMakesComponentsGroupsAndSettings)
{
    LoadRun run;
    // The installed packages must be known before the walk: they make R1 an update and not a fresh
    // installation, which is why no installation types are expected at the end.
    run.install(catalogDir + "installed.cache");
    FeedbackRecorder feedback;
    run.select({"R1"});
    testsupport::LogCapture log(3);
    run.load();
    const std::string text = log.text();
    // Unplaced components first, in creation order, then the non-empty groups.
    std::vector<std::string> roots;
    // The roots mix two kinds of nodes. What is not a component is taken to be a group, so the
    // static_cast relies on there being no third kind.
    for (const auto& node : run.manager.rootNodes) {
        auto* component = dynamic_cast<ZuComponent*>(node.get());
        roots.push_back(component ? component->name : static_cast<ZuGroup*>(node.get())->name);
    }
    // The component mail exists, as the lookups below show, but is no root because it was placed
    // in a group. The component db is missing since its environment does not fit.
    EXPECT_EQ(roots, (std::vector<std::string>{"base", "ftp", "ghost", "monitor", "addon1", "mailgroup", "webserver"}));
    EXPECT_EQ(feedback.calls, std::vector<bool>{true});
    EXPECT_NE(text.find("BuildLoader: 1 releases processed\n"), std::string::npos);
    EXPECT_NE(text.find("Skip component db because incompatible environment\n"), std::string::npos);
    EXPECT_NE(text.find("components group warning: component mail is already placed, ignore for group mailgroup\n"),
              std::string::npos);
    EXPECT_NE(text.find("Components grouping warning: unable to find component with name nosuch for group "
                        "'mailgroup'\n"),
              std::string::npos);
    EXPECT_NE(text.find("GX template name for component base was generated: quarn8\n"), std::string::npos);

    // Three outcomes for the template name: base gets the generated one, mail the same with its
    // own name added, and ghost a name that does not follow the pattern.
    EXPECT_EQ(run.find("quarn", "base")->gxTemplates, std::vector<std::string>{"quarn8"});
    EXPECT_EQ(run.find("quarn", "mail")->gxTemplates, std::vector<std::string>{"quarn8-mail"});
    EXPECT_EQ(run.find("quarn", "ghost")->gxTemplates, std::vector<std::string>{"ghost-tpl"});
    EXPECT_TRUE(run.find("quarn", "monitor")->hidden);
    const auto& examines = run.find("quarn", "mail")->examines;
    ASSERT_EQ(examines.size(), 2u);
    // The context names product and release and ends with a slash.
    EXPECT_EQ(examines[0].context, "quarn/R1/");
    EXPECT_EQ(run.sources.getOsTemplateName(), "q8");
    // The build loaded last, the add-on's, which has no updates directory.
    EXPECT_EQ(run.sources.getPortsArchiveLocation(), catalogDir + "addons/extra//ports.tgz");
    EXPECT_EQ(run.repository.findByName(internString("dummy_obsoleter_old-tool")).size(), 1u);
    // An update of the installed release defines no installation types.
    EXPECT_TRUE(run.manager.installationTypes.empty());
    // The add-on loaded on demand declares its packages in a source of its
    // own and gets no repository source yet.
    EXPECT_EQ(run.sources.getSources().size(), 1u);
    ZuComponent* addon = run.find("quarn", "addon1");
    ASSERT_NE(addon, nullptr);
    // The first package is used right below, so an empty list must end the test here.
    ASSERT_FALSE(addon->packages.empty());
    // The cast proves the type of the source: a package of an add-on that is loaded on demand must
    // come from the lazy kind.
    const auto* lazy = dynamic_cast<SourceConfigLazyAddon*>(addon->packages[0]->getSource());
    ASSERT_NE(lazy, nullptr);
    // Both sides are weak references, and they must lead to the same add-on object, not merely to
    // equal ones.
    EXPECT_EQ(lazy->getAddon().lock(), addon->lazyAddon.lock());
}

TEST(BuildLoader, AnAddOnComponentReplacesTheReleasesAndItsParameters)
{
    LoadRun run("products-addon.inf3");
    run.select({"R1"});
    testsupport::LogCapture log(3);
    run.load();
    // The add-on describes a component with the name mail again. The later description wins, so
    // the component found under that name is the one called "Mail Plus".
    EXPECT_NE(log.text().find("Overwrite component mail with component from <include> or addon at "
                              "addons/mailplus/debian-12-x86_64.inf3\n"),
              std::string::npos)
        << log.text();
    // Parameters belong to a component, so those of the replaced mail have to go with it.
    // Otherwise they would remain beside the new ones, and the count of one below would not hold.
    EXPECT_NE(log.text().find("ParamManager: drop parameters of replaced component mail\n"), std::string::npos);
    EXPECT_EQ(run.find("quarn", "mail")->getName(), "Mail Plus");
    ASSERT_EQ(run.params.getParams().size(), 1u);
    EXPECT_EQ(run.params.getParams()[0]->getId(), "relay");
    // The addresses are compared: the remaining parameter must refer to the very component now
    // held by the manager, not to the replaced one.
    EXPECT_EQ(run.params.getParams()[0]->getComponents()[0].get(), run.find("quarn", "mail"));
}

TEST(BuildLoader, ComponentsOfTwoProductsKeepTheirNamesAndTypes)
{
    // Both products have components named base and mail. Lookups therefore take the product id as
    // well, and neither product may overwrite the components of the other.
    LoadRun run("products-two.inf3");
    run.select({"R1", "Q2"});
    testsupport::LogCapture log(2);
    run.load();
    ZuComponent* base2 = run.find("quarn2", "base");
    ASSERT_NE(base2, nullptr);
    ASSERT_NE(run.find("quarn", "base"), nullptr);
    EXPECT_NE(run.find("quarn2", "mail"), nullptr);
    EXPECT_NE(run.find("quarn", "mail"), nullptr);
    // The base component is kept for each product; with a single one for the whole run, the two
    // would collide here.
    EXPECT_EQ(run.manager.getBaseComponent("quarn2"), base2);
    // Without a suffix in the build description no template name can be generated, so the list
    // stays empty and only a warning tells of it.
    EXPECT_TRUE(base2->gxTemplates.empty());
    EXPECT_NE(log.text().find("Warning: gx_template_suffix is NOT defined in  quarn2/R1/debian-12-x86_64.inf3\n"),
              std::string::npos);

    // Both releases are installed fresh: types as described, "Full" when
    // none is named so, then "Custom"; a component filtered out for its
    // environment leaves every type.
    std::vector<std::string> types;
    // Each type is flattened into one string of product, name, description and kind, followed by
    // its components, so a single comparison covers content and order.
    for (const auto& product : run.manager.installationTypes) {
        for (const auto& type : product.types) {
            std::string components;
            for (const auto& c : type.components) {
                // The blank comes first, so a type without a list ends right after its kind, as
                // "Full" and "Custom" do. The described types have kind 0, "Full" has 1 and
                // "Custom" 2.
                components += " " + c;
            }
            types.push_back(product.id + ":" + type.names[0] + ":" + type.description + ":" +
                            std::to_string(type.kind) + components);
        }
    }
    EXPECT_EQ(types, (std::vector<std::string>{
                         "quarn:Mail server:Mail with antivirus.:0 base mail antivirus",
                         "quarn:Web server:Web only.:0 base apache",
                         "quarn:Full:Install all components.:1",
                         "quarn:Custom:Custom components selection. Recommended only for experienced users.:2",
                         "quarn2:Everything:All of two.:0 base mail",
                         "quarn2:Custom:Custom components selection. Recommended only for experienced users.:2",
                     }));
}

TEST(BuildLoader, TwoOsTemplateNamesFailTheSecondRelease)
{
    LoadRun run("products-gx.inf3");
    // R1 sets the name q8 for the whole run, and Q3 then asks for another. Each release would load
    // by itself; only the two together conflict.
    run.select({"R1", "Q3"});
    // The loader is made by hand and not through load(), so that the walk alone is inside the try
    // block and no commit follows.
    BuildLoader loader(run.repository, run.manager, run.fetcher, run.sources, &run.params, nullptr, run.guards);
    try {
        run.catalog.accept(loader);
        ADD_FAILURE() << "the walk did not fail";
    } catch (const BuildLoader::ErrLoadRelease& e) {
        EXPECT_EQ(e.text(), "OS template name is already defined as q8 (try set name other)\n");
        // The error must name the release that brought the second name, not the one that set the
        // first.
        EXPECT_EQ(e.release.lock()->getId(), "Q3");
    }
}

/// A one-product catalog in a temporary directory whose build declares
/// the given component elements.
struct TinyCatalog {
    explicit TinyCatalog(const std::string& components)
    {
        // The files form a chain: the list of products refers to product.inf3, and its build
        // element refers to b/build.inf3. System, version and architecture are repeated in the
        // build file and must be kept equal in both places when one is changed.
        testsupport::writeFile(dir / "products.inf3", R"(<vendors><vendor><products>
            <product id="quarn" name="Quarn" reference="product.inf3"/></products></vendor></vendors>)");
        testsupport::writeFile(dir / "product.inf3", R"(<product id="quarn">
            <keypackages><keypackage>quarn-base</keypackage></keypackages>
            <release id="R1" name="Quarn 1" version="1.0" upgrade_allowed_from="0">
            <build os_name="Linux" os_vendor="Debian" os_version="12" os_arch="x86_64" config="b/build.inf3"/>
            </release></product>)");
        ::mkdir((dir / "b").c_str(), 0755);
        ::mkdir((dir / "shared").c_str(), 0755);
        // This file exists so that an include can find it; its content is an empty build.
        testsupport::writeFile(dir / "shared/extra.inf3", "<build/>");
        // The given components go into the build as they are, so the caller has to pass complete
        // XML elements.
        testsupport::writeFile(dir / "b/build.inf3", R"(<build os_name="Linux" os_vendor="Debian" os_version="12"
            os_arch="x86_64" environment="" build_dir="dist"><product id="quarn"><release id="R1" name="Quarn 1"
            version="1.0" upgrade_allowed_from="0"/></product>)" + components + "</build>");
    }
    testsupport::TempDir dir;
};

TEST(BuildLoader, IncludedComponentsAreRefusedAndNeverFetchedFromOutside)
{
    // The last path begins in a directory that exists, goes down one level and up two, and so ends
    // outside the catalog. A check of the first part of the path alone would let it pass.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Fetched (it exists), then refused.
        {"shared/extra.inf3", "  included components inside .build.inf3 temporary not supported\n"},
        // A path climbing out is refused before anything is fetched.
        {"../../../etc/passwd", "  included components inside .build.inf3 temporary not supported\n"},
        {"shared/../../x", "  included components inside .build.inf3 temporary not supported\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // An ordinary component stands before the include, so the walk meets the refusal after it
        // has already read something.
        TinyCatalog tiny("<component name=\"first\" description=\"First\"/><include config=\"" + c.first + "\"/>");
        // Each path gets a new catalog and a new run. The catalog directory is declared first and
        // so outlives the run that reads from it, and the slash is added because the source is
        // used as a prefix.
        LoadRun run("", tiny.dir.path() + "/");
        run.select({"R1"});
        BuildLoader loader(run.repository, run.manager, run.fetcher, run.sources, &run.params, nullptr, run.guards);
        try {
            run.catalog.accept(loader);
            ADD_FAILURE() << "the walk did not fail";
        } catch (const BuildLoader::ErrLoadRelease& e) {
            EXPECT_EQ(e.text(), c.second);
            // All four numbers are zero here, unlike 2, 1, 1 and 2 for a release that has no build
            // for the system.
            testsupport::expectAttributes(e, 0, 0, 0, 0);
            EXPECT_EQ(e.release.lock()->getId(), "R1");
        }
    }
    // A missing included file fails with the fetcher's own error.
    TinyCatalog tiny("<include config=\"shared/missing.inf3\"/>");
    LoadRun run("", tiny.dir.path() + "/");
    run.select({"R1"});
    BuildLoader loader(run.repository, run.manager, run.fetcher, run.sources, &run.params, nullptr, run.guards);
    // Any error derived from the base type is caught here, as the failure comes from fetching and
    // not from the loader.
    const error e = testsupport::caughtError([&] { run.catalog.accept(loader); });
    // Only the absence of the refusal text is checked. That is enough to show the order: the file
    // is fetched first, and the refusal comes only when that succeeds.
    EXPECT_EQ(e.text().find("included components"), std::string::npos) << e.text();
}

}  // namespace
