#include "support/TimeScale.h"

#include "common/TextUtils.h"
#include "support/TestSupport.h"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

std::string seconds(double value)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(value < 10 ? 2 : 1) << value;
    std::string shown = text.str();
    // "60.0" reads better as "60"
    while (shown.find('.') != std::string::npos && (shown.back() == '0' || shown.back() == '.')) {
        const bool dot = shown.back() == '.';
        shown.pop_back();
        if (dot) {
            break;
        }
    }
    return shown;
}

}  // namespace

double timeScale()
{
    // The script is the one place that knows how the factor is found, for
    // ctest's limits and for these alike.
    static const double factor = [] {
        const RunResult result = run({std::string(MORVANE_TEST_DIR) + "/support/time-scale"});
        char* end = nullptr;
        const double value = std::strtod(result.out.c_str(), &end);
        if (result.exitCode != 0 || end == result.out.c_str() || !(value >= 0.1)) {
            std::fprintf(stderr, "cannot tell the time scale of the tests: %s%s\n", result.err.c_str(),
                         result.out.c_str());
            std::exit(2);
        }
        // The helpers this process starts (scripts, the browser walk) stretch
        // their own waits by the same factor.
        ::setenv("MORVANE_TEST_TIME_SCALE", trim(result.out).c_str(), 1);
        return value;
    }();
    return factor;
}

double scaled(double nominalSeconds)
{
    return nominalSeconds * timeScale();
}

Limit::Limit(double nominalSeconds, std::string what)
    : nominal(nominalSeconds), what(std::move(what)), start(Clock::now())
{
    end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(scaled(nominal)));
}

Clock::duration Limit::left() const
{
    const Clock::time_point now = Clock::now();
    return now < end ? end - now : Clock::duration::zero();
}

double Limit::elapsed() const
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Limit::waited() const
{
    return "waited " + seconds(elapsed()) + " s for " + what + " (limit " + seconds(nominal) + " s × time scale " +
           seconds(timeScale()) + ")";
}

testing::AssertionResult waitUntil(const std::string& what, double nominalSeconds, const std::function<bool()>& done,
                                   std::chrono::milliseconds every)
{
    const Limit limit(nominalSeconds, what);
    const Waiting waiting(what);
    for (;;) {
        if (done()) {
            return testing::AssertionSuccess();
        }
        if (limit.over()) {
            return testing::AssertionFailure() << limit.waited();
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(every, limit.left()));
    }
}

void reportOverrun(const Limit& limit)
{
    std::fprintf(stderr, "[ LIMIT    ] %s\n", limit.waited().c_str());
    std::fflush(stderr);
}

namespace {

struct Waits {
    std::mutex lock;
    unsigned long next = 0;
    std::map<unsigned long, std::pair<Clock::time_point, std::string>> going;
};

std::mutex* helperWorkLock = new std::mutex;

Waits& waits();

void beforeFork()
{
    helperWorkLock->lock();
    waits().lock.lock();
}

void afterFork()
{
    waits().lock.unlock();
    helperWorkLock->unlock();
}

Waits& waits()
{
    // Never destroyed: a detached thread may still wait while the process ends.
    static Waits* all = [] {
        Waits* made = new Waits;
        ::pthread_atfork(beforeFork, afterFork, afterFork);
        return made;
    }();
    return *all;
}

}  // namespace

std::mutex& helperWork()
{
    waits();
    return *helperWorkLock;
}

Waiting::Waiting(std::string what)
{
    Waits& all = waits();
    std::lock_guard<std::mutex> guard(all.lock);
    id = all.next++;
    all.going.emplace(id, std::make_pair(Clock::now(), std::move(what)));
}

Waiting::~Waiting()
{
    Waits& all = waits();
    std::lock_guard<std::mutex> guard(all.lock);
    all.going.erase(id);
}

std::vector<std::string> Waiting::now()
{
    Waits& all = waits();
    std::lock_guard<std::mutex> guard(all.lock);
    std::vector<std::string> lines;
    const Clock::time_point at = Clock::now();
    for (const auto& entry : all.going) {
        lines.push_back(seconds(std::chrono::duration<double>(at - entry.second.first).count()) + " s: " +
                        entry.second.second);
    }
    return lines;
}

}  // namespace testsupport
