// The main function of every test binary: GoogleTest's, plus a clock on
// each test. A test that runs past its limit (the per-test limit ctest
// knows, stretched by the time scale, less a margin so that this comes
// first) is stopped with what it was waiting for and the processes of its
// sandbox, instead of vanishing in ctest's time-out. With
// MORVANE_TEST_PROFILE naming a file, each test adds one line to it telling
// where its time went (scripts/test-times prints them).
#include "support/TestProfile.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/// The process that runs the tests, as opposed to a child forked from it
/// (a death test's, or one a test makes to run code in), which shares its
/// memory but none of its threads.
const pid_t testProcess = ::getpid();

bool forkedChild()
{
    return ::getpid() != testProcess;
}

/// What a forked child must not destroy, kept reachable for the leak checker.
std::vector<const void*>* leftInChild = new std::vector<const void*>;

/// Fires when a test runs past its limit: prints the report and ends the
/// process, since a test stuck in a wait would otherwise hold the whole run.
class Watchdog : public testing::EmptyTestEventListener {
public:
    Watchdog() : clock(new Clock) { clock->thread = std::thread([this] { clock->watch(); }); }
    ~Watchdog() override
    {
        if (forkedChild()) {
            // A child that leaves through exit() has no thread to stop, and
            // the copy of the clock's state holds the parent's waiting thread.
            leftInChild->push_back(clock.release());
            return;
        }
        {
            std::lock_guard<std::mutex> guard(clock->lock);
            clock->quit = true;
        }
        clock->changed.notify_all();
        clock->thread.join();
    }

    void OnTestStart(const testing::TestInfo& test) override
    {
        std::lock_guard<std::mutex> guard(clock->lock);
        const std::string name = std::string(test.test_suite_name()) + "." + test.name();
        // 97% of ctest's limit, which counts the sandbox's start too.
        clock->limit = std::make_unique<testsupport::Limit>(MORVANE_TEST_TIMEOUT * 0.97, "the test " + name + " to end");
        clock->changed.notify_all();
    }

    void OnTestEnd(const testing::TestInfo&) override
    {
        std::lock_guard<std::mutex> guard(clock->lock);
        clock->limit.reset();
        clock->changed.notify_all();
    }

private:
    struct Clock {
        void watch()
        {
            std::unique_lock<std::mutex> guard(lock);
            while (!quit) {
                if (!limit) {
                    changed.wait(guard);
                } else if (!limit->over()) {
                    changed.wait_for(guard, limit->left());
                } else {
                    const std::lock_guard<std::mutex> working(testsupport::helperWork());
                    report();
                    std::_Exit(1);
                }
            }
        }

        void report() const
        {
            std::string text = "\n[ TOO LONG ] " + limit->waited() + "; it was waiting for:\n";
            for (const std::string& line : testsupport::Waiting::now()) {
                text += "    " + line + "\n";
            }
            text += "  The processes of the sandbox then:\n" + testsupport::profile::processListing();
            std::fputs(text.c_str(), stderr);
            std::fflush(stderr);
            std::fflush(stdout);
        }

        std::mutex lock;
        std::condition_variable changed;
        bool quit = false;
        std::unique_ptr<testsupport::Limit> limit;
        std::thread thread;
    };

    std::unique_ptr<Clock> clock;
};

/// Samples the sandbox's processes while each test runs and appends the
/// test's line to the profile file.
class Profiler : public testing::EmptyTestEventListener {
public:
    explicit Profiler(std::string file) : file(std::move(file)) {}
    ~Profiler() override
    {
        if (forkedChild()) {
            // The sampler's thread lives in the parent only.
            leftInChild->push_back(sampler.release());
        }
    }

    void OnTestStart(const testing::TestInfo&) override { sampler = std::make_unique<testsupport::profile::Sampler>(); }

    void OnTestEnd(const testing::TestInfo& test) override
    {
        if (!sampler) {
            return;
        }
        const testsupport::profile::Times times = sampler->finish();
        sampler.reset();
        testsupport::profile::append(file, std::string(test.test_suite_name()) + "." + test.name(), times);
    }

private:
    std::string file;
    std::unique_ptr<testsupport::profile::Sampler> sampler;
};

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    // Listing the tests (ctest's discovery) runs none: no clock is needed.
    if (!testing::GTEST_FLAG(list_tests)) {
        // Read now, before any thread starts: it is left in the environment.
        testsupport::timeScale();
        listeners.Append(new Watchdog);
        const char* profile = std::getenv("MORVANE_TEST_PROFILE");
        if (profile != nullptr && *profile != '\0') {
            listeners.Append(new Profiler(profile));
        }
    }
    return RUN_ALL_TESTS();
}
