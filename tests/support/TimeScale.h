#ifndef TESTS_SUPPORT_TIMESCALE_H
#define TESTS_SUPPORT_TIMESCALE_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

/// Time limits of the tests. Every limit is written in the seconds an idle
/// machine needs with room to spare, and stretched by one factor, the time
/// scale (MORVANE_TEST_TIME_SCALE, or the machine's load per core: see
/// tests/support/time-scale), so that the same test passes beside other
/// work. A limit that runs out says how long was waited and for what.
namespace testsupport {

/// The factor of every limit, read once per process (at least 0.1) and
/// left in MORVANE_TEST_TIME_SCALE for the helpers the process starts.
double timeScale();
/// nominalSeconds stretched by the time scale.
double scaled(double nominalSeconds);

/// A limit that guards a fault of a known size: nominalSeconds stretched by
/// the time scale, but never past half of faultSeconds (what the fault adds
/// to what is timed), so that the fault fails the test at any load. The
/// nominal limit may be at most a quarter of the fault, so that the cap is
/// first reached above a time scale of two: the whole suite runs under
/// twice a full load, where no test may fail for its cap. A nominal limit
/// above that fails the test that asks for it.
double scaledBelow(double nominalSeconds, double faultSeconds);
/// The nominal limit to hand a helper that stretches its limit itself
/// (waitUntil, Limit, Background::wait, closedWithin ...) so that what it
/// waits is scaledBelow(nominalSeconds, faultSeconds).
double nominalBelow(double nominalSeconds, double faultSeconds);

/// A limit on waiting for something: nominalSeconds stretched by the time
/// scale, counted from construction.
class Limit {
public:
    /// what: what is waited for, as it ends "waited 3.2 s for ...".
    Limit(double nominalSeconds, std::string what);

    bool over() const { return std::chrono::steady_clock::now() >= end; }
    /// What is left of the limit (zero once it is over).
    std::chrono::steady_clock::duration left() const;
    /// Seconds since construction.
    double elapsed() const;
    /// "waited 63.2 s for <what> (limit 60 s × time scale 1.05)".
    std::string waited() const;

private:
    double nominal;
    std::string what;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point end;
};

/// Checks done every `every` until it holds or the limit is over; a failure
/// says how long it waited and for what. Only for states nothing announces
/// (a process's state in /proc, an answer that must be asked for again):
/// files and ending programs have waits of their own that need no polling.
testing::AssertionResult waitUntil(const std::string& what, double nominalSeconds, const std::function<bool()>& done,
                                   std::chrono::milliseconds every = std::chrono::milliseconds(20));

/// Whether what began at start took at most nominalSeconds stretched by the
/// time scale, for checks that something ends promptly; a failure says how
/// long it took.
testing::AssertionResult tookAtMost(double nominalSeconds, std::chrono::steady_clock::time_point start,
                                    const std::string& what);

/// Writes "[ LIMIT    ] <limit.waited()>" to standard error, where a failing
/// test's output shows it, for waits whose result is not an assertion.
void reportOverrun(const Limit& limit);

/// What the test process waits for now, told to the clock on the test while
/// the object lives, so that a test stopped for running too long says what
/// it was waiting for (TestClock.h).
class Waiting {
public:
    explicit Waiting(const std::string& what);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

private:
    unsigned long id;
};

}  // namespace testsupport

#endif
