// The installation summary of an error report.

#include "report/ToInstallReporter.h"

#include "ListingFixture.h"
#include "components/TreeBuilder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace listingtest;
using CS = ComponentsChangeset;

namespace {

std::string summary(BuildManager& catalog, const ComponentManager& components)
{
    std::ostringstream os;
    ToInstallReporter(&catalog, &components).put(os);
    return os.str();
}

// The padding lines the heading up with the rows. The versions title has 42 characters and 28
// spaces follow, 70 in all; a row has 6 characters of quotes and arrow and 64 spaces, also 70.
const std::string heading = "==== Components ====================\n"
                            "chked component                mode      'from => to' versions (use only as a hint)" +
                            std::string(28, ' ') + "   description\n";

}  // namespace

TEST(ToInstallReporter, SummaryOfReleasesAndComponents)
{
    ListingEnvironment environment;
    FixtureCatalog sample{sampleCatalogFiles(), sampleInstalled()};
    // Selects by product and release id. The long id overruns its column in the expected text and
    // is not cut.
    sample.catalog().selectRelease("folimar", "folimar-1.0-long-release-id");
    // Releases that do not apply to the system have no mode to show.
    sample.release("q16").setSelected(true);
    sample.release("q19").setSelected(true);

    comptest::TreeBuilder tree;
    auto place = [&tree](ZuComponent* component) {
        // Rows are printed in the order in which the components become root nodes, so the order of
        // the calls below is the order of the expected lines.
        tree.manager.rootNodes.push_back(tree.node(component));
        return component;
    };
    // Installed and left alone with an upgrade on offer; selected for
    // install; a removal of a component that is not installed and of one
    // that is; no request; a mode that has no name.
    place(tree.component("base", ZuComponent::MODE_UPGRADE, CS::REQ_LEAVE));
    // The mode column depends on mode and request together. An upgrade that is left alone and a
    // removal of something not installed show a blank mode, while a removal of an up-to-date
    // component shows remove.
    place(tree.component("mail", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL));
    place(tree.component("ftp", ZuComponent::MODE_INSTALL, CS::REQ_REMOVE));
    place(tree.component("dns", ZuComponent::MODE_UP2DATE, CS::REQ_REMOVE));
    place(tree.component("web", ZuComponent::MODE_UP2DATE, CS::REQ_UNSPECIFIED));
    // An error text takes the place of the mode and of everything after it, so this row has
    // neither versions nor description.
    place(tree.component("unknown", 99, CS::REQ_INSTALL));

    // Both versions are empty for these components, which leaves just the quotes, the arrow and
    // the padding.
    const std::string versions = "' => '" + std::string(64, ' ');
    EXPECT_EQ(summary(sample.catalog(), tree.manager),
              "==== Releases ======================\n"
              "Selected  quarn           q16             < release Quarn 16: update mode is not calculated.\n >\n"
              "Installed quarn           q17             [up2date]\n"
              "Selected  quarn           q19             < release Quarn 19: update mode is not calculated.\n >\n"
              "Selected  folimar         folimar-1.0-long-release-id [install]\n" +
                  heading + "L [ ] base                     [       ] " + versions +
                  " - base description\n"
                  "I [*] mail                     [install] " +
                  versions +
                  " - mail description\n"
                  "R [X] ftp                      [       ] " +
                  versions +
                  " - ftp description\n"
                  "R [X] dns                      [remove ] " +
                  versions +
                  " - dns description\n"
                  "L [=] web                      [up2date] " +
                  versions +
                  " - web description\n"
                  "I [*] unknown                  < unknown code was assigned to the product component.\n >\n");
}
