// The consent to error reports in its marker files under /var/nordavine,
// inside the sandbox.

#include "report/FeedbackConsent.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace testsupport;

namespace {

// A fixed absolute path that each test deletes first, which is why insideSandbox() is asserted
// before any shell command.
const std::string directory = "/var/nordavine";

}  // namespace

// The states are 0 for on, 1 for off and 2 for undecided, which is what a missing directory gives.
TEST(FeedbackConsent, StateFollowsTheMarkerFiles)
{
    ASSERT_TRUE(insideSandbox());
    sh("rm -rf " + directory);
    EXPECT_EQ(feedbackState(), 2);
    EXPECT_TRUE(isFeedbackUndecided());

    setFeedbackEnabled(false);
    EXPECT_EQ(feedbackState(), 1);
    setFeedbackEnabled(true);
    EXPECT_EQ(feedbackState(), 0);
    EXPECT_TRUE(isFeedbackOn());
    EXPECT_EQ(fileMode(directory + "/feedback-enabled"), 0600);
    // Exit code 1 from test -e means the file is gone: enabling also removes the marker the
    // refusal left.
    EXPECT_EQ(sh("test -e " + directory + "/feedback-disabled").exitCode, 1);

    // A refusal wins over a consent.
    writeFile(directory + "/feedback-disabled", "");
    EXPECT_EQ(feedbackState(), 1);
    EXPECT_FALSE(isFeedbackOn());
}

// Two conditions must both hold: feedbackAllowed(true) in this process and a consent on disk. The
// first check relies on nothing having allowed reports earlier in the process.
TEST(FeedbackConsent, ReportsNeedTheBuildsAndTheConsent)
{
    ASSERT_TRUE(insideSandbox());
    sh("rm -rf " + directory);
    // Nothing loaded yet: never, whatever the consent.
    setFeedbackEnabled(true);
    EXPECT_FALSE(isFeedbackEnabled());
    feedbackAllowed(true);
    EXPECT_TRUE(isFeedbackEnabled());
    setFeedbackEnabled(false);
    EXPECT_FALSE(isFeedbackEnabled());

    // Reports are still allowed here, so the undecided state alone is what turns them off.
    sh("rm -rf " + directory);
    EXPECT_FALSE(isFeedbackEnabled());
    setFeedbackDefaultOn();
    EXPECT_TRUE(isFeedbackEnabled());
    feedbackAllowed(false);
    EXPECT_FALSE(isFeedbackEnabled());
}

TEST(FeedbackConsent, ProductAndGroupFiles)
{
    ASSERT_TRUE(insideSandbox());
    sh("rm -rf " + directory);
    EXPECT_EQ(readFeedbackProduct(), "quarn");
    writeFeedbackProduct("dlx-sn");
    EXPECT_EQ(readFile(directory + "/feedback-product"), "dlx-sn");
    EXPECT_EQ(readFeedbackProduct(), "dlx-sn");
    writeFeedbackGroupId("g-17");
    EXPECT_EQ(readFile(directory + "/feedback-group-id"), "g-17");

    const std::string large(10000, 'p');
    struct Case {
        std::string content;
        std::string product;
    };
    // Files keep the content as written and trimming happens on reading: the final newline goes,
    // an inner one stays, and a blank file falls back to "quarn". The 10000 characters must come
    // back uncut.
    for (const Case& c : {Case{"dlx-sn\n", "dlx-sn"}, Case{"", "quarn"}, Case{" \n\t", "quarn"},
                          Case{"two\nlines\n", "two\nlines"}, Case{large, large}}) {
        writeFeedbackProduct(c.content);
        EXPECT_EQ(readFile(directory + "/feedback-product"), c.content);
        EXPECT_EQ(readFeedbackProduct(), c.product) << c.content.substr(0, 20);
    }
}

TEST(FeedbackConsent, DirectoryInTheWayFailsTheWriters)
{
    ASSERT_TRUE(insideSandbox());
    sh("rm -rf " + directory);
    writeFile(directory, "not a directory");
    // rfind() with position 0 tests for a prefix, which leaves the rest of the message open.
    EXPECT_EQ(errorOf([] { setFeedbackEnabled(true); }).rfind("4212 Failed to open the file /var/nordavine/", 0),
              0u)
        << errorOf([] { setFeedbackEnabled(true); });
    EXPECT_EQ(errorOf([] { writeFeedbackProduct("dlx-sn"); }).rfind("4112 Failed to create the directory ", 0), 0u);
    // Readers do not fail like the writers; they answer as if nothing had been stored.
    EXPECT_EQ(readFile(directory), "not a directory");
    EXPECT_EQ(readFeedbackProduct(), "quarn");
    EXPECT_EQ(feedbackState(), 2);
}
