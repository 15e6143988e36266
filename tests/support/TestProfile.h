#ifndef TESTS_SUPPORT_TESTPROFILE_H
#define TESTS_SUPPORT_TESTPROFILE_H

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

/// Where a test's time goes, told from samples of the processes of its
/// sandbox (those sharing the test process's mount namespace), ten a second.
namespace testsupport {
namespace profile {

/// Seconds of a test's wall time by what took them. A sample goes to the
/// first of these that was busy: the dpkg, rpm/yum or apt-get the installer
/// runs (while it runs: waiting on the network or a script is theirs), the
/// installer's own processes (while they use the processor), the browser,
/// the test's helpers (package builders, servers, stand-ins, while they use
/// the processor), the test process itself; else the test was waiting.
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

/// Samples from construction until finish().
class Sampler {
public:
    Sampler();
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    /// Stops sampling; the times since construction.
    Times finish();

private:
    struct Seen;
    void run();
    void sample();

    std::mutex lock;
    std::condition_variable stopping;
    bool stop = false;
    Times times;
    std::map<std::string, long> lastCpu;  ///< "pid start-time" -> processor ticks
    double last = 0;
    std::thread thread;
};

/// Appends "<test>\t<wall>\t<apt-get>\t..." (the fields of Times in order,
/// in seconds) to file.
void append(const std::string& file, const std::string& test, const Times& times);

/// One line per process of the sandbox: id, parent, state, processor
/// seconds, command line.
std::string processListing();

}  // namespace profile
}  // namespace testsupport

#endif
