// The configurator's order of steps: configured once, questions refused
// before, end steps doing nothing before, and the commit flag.

#include "install/SystemSpecificConfigurator.h"

#include "install/RecordingConfigurator.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using enginetest::RecordingConfigurator;
using testsupport::errorOf;

namespace {

TEST(SystemConfigurator, BeforeConfigurationQuestionsAreRefusedAndEndStepsDoNothing)
{
    RecordingConfigurator configurator;
    const std::string check = errorOf([&] { configurator.checkConfiguration(); });
    // Just the number and its blank are compared here, because the rest of this text includes a
    // source position, which the next check looks for on its own.
    EXPECT_EQ(check.substr(0, 5), "3113 ");
    EXPECT_NE(check.find("SystemSpecificConfigurator, line 46."), std::string::npos) << check;
    // This refusal has no source position, so its whole text can be compared.
    EXPECT_EQ(errorOf([&] { configurator.getAvailablePackage("foo"); }),
              "3113 Internal error: improper sequence of called functions.\n");
    configurator.removeTemporaryFiles();
    configurator.finish();
    // An empty list shows that neither the two refused questions nor the two end steps reached a
    // recorded hook.
    EXPECT_TRUE(configurator.calls->empty());
}

TEST(SystemConfigurator, IsConfiguredOnceAndChecksOnce)
{
    RecordingConfigurator configurator;
    configurator.configureSystem();
    const std::string second = errorOf([&] { configurator.configureSystem(); });
    EXPECT_NE(second.find("SystemSpecificConfigurator, line 32."), std::string::npos) << second;

    EXPECT_EQ(configurator.checkConfiguration(), "check");
    // The text changes between two checks, yet the second still answers "check": the first result
    // is kept, and the call list below holds a single doCheckConfiguration.
    configurator.checkText = "the system changed";
    EXPECT_EQ(configurator.checkConfiguration(), "check");
    EXPECT_EQ(configurator.getAvailablePackage("foo"), nullptr);
    // configureSystem() was called twice but is recorded once, so the second call is refused
    // before it reaches the hook.
    EXPECT_EQ(*configurator.calls,
              (RecordingConfigurator::calls_t{"doConfigureSystem", "doCheckConfiguration", "doGetAvailablePackage foo"}));
}

TEST(SystemConfigurator, AFailedConfigurationStaysUnconfigured)
{
    RecordingConfigurator configurator;
    configurator.failConfigure = true;
    EXPECT_EQ(errorOf([&] { configurator.configureSystem(); }), "4112 configure failed\n");
    EXPECT_FALSE(configurator.isConfigured());
    // A failed configuration counts as none: finish() adds no doFinish entry to the single
    // recorded call.
    configurator.finish();
    EXPECT_EQ(*configurator.calls, RecordingConfigurator::calls_t{"doConfigureSystem"});
}

TEST(SystemConfigurator, RollbackAfterCommitFinishesWithoutCommit)
{
    testsupport::LogCapture log(3);
    RecordingConfigurator configurator;
    configurator.configureSystem();
    configurator.setCommitChanges();
    configurator.finish();
    configurator.rollback();
    // The commit flag is still set when rollback() is called, but the second doFinish is told to
    // roll back, so rollback() overrides the flag.
    EXPECT_EQ(*configurator.calls,
              (RecordingConfigurator::calls_t{"doConfigureSystem", "doFinish commit", "doFinish rollback"}));
    EXPECT_NE(log.text().find("SystemSpecificConfigurator: set commitChanges flag = true\n"), std::string::npos);
    EXPECT_NE(log.text().find("SystemSpecificConfigurator: rollback\n"), std::string::npos);
}

TEST(SystemConfigurator, DummyConfiguratorSucceedsAndOffersNothing)
{
    DummyConfigurator dummy;
    dummy.configureSystem();
    dummy.configureSources();
    dummy.prepareAvailablePackagesList({"a", "b"});
    EXPECT_EQ(dummy.checkConfiguration(), "");
    EXPECT_EQ(dummy.getAvailablePackage("a"), nullptr);
    EXPECT_EQ(dummy.createInstaller(nullptr), nullptr);
    // These steps have no result to compare; an exception from one of them would fail the test.
    dummy.removeTemporaryFiles();
    dummy.setCommitChanges();
    dummy.finish();
}

}  // namespace
