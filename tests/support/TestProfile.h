#ifndef TESTS_SUPPORT_TESTPROFILE_H
#define TESTS_SUPPORT_TESTPROFILE_H

#include <map>
#include <string>

/// Where a test's time goes, told from samples of the processes of its
/// sandbox (those sharing the test process's mount namespace), ten a second.
namespace testsupport {
namespace profile {

/// Seconds of a test's wall time by what took them. A sample goes to the
/// first of these that was busy: dpkg, rpm or yum, apt-get (while they run:
/// waiting on the network or a package script is theirs), the installer's
/// own processes, the browser, the test's helpers (package builders,
/// servers, stand-ins), the test process itself (while they use the
/// processor); else the test was waiting. A process belongs to the nearest
/// of these among itself and its parents.
struct Times {
    double wall = 0;
    double aptGet = 0;
    double dpkg = 0;
    double rpmYum = 0;
    double installer = 0;
    double browser = 0;
    double helpers = 0;
    double test = 0;
    double waiting = 0;
};

/// Samples the sandbox of a test process; the clock calls sample() about
/// ten times a second while a test runs.
class Sampler {
public:
    explicit Sampler(int testProcess);

    /// Looks at the processes of the sandbox now: the time since the last
    /// sample goes to what was busy.
    void sample();
    const Times& times() const { return collected; }

private:
    int testProcess;
    Times collected;
    std::map<std::string, long> lastCpu;  ///< "pid start-time" -> processor ticks
    double last;
};

/// Appends "<test>\t<wall>\t<apt-get>\t..." (the fields of Times in order,
/// in seconds) to file.
void append(const std::string& file, const std::string& test, const Times& times);

/// One line per process of the sandbox but this one: id, parent, state,
/// processor seconds, command line.
std::string processListing();

}  // namespace profile
}  // namespace testsupport

#endif
