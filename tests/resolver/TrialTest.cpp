// Trial resolutions and the conflict, obsoletes and hardwired searches, run
// in process so that the repository can be inspected before and after.

#include "resolver/PkgManager.h"

#include "common/Log.h"
#include "common/Termination.h"
#include "common/error.h"
#include "packages/Dependency.h"
#include "packages/Package.h"
#include "packages/RepositoryFixture.h"
#include "resolver/ResolutionFixture.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using testsupport::howOften;
using repofixture::addCache;
using repofixture::byText;
using repofixture::names;
using testsupport::errorOf;
using testsupport::LogCapture;
using resolutionfixture::Resolution;
using resolutionfixture::rec;
using Start = Resolution::Printed;


// What a trial must not change: every record's type, its requirements and
// each requirement's resolvers.
std::string fingerprint(Repository& repo)
{
    // Resolvers are printed by address, so a dependency replaced by an equal one counts as a
    // change, and two fingerprints compare only for the same repository in the same process.
    std::ostringstream os;
    for (const Package* p : repo.getPackages()) {
        os << *p << " " << static_cast<char>(p->getType()) << " " << p->getRequires().size() << ":";
        for (const auto& require : p->getRequires()) {
            os << " " << *require << "[";
            for (unsigned k = 0; std::shared_ptr<Dependency> resolver = require->getResolver(k); ++k) {
                os << resolver.get() << ",";
            }
            os << "]";
        }
        os << "\n";
    }
    return os.str();
}

// Both kinds of trial, the level-4 ones nested two deep: c needs svc, whose
// providers x and y are compared on trial, and y's own svc2 is compared on
// trials inside those; a and b need p-2 and q, which conflict.
void addTrialUniverse(Repository& repo)
{
    addCache(repo, rec("tbase", "1-1"), Package::TYPE_SYSTEM);
    // tq conflicts with tp-2 and is the only provider of the tz that tb needs, while ta can also
    // use tp-1, so giving up tp-2 is the choice that works. For svc, tx brings x1, x2 and x3, 4
    // packages in all; ty brings tu and u1, 3 in all, or tv, v1 and v2, 4 in all.
    addCache(repo, rec("ta", "1-1", {"R:tcapx"}) + rec("tb", "1-1", {"R:tz"}) + rec("tp", "1-1", {"P:tcapx"}) +
                       rec("tp", "2-1", {"P:tcapx"}) + rec("tq", "1-1", {"P:tz", "C:tp >= 2"}) +
                       rec("tc", "1-1", {"R:svc"}) + rec("tx", "1-1", {"P:svc", "R:x1", "R:x2", "R:x3"}) +
                       rec("ty", "1-1", {"P:svc", "R:svc2"}) + rec("tu", "1-1", {"P:svc2", "R:u1"}) +
                       rec("tv", "1-1", {"P:svc2", "R:v1", "R:v2"}) + rec("x1", "1-1") + rec("x2", "1-1") +
                       rec("x3", "1-1") + rec("u1", "1-1") + rec("v1", "1-1") + rec("v2", "1-1"));
}

TEST(PkgManagerTrials, TrialsLeaveTheRepositoryAsTheyFoundIt)
{
    Repository repo;
    addTrialUniverse(repo);
    // Links are built before the first fingerprint because Resolution calls resolveRequires()
    // again; otherwise the links made there would show up as a change.
    repo.resolveRequires();
    const std::string before = fingerprint(repo);
    Resolution run(repo, Start{{"ta-1-1.x86_64", "tb-1-1.x86_64", "tc-1-1.x86_64"}});
    LogCapture log(3);
    run.resolver->findNecessaryPackages(false);
    EXPECT_EQ(names(run.list),
              "ta-1-1.x86_64 tb-1-1.x86_64 tc-1-1.x86_64 tp-1-1.x86_64 tq-1-1.x86_64 ty-1-1.x86_64 tu-1-1.x86_64 "
              "u1-1-1.x86_64");
    const std::string text = log.text();
    EXPECT_NE(text.find("selectBlackPackage: tp-2-1.x86_64 or tq-1-1.x86_64: select with pre-resolving"),
              std::string::npos);
    EXPECT_NE(text.find("Resolving fake1 ends with error: "), std::string::npos);
    const PkgManager::Counters& counters = run.resolver->getCounters();
    EXPECT_GE(counters.maxTrialDepth, 2u);
    EXPECT_GT(counters.trials, 6u);
    // Each trial logs one level deeper than its parent, so a depth other than 0 here would mean
    // that a trial ended without undoing its step.
    EXPECT_EQ(Log::depth, 0);
    EXPECT_EQ(fingerprint(repo), before);
}

TEST(PkgManagerTrials, ATrialCopyKeepsTheLinksItRebuildsForItself)
{
    Repository repo;
    addCache(repo, rec("app", "1-1", {"R:libo"}) + rec("lib1", "1-1", {"P:libo"}) + rec("self", "1-1", {"R:self"}));
    repo.resolveRequires();
    Package* app = byText(repo, "app-1-1.x86_64");
    // A record added later makes the requirement links stale.
    addCache(repo, rec("lib2", "1-1", {"P:libo"}));
    addCache(repo, rec("self2", "1-1", {"R:self2"}));
    Package* self = byText(repo, "self2-1-1.x86_64");
    // Taken after the late records are added but without resolving again, so it holds the stale
    // state: libo has one resolver and self2 still lists its requirement of itself.
    const std::string before = fingerprint(repo);

    Repository trial(repo, Repository::overlay_t());
    EXPECT_EQ(trial.getRequirers(byText(repo, "lib2-1-1.x86_64")).size(), 1u);
    EXPECT_TRUE(trial.resolverOf(*app->getRequire(0), 1));
    // self2 provides what it requires, so the rebuilt links drop that requirement; the shared
    // record keeps it, as the count of 1 below shows.
    EXPECT_EQ(trial.requiresOf(self).size(), 0u);
    EXPECT_EQ(trial.overlayRecords(), 2u);
    // The records are as they were; a copy of the trial sees what it sees.
    EXPECT_EQ(fingerprint(repo), before);
    EXPECT_FALSE(app->getRequire(0)->getResolver(1));
    EXPECT_EQ(self->getRequires().size(), 1u);
    Repository nested(trial, Repository::overlay_t());
    EXPECT_TRUE(nested.resolverOf(*app->getRequire(0), 1));
}

// A console stream that asks the program to end when a line holds a text.
class TerminateOn : public std::streambuf {
public:
    explicit TerminateOn(std::string text) : wanted(std::move(text)) {}

protected:
    // No put area is ever set, so the stream hands over its characters one at a time here.
    // Returning c reports success; an end-of-file value would put the stream in a failed state.
    int overflow(int c) override
    {
        seen.push_back(static_cast<char>(c));
        // seen keeps growing and goes on containing the text, so without fired every later
        // character would repeat the request.
        if (!fired && seen.find(wanted) != std::string::npos) {
            fired = true;
            requestTermination(SIGINT);
        }
        return c;
    }

private:
    std::string wanted;
    std::string seen;
    bool fired = false;
};

TEST(PkgManagerTrials, AnInterruptDuringATrialEndsTheResolutionAndRestoresTheDepth)
{
    Repository repo;
    addTrialUniverse(repo);
    repo.resolveRequires();
    const std::string before = fingerprint(repo);
    Resolution run(repo, Start{{"ta-1-1.x86_64", "tb-1-1.x86_64"}});
    TerminateOn trigger("select with pre-resolving");
    std::ostream console(&trigger);
    std::ostream* saved = Log::console;
    const int savedLevel = Log::consoleLevel;
    // Log holds a bare pointer to this local stream, so the saved one must be put back before the
    // test returns. errorOf() turns the failure into a string, which lets the restoring lines run.
    Log::console = &console;
    Log::consoleLevel = Log::debug;
    const std::string failure = errorOf([&] { run.resolver->findNecessaryPackages(false); });
    Log::console = saved;
    Log::consoleLevel = savedLevel;
    resetTermination();
    EXPECT_FALSE(failure.empty());
    EXPECT_EQ(Log::depth, 0);
    // The interrupt comes after the comparison is announced and before it has an outcome, so
    // neither tp-2 nor tq may have been rejected.
    EXPECT_TRUE(run.resolver->getBlackList().empty());
    EXPECT_EQ(fingerprint(repo), before);
}

TEST(PkgManagerTrials, TwoRequestedPackagesInConflictEndTheResolution)
{
    Repository repo;
    // rd brings in rc, which conflicts with ra; both are requested.
    addCache(repo, rec("ra", "1-1", {"C:rc"}) + rec("rd", "1-1", {"R:rcap"}) + rec("rc", "1-1", {"P:rcap"}));
    Resolution run(repo, Start{{"ra-1-1.x86_64", "rd-1-1.x86_64"}});
    // rc is requested without being in the start list, so it enters only through rd's need of rcap
    // and then meets ra as an equal.
    run.resolver->addRequestedPackages({byText(repo, "rc-1-1.x86_64")});
    LogCapture log(3);
    EXPECT_EQ(errorOf([&] { run.resolver->findNecessaryPackages(false); }),
              "5113 Unable to install the \"ra-1-1.x86_64\" package.\n");
    EXPECT_NE(log.text().find("selectBlackPackage: both packages is requested to be installed"), std::string::npos);
    EXPECT_NE(log.text().find("Unable to install both ra-1-1.x86_64 and rc-1-1.x86_64 because they conflict with each "
                              "other."),
              std::string::npos);
    // With both sides requested neither may be given up, so there is nothing for trials to
    // compare.
    EXPECT_EQ(howOften(log.text(), "select with pre-resolving"), 0u);
    EXPECT_EQ(Log::depth, 0);
}

TEST(PkgManagerTrials, ObsoletesInALoopEndWithAPlan)
{
    Repository repo;
    addCache(repo, rec("lb", "1-1") + rec("lapp", "1-1", {"R:lb"}), Package::TYPE_SYSTEM);
    addCache(repo, rec("la", "1-1", {"O:lb"}) + rec("lb", "2-1", {"O:la"}));
    // la obsoletes the installed lb, which lapp still needs, so lb-2 is brought in; its own
    // obsoletes entry names la again. The plan keeps both, and one pass has to be enough.
    Resolution run(repo, Start{{"la-1-1.x86_64"}});
    LogCapture log(3);
    run.resolver->findNecessaryPackages(false);
    EXPECT_EQ(names(run.list), "la-1-1.x86_64 lb-2-1.x86_64");
    EXPECT_EQ(howOften(log.text(), "start pass"), 1u);
}

TEST(PkgManagerTrials, ARemovalLineIsWrittenOnceWhileTheRemovalIsRequestedInEveryPass)
{
    Repository repo;
    addCache(repo, rec("gone", "1-1"), Package::TYPE_SYSTEM);
    // ga conflicts with the installed gone; gcap's deferred choice of glib-1
    // clashes with glib-2, which gb needs, and restarts the attempt.
    addCache(repo, rec("ga", "1-1", {"C:gone", "R:gcap"}) + rec("gb", "1-1", {"R:glib >= 2"}) +
                       rec("glib", "1-1", {"P:gcap"}) + rec("gliby", "1-1", {"P:gcap"}) + rec("glib", "2-1"));
    // Removals are allowed here, since no other record is named gone or obsoletes it and the
    // conflict with ga could not be settled otherwise.
    Resolution run(repo, Start{{"ga-1-1.x86_64", "gb-1-1.x86_64"}}, true);
    LogCapture log(3);
    run.resolver->findNecessaryPackages(false);
    const std::string text = log.text();
    EXPECT_EQ(howOften(text, "findNecessaryPackages(): start pass "), 2u);
    EXPECT_EQ(howOften(text, "Unresolved conflict: necessary package ga-1-1.x86_64 conflicts with gone-1-1.x86_64. There "
                          "is no upgrade solution or obsoleter for gone, adding to removable list gone"),
              1u);
    // The restart discards the first pass's plan, so the dummy obsoleter is appended once per
    // pass, twice in all, while the explanation above is logged once.
    EXPECT_EQ(howOften(text, "DEBUG: function entry [appendNecessaryPackage: dummy_obsoleter_gone-0.0 ~d]"), 2u);
    EXPECT_NE(names(run.list).find("dummy_obsoleter_gone-0.0"), std::string::npos);
}

}  // namespace
