#ifndef TESTS_SUPPORT_TESTCLOCK_H
#define TESTS_SUPPORT_TESTCLOCK_H

#include <string>

/// The clock on each test of a test binary. It runs in a process of its
/// own, started before any test, so that the test process keeps no thread
/// of the test support: children a test forks (death tests, code run in a
/// child) inherit no lock and no thread, and exit as they would without it.
/// The test process tells it when each test starts and ends and what the
/// test waits for (Waiting, TimeScale.h); the clock stops a test that runs
/// past its limit, with what it was waiting for and the processes of its
/// sandbox, and may write where each test's time went (TestProfile.h).
namespace testsupport {
namespace clock {

/// Starts the clock; with profile not empty, each test adds its line to that
/// file. Call once, before any thread is started.
void start(const std::string& profile);

/// A test starts: it is stopped after nominalSeconds stretched by the time
/// scale. name: "Suite.Test".
void testStarts(const std::string& name, double nominalSeconds);
void testEnds();

/// A wait of the test process begins or ends (Waiting does this).
void waitBegins(unsigned long id, const std::string& what);
void waitEnds(unsigned long id);

}  // namespace clock
}  // namespace testsupport

#endif
