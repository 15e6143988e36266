// The action time report in the box: which releases and components an
// action records, and how the file is kept.

#include "report/TimeReport.h"

#include "ListingFixture.h"
#include "components/ComponentFixture.h"
#include "components/ComponentManager.h"
#include "support/LogCapture.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace listingtest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

/// Each action of the report file as "duration status release-attributes |
/// component-attributes ...", attributes as name=value in file order.
std::vector<std::string> actions()
{
    std::vector<std::string> result;
    TiXmlDocument document;
    // A missing file and one that does not parse both give an empty list, so a comparison with
    // expected actions fails instead of crashing.
    if (!document.LoadFile(timeReportPath())) {
        return result;
    }
    for (TiXmlElement* a = document.RootElement()->FirstChildElement("action"); a; a = a->NextSiblingElement()) {
        std::string line = std::string(a->Attribute("duration")) + " " + a->Attribute("status");
        const auto attributes = [&line](const TiXmlElement* e) {
            for (const TiXmlAttribute* at = e->FirstAttribute(); at; at = at->Next()) {
                line += std::string(" ") + at->Name() + "=" + at->Value();
            }
        };
        // Every action is expected to have a release and a components element, the latter even
        // when it is empty. Only the first release element is read.
        attributes(a->FirstChildElement("release"));
        line += " |";
        for (TiXmlElement* c = a->FirstChildElement("components")->FirstChildElement(); c; c = c->NextSiblingElement()) {
            attributes(c);
        }
        result.push_back(line);
    }
    return result;
}

class TimeReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::insideSandbox());
        // Starts each test without a report file but with its directory in place, because
        // TimeReport does not create the directory, as the last block of this file's tests shows.
        testsupport::sh("rm -rf /var/log/quarn && mkdir -p /var/log/quarn/install");
    }

    /// A component of quarn selected for install, in the given install mode.
    void addComponent(const std::string& name, int mode)
    {
        // The manager takes the component over; rootNodes then gets an owning handle to the same
        // object, which makes it a root of the tree.
        ZuComponent* c = components
                             .adopt(comptest::makeComponent(comptest::makeBuild(), name, mode,
                                                            ComponentsChangeset::REQ_INSTALL))
                             .get();
        components.rootNodes.push_back(components.owning(c));
    }

    // Declared first, so it is set up before the component manager and outlives it.
    ListingEnvironment environment;
    ComponentManager components;
};

TEST_F(TimeReportTest, ReleasesAndComponentsOfAnAction)
{
    struct Case {
        std::string name;
        bool installed;
        std::vector<std::string> selected;
        bool withComponents;
        std::string expected;
    };
    // The mode follows from what is installed and selected. Nothing installed gives install with
    // an empty version; q17 installed and q18 selected gives upgrade with both ids; q17 selected
    // again gives update without a new_version. Without a component manager the action is
    // mu_install, the selected q18 stands as version, and nothing follows the bar. The second
    // selection of the first row is not in its expected line, as actions() reads one release only.
    const std::vector<Case> cases = {
        {"fresh install", false, {"q17", "folimar-1.0-long-release-id"}, true,
         "0 success version= new_version=q17 mode=install | name=quarn/base mode=I name=quarn/web mode=I"},
        {"upgrade", true, {"q18"}, true,
         "0 success version=q17 new_version=q18 mode=upgrade | name=quarn/base mode=I name=quarn/web mode=I"},
        {"component added", true, {"q17"}, true,
         "0 success version=q17 mode=update | name=quarn/base mode=I name=quarn/web mode=I"},
        {"patches only", true, {"q18"}, false, "0 success version=q18 mode=mu_install |"},
    };
    addComponent("base", ZuComponent::MODE_INSTALL);
    addComponent("web", ZuComponent::MODE_INSTALL);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reports add to an existing file, so without this the second row would find two actions.
        testsupport::sh("rm -f " + timeReportPath());
        FixtureCatalog catalog(sampleCatalogFiles(), c.installed ? sampleInstalled()
                                                                 : std::vector<std::pair<std::string, std::string>>{});
        for (const std::string& id : c.selected) {
            catalog.release(id).setSelected(true);
        }
        TimeReport report;
        // The last argument decides between success and failed. The report object was made just
        // before, hence the duration of 0 in the expected lines.
        report.report(&catalog.catalog(), c.withComponents ? &components : nullptr, true);
        EXPECT_EQ(actions(), std::vector<std::string>{c.expected});
    }
}

TEST_F(TimeReportTest, FailuresAreLoggedAndWriteNothingWrong)
{
    FixtureCatalog catalog(sampleCatalogFiles(), sampleInstalled());
    addComponent("base", ZuComponent::MODE_INSTALL);
    {
        // Three release records have no form in the file.
        catalog.release("q18").setSelected(true);
        // With q17 installed, the selections q18 and q18h bring the number of release records to
        // three.
        catalog.release("q18h").setSelected(true);
        testsupport::LogCapture log(2);
        TimeReport().report(&catalog.catalog(), &components, false);
        EXPECT_EQ(log.text(), "Unable to save time statistics to file - unexpected releases quantity\n");
        EXPECT_FALSE(testsupport::waitForFile(timeReportPath(), 0));
        // Back to one selected release, so the blocks below record a plain upgrade from q17 to
        // q18.
        catalog.release("q18h").setSelected(false);
    }
    {
        // An unreadable file is kept aside; the new one holds only the new action.
        writeFile(timeReportPath(), "<reports><action");
        TimeReport().report(&catalog.catalog(), &components, false);
        // The damaged content has to survive unchanged under the new name.
        EXPECT_EQ(readFile(timeReportPath() + ".bad"), "<reports><action");
        EXPECT_EQ(actions(), std::vector<std::string>{"0 failed version=q17 new_version=q18 mode=upgrade | "
                                                      "name=quarn/base mode=I"});
        // A readable one grows by one action.
        TimeReport().report(&catalog.catalog(), &components, true);
        EXPECT_EQ(actions().size(), 2u);
    }
    {
        testsupport::sh("rm -rf /var/log/quarn/install");
        testsupport::LogCapture log(2);
        TimeReport().report(&catalog.catalog(), &components, true);
        EXPECT_EQ(log.text(), "Unable to save time statistics: missed directory /var/log/quarn/install\n");
        // The missing directory is logged and not created, so nothing is written.
        EXPECT_FALSE(testsupport::waitForFile("/var/log/quarn/install", 0));
    }
}

}  // namespace
