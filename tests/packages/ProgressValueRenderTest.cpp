/*
 * Checks the progress counters and the renderer that turns their changes into log lines. A value
 * notifies its observers when its figures change; the renderer draws the file count, the bytes and
 * the retries of the file whose scope is open. Leaving the scope ends that file, so the order of
 * opening, attaching and updating shapes the lines.
 */
#include "packages/ProgressValueRender.h"

#include "common/error.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using testsupport::LogCapture;

namespace {

typedef ProgressValue<unsigned long> Value;

class Counter : public ProgressValueObserver {
public:
    void update() override { ++calls; }
    int calls = 0;
};

TEST(ProgressValueTest, RangeRuleAndRepeatedNotifications)
{
    Value open;
    for (int i = 0; i < 5; ++i) {
        open.step("file");  // no total: no bound
    }
    EXPECT_EQ(5u, open.current);

    Value bounded;
    bounded.total = 1;
    bounded.step("a");
    // A second step would make 2 of 1. It throws before anything is stored, so count and text stay
    // at the first step.
    EXPECT_THROW(bounded.step("b"), error);
    EXPECT_EQ(1u, bounded.current);
    EXPECT_EQ("a", bounded.text);
    EXPECT_THROW(bounded.set(3, 2), error);

    auto counter = std::make_shared<Counter>();
    Value watched;
    watched.addObserver(counter);
    // Adding the same observer again has no effect: the two real changes below give two calls, not
    // four.
    watched.addObserver(counter);
    watched.set(1, 10);
    watched.set(1, 10);  // the same figures again: nothing to draw
    watched.set(2, 10);
    EXPECT_EQ(2, counter->calls);
    counter.reset();
    watched.set(3, 10);  // a gone observer is passed over
}

TEST(DownloadProgressRendererTest, LinesOfABatchOfFiles)
{
    auto renderer = makeDownloadProgressRenderer();
    auto files = std::make_shared<Value>();
    files->total = 2;
    renderer->attachTotal(files);
    LogCapture log(1);
    {
        DownloadProgressRenderer::FileScope scope(renderer, "a.rpm");
        auto bytes = std::make_shared<Value>();
        auto attempts = std::make_shared<Value>();
        attempts->total = 3;
        renderer->attach(bytes, attempts);
        // Reaching 50% adds no line of its own, because the kind of output stays the same; the
        // figure first shows in the retry line.
        bytes->set(50, 100);
        attempts->text = "timeout. Will retry in 3 second(s)...";
        attempts->notify();
        // Raising the attempt and clearing the text ends the waiting message and brings the
        // percentage back, now with "retry 1 of 3".
        attempts->current = 1;
        attempts->text = "";
        attempts->notify();
        bytes->set(100, 100);
    }
    {
        DownloadProgressRenderer::FileScope scope(renderer, "b.rpm");
        // No byte counter is attached for this file, so the flag alone decides its closing line.
        scope.completed = true;
    }
    // The console cannot be redrawn here: one ordinary line per change of kind.
    const std::vector<std::string> expected = {
        "Downloading file (1 of 2) a.rpm: 0%",
        "Downloading file (1 of 2) a.rpm: timeout. Will retry in 3 second(s)...",
        "Downloading file (1 of 2) a.rpm (retry 1 of 3): 50%",
        "Downloading file (1 of 2) a.rpm (retry 1 of 3): 100% was finished.",
        "Downloading file (2 of 2) b.rpm: completed.",
        "All files were downloaded.",
        "",
    };
    EXPECT_EQ(expected, log.lines());
    // The end of each scope lets go of the attached values, so nothing of one file reaches the
    // next.
    EXPECT_FALSE(renderer->bytes);
    EXPECT_FALSE(renderer->attempts);
}

TEST(DownloadProgressRendererTest, QuietRendererLogsBelowTheConsole)
{
    auto renderer = makeDownloadProgressRenderer();
    auto files = std::make_shared<Value>();
    files->total = 1;
    renderer->attachTotal(files);
    renderer->quiet = true;
    LogCapture log(0);
    {
        DownloadProgressRenderer::FileScope scope(renderer, "products.inf3");
        scope.completed = true;
    }
    // Neither the file's line nor the closing line for the whole batch may appear at level 0.
    EXPECT_EQ("", log.text());
}

}  // namespace
