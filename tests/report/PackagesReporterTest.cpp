// The listing of what an installation does to the system's packages, over
// plans against a repository of installed and available packages.

#include "report/PackagesReporter.h"

#include "ListingFixture.h"
#include "packages/RepositoryFixture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace listingtest;
using repofixture::addCache;
using repofixture::byText;
using repofixture::record;

namespace {

/// Installed: a, old, both, lone. Available: a 2.0, new (obsoletes old),
/// swap (obsoletes both), old 2.0, B, fresh, tool (a build package), the
/// plain dummy "marker" and the removers of both and of the missing "ghost".
class PlanRepository {
public:
    // Fills the repository in two steps, installed packages with TYPE_SYSTEM first, then what is
    // on offer. The name "a" is in both, as 1.0 and 2.0, to give an upgrade.
    PlanRepository()
    {
        addCache(repo,
                 record("a", "1.0") + record("old", "1.0", "x86_64", {"P:old = 1.0"}) +
                     record("both", "1.0", "x86_64", {"P:both = 1.0"}) + record("lone", "1.0"),
                 Package::TYPE_SYSTEM);
        // The tagged strings show up in the expected output: L is the release, s the size and O
        // what the package obsoletes. So "a" with L:3 is addressed as a-2.0-3.x86_64, while a
        // record without L has no release part. The limit in "old < 2" covers the installed old
        // 1.0 but not old 2.0.
        addCache(repo, record("a", "2.0", "x86_64", {"L:3", "s:100"}) +
                           record("new", "2.0", "x86_64", {"s:200", "O:old < 2"}) +
                           record("swap", "1.0", "noarch", {"s:400", "O:both"}) +
                           record("old", "2.0", "x86_64", {"s:50", "P:old = 2.0"}) + record("B", "1.0") +
                           record("fresh", "1.0", "x86_64", {"s:7"}));
        // E:1 becomes the prefix in version 1:5.1. The build type is what moves this package to
        // its own container in the XML.
        addCache(repo, record("tool", "5.1", "x86_64", {"E:1", "L:2.el7", "s:1000"}), Package::TYPE_BUILD);
        addCache(repo, record("marker", "0.0"), Package::TYPE_DUMMY);
        // Each call makes a dummy package that plans address as dummy_obsoleter_both-0.0 or
        // dummy_obsoleter_ghost-0.0, without an architecture.
        repo.addRemoverFor("both");
        repo.addRemoverFor("ghost");
    }

    // Turns printed names into the repository's own package pointers and keeps their order, so a
    // test can hand in an order the listing must change.
    std::vector<Package*> plan(const std::vector<std::string>& printed)
    {
        std::vector<Package*> packages;
        for (const std::string& text : printed) {
            packages.push_back(byText(repo, text));
        }
        return packages;
    }

    // The format is an argument of this reporter, so xmlOutput is not touched. packages is a named
    // local because the reporter gets its address and must find it alive in put().
    std::string listing(const std::vector<std::string>& printed, bool xml)
    {
        const std::vector<Package*> packages = plan(printed);
        std::ostringstream os;
        PackagesReporter(&packages, &repo, xml).put(os);
        return os.str();
    }

    // Open to the tests, so that one can add further packages before it plans with them.
    Repository repo;
};

// Expected both for an empty plan and for one whose only entry is a dummy without effect.
const char* const nothing = "No additional packages are required for installation of the selected components.\n";

}  // namespace

// Rows are numbered after sorting: installs, then upgrades, then removals, by name within each.
TEST(PackagesReporter, TextListingOfPlans)
{
    ListingEnvironment environment;
    PlanRepository fixture;
    struct Case {
        const char* what;
        std::vector<std::string> plan;
        std::string text;
    };
    // The pair on "old" shows the rule for obsoleted packages: new-2.0 alone removes old-1.0, but
    // with old-2.0 also in the plan the name stays and the row is an upgrade. In the sorting case
    // "B" comes before "fresh" because capital letters have lower byte values, though the plan
    // names them the other way round.
    const std::vector<Case> cases = {
        {"a remover of a package that is not installed adds nothing", {"dummy_obsoleter_ghost-0.0"}, nothing},
        {"an installed package in the plan is an upgrade", {"a-1.0.x86_64"}, "  1. [U] a-1.0.x86_64\n"},
        {"an obsoleted package of another name is removed",
         {"new-2.0.x86_64"},
         "  1. [I] new-2.0.x86_64\n  2. [R] old-1.0.x86_64\n"},
        {"unless the plan holds its name",
         {"new-2.0.x86_64", "old-2.0.x86_64"},
         "  1. [I] new-2.0.x86_64\n  2. [U] old-2.0.x86_64\n"},
        {"a package removed twice is listed once",
         {"dummy_obsoleter_both-0.0", "swap-1.0.noarch"},
         "  1. [I] swap-1.0.noarch\n  2. [R] both-1.0.x86_64\n"},
        {"dummies are not numbered", {"marker-0.0.x86_64", "fresh-1.0.x86_64", "a-2.0-3.x86_64"},
         "  1. [I] fresh-1.0.x86_64\n  2. [U] a-2.0-3.x86_64\n"},
        {"names sort in byte order within a code", {"fresh-1.0.x86_64", "B-1.0.x86_64"},
         "  1. [I] B-1.0.x86_64\n  2. [I] fresh-1.0.x86_64\n"},
        {"an empty plan", {}, nothing},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fixture.listing(c.plan, false), c.text) << c.what;
    }
}

// Dummies appear in no container and no count, and the marker is in the plan to prove it.
TEST(PackagesReporter, XmlCountsAndBytesPerContainer)
{
    ListingEnvironment environment;
    PlanRepository fixture;
    // Two names are hit twice. "a" is planned as 2.0 and as the installed 1.0, and "both" is
    // obsoleted by its remover and by swap; each must count once.
    const std::vector<std::string> plan = {"a-2.0-3.x86_64", "new-2.0.x86_64",          "tool-1:5.1-2.el7.x86_64",
                                           "a-1.0.x86_64",   "dummy_obsoleter_both-0.0", "swap-1.0.noarch",
                                           "marker-0.0.x86_64"};
    const std::string document = fixture.listing(plan, true);
    // The 700 bytes are 200 for new, 400 for swap and 100 for a 2.0; removals have size 0 and add
    // nothing. Tool's 1000 bytes are counted under build_packages alone.
    EXPECT_EQ(document,
              statusDocument("<packages>"
                             "<system_packages install_num=\"2\" upgrade_num=\"1\" remove_num=\"2\" bytes=\"700\">"
                             "<package action=\"install\" name=\"new\" version=\"2.0\" release=\"\" arch=\"x86_64\" "
                             "size=\"200\" />"
                             "<package action=\"install\" name=\"swap\" version=\"1.0\" release=\"\" arch=\"noarch\" "
                             "size=\"400\" />"
                             "<package action=\"upgrade\" name=\"a\" version=\"2.0\" release=\"3\" arch=\"x86_64\" "
                             "size=\"100\" />"
                             "<package action=\"remove\" name=\"both\" version=\"1.0\" release=\"\" arch=\"x86_64\" "
                             "size=\"0\" />"
                             "<package action=\"remove\" name=\"old\" version=\"1.0\" release=\"\" arch=\"x86_64\" "
                             "size=\"0\" />"
                             "</system_packages>"
                             "<kernel_packages install_num=\"0\" bytes=\"0\" />"
                             "<build_packages install_num=\"1\" upgrade_num=\"0\" remove_num=\"0\" bytes=\"1000\">"
                             "<package action=\"install\" name=\"tool\" version=\"1:5.1\" release=\"2.el7\" "
                             "arch=\"x86_64\" size=\"1000\" />"
                             "</build_packages>"
                             "</packages>"));
    EXPECT_EQ(xmllintProblems(document), "");

    // Unlike the text form, the XML has no message for an empty plan: the three containers remain
    // with their counts at zero.
    EXPECT_EQ(fixture.listing({}, true),
              statusDocument("<packages><system_packages install_num=\"0\" upgrade_num=\"0\" remove_num=\"0\" "
                             "bytes=\"0\" /><kernel_packages install_num=\"0\" bytes=\"0\" /><build_packages "
                             "install_num=\"0\" upgrade_num=\"0\" remove_num=\"0\" bytes=\"0\" /></packages>"));
}

// The text listing passes the raw bytes through, while the XML has to stay well-formed and so
// replaces them.
TEST(PackagesReporter, NamesThatAreNotUtf8)
{
    ListingEnvironment environment;
    PlanRepository fixture;
    addCache(fixture.repo, record("bad\xff\xfe", "1.0\xc3", "x86_64", {"s:5"}));
    // Each hex escape here is followed by a character that is not a hex digit, which ends it; a
    // letter from a to f or a digit right after it would be read as part of the escape.
    const std::string printed = "bad\xff\xfe-1.0\xc3.x86_64";
    EXPECT_EQ(fixture.listing({printed}, false), "  1. [I] " + printed + "\n");
    const std::string document = fixture.listing({printed}, true);
    EXPECT_EQ(xmllintProblems(document), "");
    // EF BF BD is the UTF-8 form of U+FFFD. One is expected per bad byte: two for FF FE in the
    // name, and one for C3 in the version, a lead byte without its continuation.
    EXPECT_NE(document.find("name=\"bad\xEF\xBF\xBD\xEF\xBF\xBD\" version=\"1.0\xEF\xBF\xBD\""), std::string::npos)
        << document;
}
