// The release list and the progress answer, made from the listing tests'
// fixture catalogs (a CentOS 7 system).

#include "webui/BackendProtocol.h"
#include "webui/DocTestSupport.h"

#include "catalog/Build.h"
#include "catalog/InstTypes.h"
#include "report/ListingFixture.h"
#include "report/ProductsProgress.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

using listingtest::FixtureCatalog;
using listingtest::ListingEnvironment;
using webuitest::answerRoot;
using webuitest::golden;

namespace {

/// The sample catalog and a product whose only build for this system is deprecated.
std::map<std::string, std::string> catalogFiles()
{
    std::map<std::string, std::string> files = listingtest::sampleCatalogFiles();
    // A reference into the map, so the insertion below changes the catalog file itself. Adding
    // old.inf3 later does not invalidate it, as std::map keeps its elements in place.
    std::string& products = files["products.inf3"];
    // The new product goes in front of the closing tag to stay inside the list. The sample has to
    // contain that tag: without it find gives npos and insert throws.
    products.insert(products.find("</products>"),
                    "  <product id=\"old\" name=\"Deprecated\" reference=\"old.inf3\"/>\n");
    // The build matches CentOS 7 on x86_64 and fails only through its deprecated flag, so that
    // flag alone accounts for the empty release list expected later.
    files["old.inf3"] =
        "<product id=\"old\"><keypackages><keypackage>old</keypackage></keypackages>"
        "<release id=\"u1\" name=\"U 1\" codename=\"\" version=\"1.0\" upgrade_allowed_from=\"0\">"
        "<build os_name=\"Linux\" os_vendor=\"CentOS\" os_version=\"7\" os_arch=\"x86_64\" config=\"u.inf3\" "
        "deprecated=\"true\"/>"
        "</release></product>";
    return files;
}

// Gives each test its own environment, catalog and protocol, so releases selected in one test are
// not selected in the next.
class ReleaseDocuments : public ::testing::Test {
protected:
    // Must stay the first member: members are built in the order of declaration and destroyed in
    // reverse, so the environment is there for the whole life of the sample catalog.
    ListingEnvironment environment;
    FixtureCatalog sample{catalogFiles(), listingtest::sampleInstalled()};
    BackendProtocol protocol;

    void SetUp() override
    {
        // As the web mode's catalog: releases that cannot be installed here are gone.
        sample.catalog().removeNotActualReleases();
        protocol.reset();
    }
};

}  // namespace

// Compares the full list with the golden file and then picks out single rules, so that
// regenerating that file cannot quietly drop them.
TEST_F(ReleaseDocuments, ListEveryProductAndTheReleasesWithABuildHere)
{
    // The hook is shared by the whole process. It is set back to null right after the one call
    // that needs it, before any check runs.
    webuiSettings::isFeedbackUndecided = [] { return true; };
    protocol.sendReleases(sample.catalog(), nullptr);
    webuiSettings::isFeedbackUndecided = nullptr;
    const std::string answer = answerRoot(protocol);
    EXPECT_EQ(answer, golden("releases.xml"));
    EXPECT_EQ(testsupport::xmllintProblems(answer), "");
    // The installed release alone counts its missing components, also when none are missing.
    EXPECT_NE(answer.find("id=\"q17\" version=\"17.0\" name=\"Quarn 17\" codename=\"Elm\" display_tag=\"currently "
                          "installed\" action=\"up2date\" num_of_not_installed_components=\"0\""),
              std::string::npos);
    // The first and the last occurrence are the same, so there is exactly one. The check above has
    // already found it, which rules out both being npos.
    EXPECT_EQ(answer.find("num_of_not_installed_components"), answer.rfind("num_of_not_installed_components"));
    // An excluded release leaves no trace of its id, but a product that has lost its only release
    // is still listed, with an empty releases element.
    EXPECT_EQ(answer.find("q19"), std::string::npos);
    EXPECT_NE(answer.find("<product name=\"Deprecated\" id=\"old\"><releases /></product>"), std::string::npos);
}

// Selects one release in each of two products and gives both an installation type, then sends the
// same catalog without the table.
TEST_F(ReleaseDocuments, InstallationTypesOnlyUnderSelectedReleasesAndOnlyWithTheTable)
{
    sample.catalog().selectRelease("quarn", "q18");
    sample.catalog().selectRelease("folimar", "folimar-1.0-long-release-id");
    InstTypes table;
    for (const char* id : {"q18", "folimar-1.0-long-release-id"}) {
        // The type is filed under a build, not a release. Taking the first build relies on the
        // release having at least one left after SetUp.
        const Build& build = **sample.release(id).getBuilds().begin();
        InstTypes::insttype_t typical;
        typical.names = {std::string("Typical ") + id};
        // Contains markup characters on purpose: unescaped, they would break the answer and
        // xmllint would report it.
        typical.description = "Most <used> & more";
        typical.components = {"base"};
        table.add(build, typical);
    }
    protocol.sendReleases(sample.catalog(), &table);
    const std::string answer = answerRoot(protocol);
    EXPECT_EQ(answer, golden("releases-types.xml"));
    EXPECT_EQ(testsupport::xmllintProblems(answer), "");

    // A second protocol, because the first already holds an answer. The selections in the catalog
    // remain, so the null table alone explains the missing installation types, and q18 itself must
    // still be listed.
    BackendProtocol without;
    without.reset();
    without.sendReleases(sample.catalog(), nullptr);
    EXPECT_EQ(answerRoot(without).find("installation_types"), std::string::npos);
    EXPECT_NE(answerRoot(without).find("id=\"q18\""), std::string::npos);
}

// The advice is sent with status "warning" instead of "ok". The product and its partners carry
// their names as description.
TEST_F(ReleaseDocuments, ReleaseAdviceNamesThePartners)
{
    ReleasesCompatibilityChecker::best_with_t record;
    record.product_id = "quarn";
    record.product_name = "Quarn";
    record.version = "18.0";
    // The four values are id, name, advised version and the version it replaces; the last comes
    // out as instead_of.
    record.items.push_back({"folimar", "Folimar", "1.1", "1.0"});
    protocol.sendBestWith({record});
    EXPECT_EQ(answerRoot(protocol),
              "<morvane status=\"warning\"><bestwith_info><product id=\"quarn\" description=\"Quarn\" "
              "version=\"18.0\"><bestwith id=\"folimar\" description=\"Folimar\" version=\"1.1\" "
              "instead_of=\"1.0\" /></product></bestwith_info></morvane>");
}

// Goes from explicit entries through the outcome flags to the registry. While the run is
// unfinished each entry shows its own state; once it is finished, success or failure decides the
// status of all of them.
TEST_F(ReleaseDocuments, ProgressFollowsTheRegistryAndTheOutcome)
{
    sample.catalog().selectRelease("quarn", "q18");
    // The 7 is no known state. Such an entry is still listed with its percentage, but without a
    // status attribute, and an error is logged.
    const std::vector<ProductsProgress::ReleaseProgress> entries = {
        {sample.catalog().findRelease("q18"), ProductsProgress::STATE_IN_PROGRESS, 40},
        {sample.catalog().findRelease("folimar-1.0-long-release-id"), 7, 10},
    };
    testsupport::LogCapture log(0);
    protocol.sendProgressEntries(entries, "", false, false, &sample.catalog());
    EXPECT_EQ(answerRoot(protocol),
              "<morvane status=\"ok\"><products><product id=\"quarn\" name=\"Quarn\" action=\"upgrade\" "
              "version=\"18.0\" codename=\"Ash\"><progress status=\"in_progress\" percentage=\"40\" /></product>"
              "<product id=\"folimar\" name=\"Folimar\" action=\"install\" version=\"1.0\" codename=\"\">"
              "<progress percentage=\"10\" /></product></products><console></console></morvane>");
    EXPECT_NE(log.text().find("ERROR: Internal error: product progress state=7"), std::string::npos);

    struct Case {
        bool useEntries;
        bool finished;
        bool success;
        const char* statuses;  // the progress elements in order
    };
    // The finished flag replaces even the unknown state 7 with completed or failed, while the
    // percentage stays at 40. Without entries the selected release is listed at 0 percent, waiting
    // until the run has finished.
    const Case cases[] = {
        {true, true, true, "<progress status=\"completed\" percentage=\"40\" /><progress status=\"completed\""},
        {true, true, false, "<progress status=\"failed\" percentage=\"40\" /><progress status=\"failed\""},
        {false, false, false, "<progress status=\"waiting\" percentage=\"0\" />"},
        {false, true, true, "<progress status=\"completed\" percentage=\"0\" />"},
    };
    for (const Case& c : cases) {
        BackendProtocol answer;
        answer.reset();
        answer.sendProgressEntries(c.useEntries ? entries : std::vector<ProductsProgress::ReleaseProgress>(),
                                   "a<b>\n", c.finished, c.success, &sample.catalog());
        std::string text = answerRoot(answer);
        std::string progress;
        // Cuts out each progress element from its opening to the end of "/>"; the 2 is the length
        // of that ending. Everything between the elements is dropped, so the table needs only the
        // statuses.
        for (std::size_t at = text.find("<progress"); at != std::string::npos; at = text.find("<progress", at + 1)) {
            progress += text.substr(at, text.find("/>", at) + 2 - at);
        }
        // Compares only as many characters as the case gives, so the second element's percentage
        // is left open.
        EXPECT_EQ(progress.substr(0, std::string(c.statuses).size()), c.statuses) << text;
        // The console text is escaped too, and its newline is written as a character reference.
        EXPECT_NE(text.find("<console>a&lt;b&gt;&#x0A;</console>"), std::string::npos) << text;
    }
    // Before any package is registered, the selected releases wait.
    BackendProtocol none;
    none.reset();
    // Without a ProductsProgress object, sendProgress fails with error 3113.
    EXPECT_EQ(testsupport::errorOf([&] { none.sendProgress("", false, false, &sample.catalog()); }).substr(0, 5),
              "3113 ");
    // Nothing passes this object on: that it exists is enough for sendProgress to find it, so it
    // has to live until the call below.
    ProductsProgress registry;
    // Uses the same protocol without another reset. The answer holds one products element, so the
    // failed call has left nothing behind. Only quarn appears, as no folimar release is selected
    // here.
    none.sendProgress("", false, false, &sample.catalog());
    EXPECT_EQ(answerRoot(none),
              "<morvane status=\"ok\"><products><product id=\"quarn\" name=\"Quarn\" action=\"upgrade\" "
              "version=\"18.0\" codename=\"Ash\"><progress status=\"waiting\" percentage=\"0\" /></product>"
              "</products><console></console></morvane>");
}
