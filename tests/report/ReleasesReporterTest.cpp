#include "report/ReleasesReporter.h"

#include "ListingFixture.h"
#include "common/OutputMode.h"
#include "common/error.h"
#include "report/ReportSettings.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <tinyxml.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace listingtest;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

namespace {

class ReleasesListing : public testing::Test {
protected:
    ListingEnvironment environment;
    FixtureCatalog sample{sampleCatalogFiles(), sampleInstalled()};

    std::string print(const AvailablePatchesView* patchManager, int mode)
    {
        std::ostringstream os;
        ReleasesReporter(&sample.catalog(), patchManager, mode).put(os);
        return os.str();
    }

    /// The attributes of one release element of an XML listing, in document
    /// order, as name=value texts; "absent" when the release is not listed.
    static std::string attributesOf(const std::string& document, const std::string& releaseId)
    {
        TiXmlDocument doc;
        doc.Parse(document.c_str());
        TiXmlElement* root = doc.RootElement();
        TiXmlElement* releases = root ? root->FirstChildElement("releases") : nullptr;
        for (TiXmlElement* r = releases ? releases->FirstChildElement("release") : nullptr; r;
             r = r->NextSiblingElement("release")) {
            if (r->Attribute("id") && releaseId == r->Attribute("id")) {
                std::string text;
                for (TiXmlAttribute* a = r->FirstAttribute(); a; a = a->Next()) {
                    text += std::string(text.empty() ? "" : " ") + a->Name() + "=" + a->Value();
                }
                return text;
            }
        }
        return "absent";
    }
};

// A table header and rows as the command-line listing prints them.
const char* const kSampleTable =
    "--- prod_id  release_id           (description)                            (tiers) ---\n"
    "quarn        q16                  (Quarn 16)                               (stable)\n"
    "quarn        q17                  (Quarn 17)                               (currently installed)\n"
    "quarn        q18                  (Quarn 18 & Friends)                     (testing)\n"
    "quarn        q18h                 (Quarn 18 preview)                      \n"
    "quarn        q19                  (Quarn 19)                               (stable)\n"
    "folimar      folimar-1.0-long-release-id (Folimar 1.0)                            (stable)\n";

}  // namespace

TEST_F(ReleasesListing, TextTableListsEveryReleaseInBothModes)
{
    // The update check prints the same table: only its XML form leaves out
    // what is up to date. A release hidden from this listing loses its tags.
    EXPECT_EQ(print(nullptr, ReleasesReporter::modeAll), kSampleTable);
    EXPECT_EQ(print(nullptr, ReleasesReporter::modeUpdates), kSampleTable);
}

TEST_F(ReleasesListing, XmlListsActionsDescriptionsAndApiVersions)
{
    xmlOutput = true;
    const std::string out = print(nullptr, ReleasesReporter::modeAll);
    EXPECT_EQ(out, statusDocument("<releases>"
                                  "<release id=\"q16\" codename=\"Oak\" action=\"none\"><description>Quarn 16"
                                  "</description><version>16.0</version></release>"
                                  "<release id=\"q17\" codename=\"Elm\" action=\"up2date\"><description>Quarn 17"
                                  "</description><version>17.0</version><zqa_api_version>2.1</zqa_api_version>"
                                  "</release>"
                                  "<release id=\"q18\" codename=\"Ash\" action=\"upgrade\"><description>Quarn 18 "
                                  "&amp; Friends</description><version>18.0</version>"
                                  "<dispatcher_api_version>3</dispatcher_api_version></release>"
                                  "<release id=\"q18h\" codename=\"Yew\" action=\"upgrade\"><description>Quarn 18 "
                                  "preview</description><version>18.1</version></release>"
                                  "<release id=\"q19\" codename=\"Fir\" action=\"none\"><description>Quarn 19"
                                  "</description><version>19.0</version></release>"
                                  "<release id=\"folimar-1.0-long-release-id\" codename=\"\" action=\"install\">"
                                  "<description>Folimar 1.0</description><version>1.0</version></release>"
                                  "</releases>"));
    EXPECT_EQ(xmllintProblems(out), "");
}

TEST_F(ReleasesListing, UpdateCheckDropsUpToDateReleasesAndGradesPendingUpdates)
{
    xmlOutput = true;
    std::string out = print(nullptr, ReleasesReporter::modeUpdates);
    // Not applicable releases stay with action "none"; the installed one is up to date.
    EXPECT_EQ(attributesOf(out, "q16"), "id=q16 codename=Oak action=none");
    EXPECT_EQ(attributesOf(out, "q17"), "absent");
    EXPECT_EQ(attributesOf(out, "q18"), "id=q18 codename=Ash action=upgrade");
    EXPECT_EQ(attributesOf(out, "q19"), "id=q19 codename=Fir action=none");

    sample.release("q17").markMicroUpdateAvailable();
    out = print(nullptr, ReleasesReporter::modeUpdates);
    EXPECT_EQ(attributesOf(out, "q17"), "id=q17 codename=Elm action=update update_grade=minor");
    // The listing of all releases never grades.
    EXPECT_EQ(attributesOf(print(nullptr, ReleasesReporter::modeAll), "q17"), "id=q17 codename=Elm action=update");

    sample.release("q17").markComponentUpdateAvailable();
    out = print(nullptr, ReleasesReporter::modeUpdates);
    EXPECT_EQ(attributesOf(out, "q17"), "id=q17 codename=Elm action=update update_grade=major");
}

TEST_F(ReleasesListing, InstalledReleaseCarriesAppliedAndOfferedPatches)
{
    xmlOutput = true;
    MemoryAppliedPatches applied;
    applied.entries[{"quarn", "17.0"}] = {"17.0.3", time_from_string("2015-03-04 10:22:07"),
                                           time_from_string("2014-12-01 08:00:00")};
    // An entry for a release that is not installed is never looked at.
    applied.entries[{"quarn", "18.0"}] = {"18.0.1", time_from_string("2016-01-01 00:00:00"), ptime()};
    reportSettings::appliedPatches = [&applied]() -> const AppliedPatchesView& { return applied; };

    MemoryAvailablePatches offered;
    AvailablePatchesView::Patch plain;
    plain.version = "17.0.4";
    AvailablePatchesView::Patch full;
    full.version = "17.0.5";
    full.timestamp = "1425464527";
    full.type = "hotfix";
    full.security = true;
    full.forced = true;
    offered.offered[{"quarn", "17.0"}] = {plain, full};
    offered.offered[{"quarn", "18.0"}] = {full};

    // Without the patch manager only the database speaks.
    std::string out = print(nullptr, ReleasesReporter::modeAll);
    EXPECT_EQ(attributesOf(out, "q17"),
              "id=q17 codename=Elm action=up2date installed_patch=17.0.3 last_update=2015-Mar-04 10:22:07");
    EXPECT_EQ(out.find("<patches"), std::string::npos) << out;

    out = print(&offered, ReleasesReporter::modeAll);
    EXPECT_NE(out.find("<release id=\"q17\" codename=\"Elm\" action=\"up2date\" installed_patch=\"17.0.3\" "
                       "last_update=\"2015-Mar-04 10:22:07\" available_patch=\"17.0.5\"><patches>"
                       "<patch version=\"17.0.4\" />"
                       "<patch version=\"17.0.5\" timestamp=\"1425464527\" type=\"hotfix\" security=\"true\" "
                       "forced=\"true\" /></patches><description>Quarn 17</description><version>17.0</version>"
                       "<zqa_api_version>2.1</zqa_api_version></release>"),
              std::string::npos)
        << out;
    EXPECT_EQ(attributesOf(out, "q18"), "id=q18 codename=Ash action=upgrade");
    EXPECT_EQ(xmllintProblems(out), "");

    // No patch on offer still gives the (empty) patches element.
    offered.offered.clear();
    out = print(&offered, ReleasesReporter::modeAll);
    EXPECT_NE(out.find("last_update=\"2015-Mar-04 10:22:07\"><patches /><description>Quarn 17"), std::string::npos)
        << out;
}

TEST_F(ReleasesListing, LastUpdateIsTheLaterRealTime)
{
    xmlOutput = true;
    const ptime none;
    const ptime never(boost::posix_time::pos_infin);
    const ptime early = time_from_string("2014-12-01 08:00:00");
    const ptime late = time_from_string("2015-03-04 10:22:07");
    struct Case {
        const char* patch;
        ptime patchTime;
        ptime installedAt;
        const char* expected;
    } cases[] = {
        {"17.0.3", late, early, "installed_patch=17.0.3 last_update=2015-Mar-04 10:22:07"},
        {"17.0.3", early, late, "installed_patch=17.0.3 last_update=2015-Mar-04 10:22:07"},
        {"17.0.3", none, early, "installed_patch=17.0.3 last_update=2014-Dec-01 08:00:00"},
        {"17.0.3", never, none, "installed_patch=17.0.3"},
        // No applied patch: the installation time alone, even when a stale patch time is held.
        {"", late, early, "last_update=2014-Dec-01 08:00:00"},
        {"", none, ptime(boost::posix_time::neg_infin), ""},
        {"", none, time_from_string("2015-03-04 10:22:07.000250"), "last_update=2015-Mar-04 10:22:07.000250"},
    };
    for (const Case& c : cases) {
        MemoryAppliedPatches applied;
        applied.entries[{"quarn", "17.0"}] = {c.patch, c.patchTime, c.installedAt};
        reportSettings::appliedPatches = [&applied]() -> const AppliedPatchesView& { return applied; };
        std::string expected = "id=q17 codename=Elm action=up2date";
        if (*c.expected) {
            expected += std::string(" ") + c.expected;
        }
        EXPECT_EQ(attributesOf(print(nullptr, ReleasesReporter::modeAll), "q17"), expected)
            << c.patch << " " << c.patchTime << " " << c.installedAt;
    }
}

TEST_F(ReleasesListing, DatabaseErrorsReachTheCaller)
{
    xmlOutput = true;
    reportSettings::appliedPatches = []() -> const AppliedPatchesView& {
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << "microupdates.xml is broken";
    };
    std::ostringstream os;
    try {
        ReleasesReporter(&sample.catalog(), nullptr, ReleasesReporter::modeAll).put(os);
        FAIL() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(e.text(), "microupdates.xml is broken\n");
    }
    EXPECT_EQ(os.str(), "");
}

TEST_F(ReleasesListing, SelectorsLimitBothFormsToTheirProducts)
{
    reportSettings::isProdIDSelected = [](const std::string& id) { return id == "folimar"; };
    EXPECT_EQ(print(nullptr, ReleasesReporter::modeAll),
              "--- prod_id  release_id           (description)                            (tiers) ---\n"
              "folimar      folimar-1.0-long-release-id (Folimar 1.0)                            (stable)\n");
    xmlOutput = true;
    EXPECT_EQ(print(nullptr, ReleasesReporter::modeAll),
              statusDocument("<releases><release id=\"folimar-1.0-long-release-id\" codename=\"\" action=\"install\">"
                             "<description>Folimar 1.0</description><version>1.0</version></release></releases>"));
}

TEST_F(ReleasesListing, UpgradeCommandFailsAfterTheTableOrInsteadOfTheDocument)
{
    reportSettings::command = 3;
    const std::string expected =
        "The 'upgrade' command requires the release to be explicitly specified. Make sure that either both product "
        "ID and release version, or release ID are present on the command line. Consult the table above or the "
        "output of the 'list' command for possible values.\n";
    for (bool xml : {false, true}) {
        xmlOutput = xml;
        std::ostringstream os;
        try {
            ReleasesReporter(&sample.catalog(), nullptr, ReleasesReporter::modeAll).put(os);
            FAIL() << "no error";
        } catch (const error& e) {
            EXPECT_EQ(e.text(), expected);
            EXPECT_EQ(e.e_class, 2);
            EXPECT_EQ(e.repeat, 1);
            EXPECT_EQ(e.sysState, 1);
            EXPECT_EQ(e.support, 2);
        }
        EXPECT_EQ(os.str(), xml ? "" : kSampleTable);
    }
}

TEST(ReleasesListingEdges, EmptyCatalogPrintsAPlainReport)
{
    ListingEnvironment environment;
    // The only release has no build, so the catalog keeps none.
    FixtureCatalog empty({{"products.inf3",
                           "<product id=\"quarn\" name=\"Quarn\"><keypackages><keypackage>q</keypackage></keypackages>"
                           "<release id=\"r\" name=\"R\" version=\"1\" upgrade_allowed_from=\"0\"/></product>"}},
                         {});
    ASSERT_TRUE(empty.catalog().getReleases().empty());
    // The upgrade command has nothing to complain about in an empty catalog.
    reportSettings::command = 3;
    const std::string noUpdates = "There are no updates. You have up-to-date versions of installed components.";
    const std::string noReleases = "There are no suitable product versions.";
    auto print = [&empty](int mode) {
        std::ostringstream os;
        ReleasesReporter(&empty.catalog(), nullptr, mode).put(os);
        return os.str();
    };
    EXPECT_EQ(print(ReleasesReporter::modeUpdates), "\n" + noUpdates + "\n");
    EXPECT_EQ(print(ReleasesReporter::modeAll), "\nERROR: " + noReleases + "\n");

    xmlOutput = true;
    EXPECT_EQ(print(ReleasesReporter::modeUpdates),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><morvane status=\"ok\" error_message=\"" +
                  noUpdates + "\" />\n");
    testing::internal::CaptureStderr();
    const std::string out = print(ReleasesReporter::modeAll);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: " + noReleases + "\n");
    EXPECT_EQ(out, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><morvane status=\"error\" "
                   "error_message=\"" + noReleases + "\" />\n");
}

TEST(ReleasesListingEdges, EverythingUpToDateGivesAnEmptyReleasesElement)
{
    ListingEnvironment environment;
    FixtureCatalog installed({{"products.inf3",
                               "<product id=\"quarn\" name=\"Quarn\"><keypackages><keypackage>quarn-core</keypackage>"
                               "</keypackages><release id=\"q17\" name=\"Quarn 17\" version=\"17.0\" "
                               "upgrade_allowed_from=\"0\"><build os_name=\"Linux\" os_vendor=\"CentOS\" "
                               "os_version=\"7\" os_arch=\"x86_64\" config=\"b.inf3\"/></release></product>"}},
                             sampleInstalled());
    xmlOutput = true;
    std::ostringstream os;
    ReleasesReporter(&installed.catalog(), nullptr, ReleasesReporter::modeUpdates).put(os);
    EXPECT_EQ(os.str(), statusDocument("<releases />"));
}

TEST(ReleasesListingEdges, UnclassifiedCatalogFailsBeforeAnyXml)
{
    ListingEnvironment environment;
    FixtureCatalog unclassified(sampleCatalogFiles(), sampleInstalled(), false);
    xmlOutput = true;
    std::ostringstream os;
    try {
        ReleasesReporter(&unclassified.catalog(), nullptr, ReleasesReporter::modeAll).put(os);
        FAIL() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(e.text(), "release Quarn 16 installation state not checked yet\n");
    }
    EXPECT_EQ(os.str(), "");
}

TEST(ReleasesListingEdges, NullCatalogIsAnInternalError)
{
    ListingEnvironment environment;
    std::ostringstream os;
    try {
        ReleasesReporter(nullptr, nullptr, ReleasesReporter::modeAll).put(os);
        FAIL() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(e.e_class, 3);
        EXPECT_EQ(e.text().rfind("Try of use NULL pointer: ", 0), 0u) << e.text();
    }
}
