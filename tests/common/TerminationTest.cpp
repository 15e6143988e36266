/*
 * Exercises the process-wide termination state: requestTermination records a signal,
 * takeTerminationRequest hands the request out once, and checkTermination turns it into a
 * user-cancel error and a log message. Taking and checking are independent, so a taken request
 * still raises the error. Because the state outlives a test, the fixture resets it on both sides.
 * The last test sets two threads against each other for the same request.
 */
#include "common/Termination.h"

#include "common/error.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <thread>

using testsupport::LogCapture;

namespace {

class Termination : public testing::Test {
protected:
    void SetUp() override { resetTermination(); }
    void TearDown() override { resetTermination(); }

    /// The text of the user-cancel error that checkTermination raises, or "" when it raises nothing.
    static std::string check()
    {
        try {
            checkTermination();
        } catch (error& e) {
            EXPECT_EQ((std::vector<int>{e.e_class, e.repeat, e.sysState, e.support}), (std::vector<int>{2, 2, 2, 1}));
            return e.text();
        }
        return "";
    }
};

// A signal handler returns nothing, while requestTermination returns a number that is dropped
// here. What it calls runs in signal context and must stay safe there.
void recordSignal(int signalNumber)
{
    requestTermination(signalNumber);
}

}  // namespace

TEST_F(Termination, RequestTakeCheckReset)
{
    EXPECT_FALSE(takeTerminationRequest());
    EXPECT_EQ(check(), "");

    // The result is the number of requests made before this one since the reset: 0, 1, 2 and 3 in
    // this test. Neither taking nor checking sets it back.
    EXPECT_EQ(requestTermination(SIGINT), 0);
    // A second signal changes nothing: the first number stays.
    EXPECT_EQ(requestTermination(SIGHUP), 1);
    EXPECT_TRUE(takeTerminationRequest());
    EXPECT_FALSE(takeTerminationRequest());
    EXPECT_EQ(requestTermination(SIGHUP), 2);
    // Requests alone do not count as termination; this turns true once checkTermination has raised
    // its error, and after that the check raises nothing more.
    EXPECT_FALSE(wasTerminated());
    {
        LogCapture log(3, LogCapture::withRawOutput);
        // A taken request is still pending for the check.
        EXPECT_EQ(check(), "Interrupted by user\n");
        EXPECT_EQ(log.text(),
                  "\nQuarn Installer process has received termination signal and stopped working (signal number 2).\n");
    }
    EXPECT_TRUE(wasTerminated());
    EXPECT_EQ(check(), "");
    EXPECT_EQ(requestTermination(SIGINT), 3);

    resetTermination();
    EXPECT_FALSE(wasTerminated());
    // After the reset the count starts at 0 again. Signal number 0 still makes a request, but the
    // message then leaves the number out.
    EXPECT_EQ(requestTermination(0), 0);
    LogCapture log(3, LogCapture::withRawOutput);
    EXPECT_EQ(check(), "Interrupted by user\n");
    EXPECT_EQ(log.text(), "\nQuarn Installer process has received termination signal and stopped working.\n");
}

TEST_F(Termination, SignalHandlerRecordsTheFirstSignal)
{
    struct sigaction sa = {}, oldInt, oldHup;
    sa.sa_handler = recordSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &oldInt);
    ::sigaction(SIGHUP, &sa, &oldHup);
    ::raise(SIGHUP);
    ::raise(SIGINT);
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGHUP, &oldHup, nullptr);
    LogCapture log(3, LogCapture::withRawOutput);
    EXPECT_EQ(check(), "Interrupted by user\n");
    // SIGHUP, number 1, was raised first. raise returns only after the handler has run, so the
    // order is certain.
    EXPECT_NE(log.text().find("(signal number 1)."), std::string::npos) << log.text();
}

TEST_F(Termination, OneRequestIsTakenExactlyOnce)
{
    // Two threads race for each of many requests; exactly one may win each.
    constexpr int rounds = 10000;
    std::atomic<int> round(0);
    std::atomic<int> done(0);
    std::atomic<int> taken(0);
    auto taker = [&] {
        for (int r = 1; r <= rounds; ++r) {
            // Spinning lets both threads start on a new round at nearly the same moment, which
            // makes a collision likely.
            while (round.load() < r) {
            }
            // Counted before done is raised, so once the main thread sees done at 2, taken is
            // complete.
            taken += takeTerminationRequest() ? 1 : 0;
            ++done;
        }
    };
    std::thread a(taker), b(taker);
    int failures = 0;
    for (int r = 1; r <= rounds; ++r) {
        resetTermination();
        requestTermination(SIGINT);
        taken = 0;
        done = 0;
        // Starts the takers, so it has to come after the request is made and the counters are
        // cleared.
        round = r;
        // Both takers must have finished before the next reset, or a late one could take the
        // following round's request.
        while (done.load() < 2) {
        }
        // Counts a request that both threads won as well as one that neither did.
        failures += taken.load() != 1 ? 1 : 0;
    }
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
}
