/*
 * Stretches the time limits of the tests by one factor and words the failures of those that run
 * out. timeScale() settles the factor at its first call and scaled() applies it; Limit,
 * tookAtMost() and scaledBelow() go through scaled(), and waitUntil() polls against a Limit.
 * Callers pass unstretched seconds, so that the factor is applied once. A Waiting tells the test
 * clock what is waited for as long as it lives.
 */
#include "support/TimeScale.h"

#include "common/TextUtils.h"
#include "support/TestClock.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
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
        // ctest hands every test the factor it found: a valid one is taken as
        // the script would print it, without starting the script in every
        // test process.
        if (const char* given = std::getenv("MORVANE_TEST_TIME_SCALE")) {
            const std::string text = given;
            // Stricter than strtod, which would also take "1e3", "inf" or a leading blank: "2" and
            // "1.5" pass, while ".5", "2." and "-1" are left to the script.
            if (!text.empty() && text.find_first_not_of("0123456789.") == std::string::npos &&
                std::isdigit(static_cast<unsigned char>(text.front())) &&
                std::isdigit(static_cast<unsigned char>(text.back())) &&
                std::count(text.begin(), text.end(), '.') <= 1) {
                const double raw = std::strtod(text.c_str(), nullptr);
                if (raw >= 0.1) {
                    char shown[32];
                    std::snprintf(shown, sizeof shown, "%.2f", raw);
                    ::setenv("MORVANE_TEST_TIME_SCALE", shown, 1);
                    // Read back from the rounded text, so that this process uses the same number
                    // as its helpers: 1.239 is 1.24 for both.
                    return std::strtod(shown, nullptr);
                }
            }
        }
        const RunResult result = run({std::string(MORVANE_TEST_DIR) + "/support/time-scale"});
        char* end = nullptr;
        const double value = std::strtod(result.out.c_str(), &end);
        // end stays at the start of the text when no number was read; the negated comparison also
        // turns down NaN, for which value < 0.1 would be false.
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

// With 5 s against a fault of 20 s, a scale of 1.5 gives 7.5 s and a scale of 3 gives the cap of
// 10 s, not 15 s. The failure is not fatal: a limit is returned either way.
double scaledBelow(double nominalSeconds, double faultSeconds)
{
    if (nominalSeconds > faultSeconds / 4) {
        ADD_FAILURE() << "a limit of " << seconds(nominalSeconds) << " s guards a fault of " << seconds(faultSeconds)
                      << " s: capped at half the fault, it would be reached below twice a full load";
    }
    return std::min(scaled(nominalSeconds), faultSeconds / 2);
}

// Takes out the factor the helper will put in: at a scale of 4, 5 s against 20 s are capped at 10
// s, handed on as 2.5 s and stretched to 10 s again.
double nominalBelow(double nominalSeconds, double faultSeconds)
{
    return scaledBelow(nominalSeconds, faultSeconds) / timeScale();
}

Limit::Limit(double nominalSeconds, std::string what)
    : nominal(nominalSeconds), what(std::move(what)), start(Clock::now())
{
    end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(scaled(nominal)));
}

Clock::duration Limit::left() const
{
    // One reading of the clock serves the comparison and the subtraction, so that the result is
    // never negative.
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
        // Checked before the limit, so that done() runs at least once and what came true during
        // the last sleep still counts.
        if (done()) {
            return testing::AssertionSuccess();
        }
        if (limit.over()) {
            return testing::AssertionFailure() << limit.waited();
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(every, limit.left()));
    }
}

testing::AssertionResult tookAtMost(double nominalSeconds, Clock::time_point start, const std::string& what)
{
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (took <= scaled(nominalSeconds)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << what << " took " << seconds(took) << " s, more than the limit of "
                                       << seconds(nominalSeconds) << " s × time scale " << seconds(timeScale());
}

void reportOverrun(const Limit& limit)
{
    std::fprintf(stderr, "[ LIMIT    ] %s\n", limit.waited().c_str());
    std::fflush(stderr);
}

Waiting::Waiting(const std::string& what)
{
    // Shared by all objects, so that waits that overlap or nest have ids of their own and each
    // destructor ends just its own wait.
    static std::atomic<unsigned long> next(0);
    id = next++;
    clock::waitBegins(id, what);
}

Waiting::~Waiting()
{
    clock::waitEnds(id);
}

}  // namespace testsupport
