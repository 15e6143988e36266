// The installation sequence of the engine, with a test installer whose
// package slots write markers, real shell actions and a recording stand-in
// for the extension steps.

#include "install/Installer.h"

#include "common/ProgressSegment.h"
#include "install/Bootstrapper.h"
#include "install/EngineFixture.h"
#include "install/ExtensionSteps.h"
#include "install/RecordingConfigurator.h"
#include "install/TestInstaller.h"
#include "install/SystemSpecificConfigurator.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/RepositoryFixture.h"
#include "packages/StringPool.h"
#include "report/ProductsProgress.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using enginetest::component;
using enginetest::markerAction;
using enginetest::markers;
using enginetest::ProductSpec;
using enginetest::mark;
using enginetest::PackagesFailed;
using enginetest::TestInstaller;
using enginetest::Tree;

namespace {

/// Registers itself as the extension steps while it lives and writes markers.
class RecordingExtensionSteps : public ExtensionSteps {
public:
    // Registration lasts as long as the object: the destructor registers null again. A test must
    // therefore keep the object alive across install(), and a test that declares none runs without
    // registered steps.
    RecordingExtensionSteps() { setRegistered(this); }
    ~RecordingExtensionSteps() override { setRegistered(nullptr); }
    void removeExtensionPackages(Repository&, const cpkgs_t&) override { mark("ext-remove"); }
    void installExtensionPackages(const cpkgs_t&) override { mark("ext-install"); }
};

/// A "prep" action that notes where the shared progress record stands while it runs.
class ProgressProbe : public Bootstrapper::Action {
public:
    ProgressProbe() { sequence = "prep"; }
    bool run() const override
    {
        // run() is const, so the noted values go into mutable fields. The segment is opened here
        // because its record() gives access to the shared record at the moment the action runs.
        ProgressSegment segment;
        stage = segment.record().stage;
        step = segment.record().step_id;
        return true;
    }
    // A clone notes into its own copies of the fields. The tests read Sequence::probe, so the
    // object that runs has to be that one and not a clone of it.
    std::unique_ptr<Action> clone() const override { return std::make_unique<ProgressProbe>(*this); }
    void replaceVariable(const std::string&, const std::string&) override {}

    // Zero and the empty string mean that run() was not reached; the order test expects 4 and
    // "install_start" and so also proves that the probe ran.
    mutable unsigned stage = 0;
    mutable std::string step;
};

/// Product quarn with its base component selected for installation; the
/// build's actions write "prep", "post" and "pkgs-rollback" (and fail the
/// "prep" stage when asked).
struct Sequence {
    // prepAfter goes into the "prep" marker action. With "exit 1" the marker is still written and
    // the action then fails, so a failing stage can be told from one that was not started.
    explicit Sequence(const std::string& prepAfter = "")
        : tree({ProductSpec{"quarn", component("quarn", "base"),
                            markerAction("sequence=\"prep\"", "prep", prepAfter) +
                                markerAction("sequence=\"post\"", "post") +
                                markerAction("sequence=\"pkgs\" stage=\"rollback\"", "pkgs-rollback") +
                                markerAction("sequence=\"pkgs\"", "pkgs-execute")}})
    {
        tree.load();
        tree.find("quarn", "base").select();
        // The component keeps a plain pointer to the member, so a Sequence must stay where it was
        // built: a copy or a move would leave the pointer aimed at the old object.
        tree.find("quarn", "base").bootstrapperActions.push_back(&probe);
        installer = std::make_unique<TestInstaller>(tree.repository, tree.manager, &dummy);
        // at(0) throws on an empty repository, so a fixture that loaded no package ends here and
        // not in a misleading marker comparison.
        Package* planned = tree.repository.getPackages().at(0);
        // The package is given in both lists. A later plan() call in a test replaces this plan.
        installer->plan({planned}, {planned});
    }

    Tree tree;
    ProgressProbe probe;
    DummyConfigurator dummy;
    // Declared last and so destroyed first, while the tree's repository and manager and the
    // configurator it was built on still exist.
    std::unique_ptr<TestInstaller> installer;
};

TEST(InstallationSequence, StepsComeInTheirFixedOrder)
{
    Sequence run;
    RecordingExtensionSteps extensions;
    testsupport::LogCapture log(1);
    run.installer->install();
    // Neither "pkgs-execute" nor "pkgs-rollback" may show up, although the build has actions for
    // both: a run that succeeds leaves the pkgs actions alone.
    EXPECT_EQ(markers(), "download ext-remove bootstrapper prep packages post ext-install");
    EXPECT_EQ(run.probe.stage, 4u);
    EXPECT_EQ(run.probe.step, "install_start");
    EXPECT_NE(log.text().find("Installing packages\n"), std::string::npos);
    EXPECT_NE(log.text().find("Install command successfully completed\n"), std::string::npos);
}

TEST(InstallationSequence, APlanThatOnlyRemovesIsAnnouncedAsARemoval)
{
    Sequence run;
    // The remover carries the name of the package planned by Sequence. Planning it by itself drops
    // the installation, which is why the log must lack the other heading.
    Package* remover = run.tree.repository.addRemoverFor(run.tree.repository.getPackages().at(0)->getName());
    run.installer->plan({remover});
    testsupport::LogCapture log(0);
    run.installer->install();
    EXPECT_NE(log.text().find("Removing packages\n"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("Installing packages"), std::string::npos) << log.text();
}

TEST(InstallationSequence, FailingPackagesRunThePkgsRollbackOnceAndPassTheirError)
{
    Sequence run;
    RecordingExtensionSteps extensions;
    run.installer->failPackages = true;
    try {
        run.installer->install();
        ADD_FAILURE() << "no error";
    } catch (const PackagesFailed& e) {
        EXPECT_EQ(e.text(), "packages failed\n");
        testsupport::expectAttributes(e, 6, 1, 3, 3);
    }
    // The rollback marker stands once and directly after "packages"; "post" and "ext-install" are
    // missing because the sequence stops at the error.
    EXPECT_EQ(markers(), "download ext-remove bootstrapper prep packages pkgs-rollback");
}

TEST(InstallationSequence, FailingPrepActionsStopBeforeThePackages)
{
    Sequence run("exit 1");
    RecordingExtensionSteps extensions;
    error e = testsupport::caughtError([&] { run.installer->install(); });
    EXPECT_EQ(e.text(),
              "An error occurred during performing of installation PREP actions (see log for details). Installation "
              "was rolled back.\n");
    testsupport::expectAttributes(e, 4, 0, 2, 2);
    // The list ends at "prep" without "pkgs-rollback": the rollback actions belong to the packages
    // stage, which was not entered.
    EXPECT_EQ(markers(), "download ext-remove bootstrapper prep");
}

TEST(InstallationSequence, ExtensionPackagesNeedRegisteredExtensionSteps)
{
    // No RecordingExtensionSteps is declared in this test, so none is registered while install()
    // runs.
    Sequence run;
    auto extension = std::make_unique<ExtCatalogPackage>("ext-foo", "1.0");
    extension->setType(Package::TYPE_EXTCATALOG);
    // keepForever() takes over the package and hands back the plain pointer that the plan needs.
    run.installer->plan({Repository::keepForever(std::move(extension))});
    const std::string raised = testsupport::errorOf([&] { run.installer->install(); });
    EXPECT_NE(raised.find("cannot install or remove extensions"), std::string::npos) << raised;
    // Not even "download" was written, so the missing steps are noticed before anything is
    // started.
    EXPECT_EQ(markers(), "");

    // A plan without extension packages passes the extension steps.
    run.installer->plan({run.tree.repository.getPackages().at(0)});
    run.installer->install();
    // Besides the two extension markers "bootstrapper" is absent too: this plan was made without
    // the second list that Sequence passes.
    EXPECT_EQ(markers(), "download prep packages post");
}

TEST(InstallationSequence, ADowngradeIsRefusedUnlessThePackageManagerJudgesVersions)
{
    Repository repository;
    repofixture::addCache(repository, repofixture::record("A", "2.0"), Package::TYPE_SYSTEM);
    // 1.0 is offered as an update while 2.0 is on the system, which makes the plan below a
    // downgrade.
    repofixture::addCache(repository, repofixture::record("A", "1.0"), Package::TYPE_UPDATE);
    Package* older = repofixture::byText(repository, "A-1.0.x86_64");
    ComponentManager manager;

    DummyConfigurator dummy;
    TestInstaller installer(repository, manager, &dummy);
    installer.plan({older});
    // checkPackageSet() is called directly, so the refusal is tested apart from the rest of the
    // sequence.
    error e = testsupport::caughtError([&] { installer.checkPackageSet(); });
    EXPECT_EQ(e.text(), "You have a newer version of the A package installed on your system.\n"
                        "The installation will not continue.\n");
    testsupport::expectAttributes(e, 5, 1, 1, 2);

    enginetest::RecordingConfigurator apt;
    // Repository and plan are the same as above. With this flag set the configurator takes the
    // judgement of versions over, and the same downgrade passes.
    apt.versionsJudged = true;
    TestInstaller judged(repository, manager, &apt);
    judged.plan({older});
    EXPECT_NO_THROW(judged.checkPackageSet());
}

TEST(InstallationSequence, TheRepositoryFollowsAnInstalledGroup)
{
    Repository repository;
    repofixture::addCache(repository,
                          repofixture::record("A", "1.0", "x86_64", {"P:A = 1.0"}) +
                              repofixture::record("B", "1.0", "x86_64", {"P:B = 1.0"}),
                          Package::TYPE_SYSTEM);
    // A-2.0 takes the place of A-1.0 and removes B through its "O:B" entry, so one of the three
    // packages is left.
    repofixture::addCache(repository, repofixture::record("A", "2.0", "x86_64", {"P:A = 2.0", "O:B"}), Package::TYPE_UPDATE);
    ComponentManager manager;
    TestInstaller installer(repository, manager, nullptr);
    installer.updateSystemRepository({repofixture::byText(repository, "A-2.0.x86_64")});
    std::vector<std::string> left;
    for (const Package* p : repository.getPackages()) {
        std::ostringstream os;
        // Printing the type as its character lets one string check two things: which package is
        // left, and that the one added as an update now has the type "s".
        os << *p << " " << static_cast<char>(p->getType());
        left.push_back(os.str());
    }
    EXPECT_EQ(left, std::vector<std::string>{"A-2.0.x86_64 s"});
}

TEST(InstallationSequence, OnlyOneInstallerLivesAtATime)
{
    Repository repository;
    ComponentManager manager;
    EXPECT_EQ(ProductsProgress::instance(), nullptr);
    {
        TestInstaller installer(repository, manager, nullptr);
        EXPECT_NE(ProductsProgress::instance(), nullptr);
        // Creating the second installer raises nothing by itself; the error comes from asking for
        // the instance while two exist.
        TestInstaller second(repository, manager, nullptr);
        const std::string raised = testsupport::errorOf([] { ProductsProgress::instance(); });
        EXPECT_NE(raised.find("ProductsProgress, line 31."), std::string::npos) << raised;
    }
    // The inner block has ended both installers, and the instance is null again as it was before
    // the first.
    EXPECT_EQ(ProductsProgress::instance(), nullptr);
}

}  // namespace
