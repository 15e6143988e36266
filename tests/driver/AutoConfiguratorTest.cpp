// The configurator holder of the run modes: what it does with the held
// configurator when it is replaced and when it goes.

#include "driver/AutoConfigurator.h"

#include "install/RecordingConfigurator.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using enginetest::RecordingConfigurator;
using calls_t = RecordingConfigurator::calls_t;

namespace {

/// A configured recording configurator whose calls land in calls.
RecordingConfigurator* configured(const std::shared_ptr<calls_t>& calls)
{
    // The list is shared with the caller, so it can still be read after the holder has destroyed
    // the configurator.
    auto* configurator = new RecordingConfigurator(calls);
    configurator->configureSystem();
    // Drops what configureSystem recorded, leaving only the steps that the holder causes.
    calls->clear();
    return configurator;
}

TEST(AutoConfigurator, CleanupFlagDecidesWhetherTemporaryFilesGo)
{
    for (bool cleanup : {true, false}) {
        auto calls = std::make_shared<calls_t>();
        {
            // The inner scope destroys the holder before the calls are compared.
            driver::auto_configurator holder(cleanup);
            holder.reset(configured(calls));
        }
        const calls_t expected =
            cleanup ? calls_t{"doRemoveTemporaryFiles", "doFinish rollback"} : calls_t{"doFinish rollback"};
        EXPECT_EQ(*calls, expected) << "cleanup " << cleanup;
    }
}

TEST(AutoConfigurator, ResetFinishesTheHeldOneUnlessItIsTheSame)
{
    auto first = std::make_shared<calls_t>();
    driver::auto_configurator holder(true);
    RecordingConfigurator* held = configured(first);
    holder.reset(held);
    // The same pointer again must neither finish nor delete the object, which is still used below.
    holder.reset(held);
    EXPECT_TRUE(first->empty());
    EXPECT_EQ(holder.get(), held);

    held->setCommitChanges();
    first->clear();
    // With setCommitChanges called, the finishing step commits; the other tests, which don't call
    // it, see a rollback.
    holder.reset(nullptr);
    EXPECT_EQ(*first, (calls_t{"doRemoveTemporaryFiles", "doFinish commit"}));
    // An emptied holder gives out a DummyConfigurator, not a null pointer.
    EXPECT_NE(dynamic_cast<driver::auto_configurator::DummyConfigurator*>(holder.get()), nullptr);
}

TEST(AutoConfigurator, ResetPassesErrorsAndKeepsTheHeldOne)
{
    auto calls = std::make_shared<calls_t>();
    driver::auto_configurator holder(true);
    RecordingConfigurator* held = configured(calls);
    holder.reset(held);
    // Makes the removal step fail, so reset throws before the held configurator is given up.
    held->failRemove = true;
    EXPECT_EQ(testsupport::errorOf([&] { holder.reset(nullptr); }), "4112 remove failed\n");
    EXPECT_EQ(holder.get(), held);
    // The holder still owns this configurator and finishes it when the test ends, this time
    // without the failure.
    held->failRemove = false;
}

TEST(AutoConfigurator, DestructionSwallowsErrorsOfBothSteps)
{
    auto calls = std::make_shared<calls_t>();
    // The holder lives inside the checked block, so its destructor runs there too.
    EXPECT_NO_THROW({
        driver::auto_configurator holder(true);
        RecordingConfigurator* held = configured(calls);
        held->failRemove = true;
        held->failFinish = true;
        holder.reset(held);
    });
    // A failed removal does not keep the finishing step from being tried.
    EXPECT_EQ(*calls, (calls_t{"doRemoveTemporaryFiles", "doFinish rollback"}));
}

TEST(AutoConfigurator, AnUnconfiguredConfiguratorIsDroppedWithoutSteps)
{
    auto calls = std::make_shared<calls_t>();
    {
        driver::auto_configurator holder(true);
        // configureSystem was not called here, so there is nothing to remove or roll back, even
        // with cleanup on.
        holder.reset(new RecordingConfigurator(calls));
    }
    EXPECT_TRUE(calls->empty());
}

}  // namespace
