/*
 * Checks the component listing as text and as XML, with and without the settings of a component.
 * Each test starts from a fresh fixture that builds a catalog, a tree of four components and an
 * empty ParamManager; listing() hands pointers to these to a new reporter and returns what it
 * writes. The output mode and the option switch are process globals, so a test sets them before it
 * calls listing() and the fixture's teardown puts them back. Text that goes to the console instead
 * of the stream is checked through LogCapture.
 */
#include "report/ComponentsReporter.h"

#include "ListingFixture.h"
#include "catalog/Build.h"
#include "common/OutputMode.h"
#include "common/error.h"
#include "components/TreeBuilder.h"
#include "params/Param.h"
#include "params/ParamManager.h"
#include "report/ReportSettings.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <sstream>

using namespace listingtest;

namespace {

/// A tree over two selected releases of the sample catalog (q18 of quarn and
/// folimar's) and one that is not selected (q17), with settings on "mail".
class ComponentsListing : public ::testing::Test {
protected:
    // The order of the place() calls is the order of the root nodes, and the expected text rows
    // follow it: base, mail, the long id, old.
    ComponentsListing()
    {
        sample.catalog().selectRelease("quarn", "q18");
        sample.catalog().selectRelease("folimar", "folimar-1.0-long-release-id");
        // Dereferencing begin() needs at least one build in each release; the sample catalog gives
        // all three a build for the CentOS 7 system set by ListingEnvironment.
        const auto q18 = *sample.release("q18").getBuilds().begin();
        const auto folimar = *sample.release("folimar-1.0-long-release-id").getBuilds().begin();
        const auto q17 = *sample.release("q17").getBuilds().begin();

        // No component called "libs" is in the tree, yet the XML test expects it as a dependency
        // of base. markRequired() shows there as required="true", an attribute the other
        // components lack.
        ZuComponent* base = place(tree.component("base", ZuComponent::MODE_UP2DATE, CS::REQ_LEAVE, q18));
        base->markRequired();
        base->requires = {"libs"};
        mail = place(tree.component("mail", ZuComponent::MODE_INSTALL, CS::REQ_LEAVE, q18));
        // This flag changes the name of the XML element itself, from component to component_1.
        mail->component_1 = true;
        // The XML test expects these as "mail,web", so the printed order is not the order given
        // here. The conflicts below, in contrast, are expected in the given order, ftp before
        // exim.
        mail->classes = {"web", "mail"};
        mail->hardwired_with = {"base"};
        mail->conflicts = {"ftp", "exim"};
        // The ampersand has to come out unchanged in the text listing and escaped in the XML.
        mail->description = "Mail & more";
        // The id has 20 characters and leaves no room for padding, so the text row has its action
        // bracket directly after the id.
        ZuComponent* site = place(tree.component("a-component-id-of-18", ZuComponent::MODE_UPGRADE, CS::REQ_LEAVE,
                                                 folimar));
        site->legacy = true;
        // Belongs to the release that is not selected: the text listing still shows it, the XML
        // listing leaves it out.
        place(tree.component("old", ZuComponent::MODE_ERROR, CS::REQ_LEAVE, q17));
    }
    // ListingEnvironment does not reset showOptions, so it is done here; the members, environment
    // among them, are destroyed after this body.
    ~ComponentsListing() override { reportSettings::showOptions = false; }

    using CS = ComponentsChangeset;

    // Hangs the component into the tree as a root node and returns the same pointer, so the
    // constructor can go on setting fields; they are read when listing() runs.
    ZuComponent* place(ZuComponent* component)
    {
        tree.manager.rootNodes.push_back(tree.node(component));
        return component;
    }

    /// Declares settings for mail from the children of a settings element.
    void declare(const std::string& xml)
    {
        // The wrapping element gives the document a single root for any number of settings. A
        // failed ASSERT leaves this helper only, and the test that called it runs on.
        TiXmlDocument document;
        document.Parse(("<settings>" + xml + "</settings>").c_str());
        ASSERT_FALSE(document.Error()) << document.ErrorDesc();
        params.loadComponentParams(mail, document.RootElement());
    }

    // Searches the loaded parameters in order and returns the first with that id. Callers use the
    // result at once, so declare() must have loaded the id before.
    std::shared_ptr<Param> param(const std::string& id)
    {
        for (const auto& p : params.getParams()) {
            if (p->getId() == id) {
                return p;
            }
        }
        ADD_FAILURE() << "no parameter " << id;
        return nullptr;
    }

    // Builds a new reporter on each call, so a test can change a setting and list again to see the
    // effect.
    std::string listing()
    {
        std::ostringstream os;
        ComponentsReporter(nullptr, &sample.catalog(), &tree.manager, &params).put(os);
        return os.str();
    }

    // Must stay the first member: its constructor fixes the detected system before the catalog
    // below is read and classified, and its destructor runs after theirs.
    ListingEnvironment environment;
    FixtureCatalog sample{sampleCatalogFiles(), sampleInstalled()};
    comptest::TreeBuilder tree;
    ParamManager params;
    // The component that declare() loads settings for; set by the constructor.
    ZuComponent* mail = nullptr;
};

// The listing without settings. Two tests expect it: one with options off, one with options on but
// none declared.
const char* const componentLines =
    "  base              [up2date] - base description\n"
    "  mail              [install] - Mail & more\n"
    "  a-component-id-of-18[upgrade] - a-component-id-of-18 description\n"
    "  old               [error] - old description\n";

}  // namespace

// The ParamManager is empty here too, but with showOptions off the console must stay silent about
// it.
TEST_F(ComponentsListing, TextListsEveryComponentOnce)
{
    testsupport::LogCapture log(0);
    EXPECT_EQ(listing(), componentLines);
    EXPECT_EQ(log.text(), "");
}

// Covers how a value line is chosen: a set value prints as Current, otherwise a default prints as
// Default, and a setting with neither gets no such line.
TEST_F(ComponentsListing, SettingsFollowTheirComponentWithValuesOrDefaults)
{
    // The settings differ in what they have to show: tls has no value and no default, notify has a
    // default in another letter case than the output, depth hangs below choice b only, and secret
    // is hidden and must not appear. The group turns into a heading with its settings one step
    // further in.
    declare("<setting id=\"port\" type=\"integer\" default-value=\"25\"><description>SMTP port</description>"
            "</setting>"
            "<setting id=\"tls\" type=\"boolean\"><description>Use TLS</description>"
            "  <setting id=\"cert\" type=\"string\"><description>Certificate</description></setting>"
            "</setting>"
            "<setting id=\"notify\" type=\"boolean\" default-value=\"Yes\"><description>Notify</description>"
            "</setting>"
            "<setting id=\"mode\" type=\"enum\" default-value=\"b\"><description>Mode</description>"
            "  <choice id=\"a\"><name>Alpha</name></choice><choice id=\"b\"><name>Beta</name>"
            "  <setting id=\"depth\" type=\"integer\"><description>Depth</description></setting></choice>"
            "</setting>"
            "<setting id=\"pass\" type=\"password\"><description>Password</description></setting>"
            "<setting id=\"secret\" type=\"hidden\" default-value=\"x\"/>"
            "<group><description>Limits</description>"
            "  <setting id=\"quota\" type=\"integer\"><description>Quota</description></setting>"
            "</group>");
    // port now has both a value and a default of 25; the listing must show 2525 and drop the
    // default. The password is eight characters long and the expected mask is eight stars, so this
    // case does not tell a fixed mask from one that follows the length.
    ASSERT_TRUE(param("port")->setValue("2525"));
    ASSERT_TRUE(param("pass")->setValue("s3cr3t!!"));
    reportSettings::showOptions = true;

    testsupport::LogCapture log(0);
    EXPECT_EQ(listing(),
              "  base              [up2date] - base description\n"
              "  mail              [install] - Mail & more\n"
              "    Option: port - SMTP port\n"
              "      Current: 2525\n"
              "    Option: tls - Use TLS\n"
              "    For variant 'yes' following sub-options available:\n"
              "      Option: cert - Certificate\n"
              "    Option: notify - Notify\n"
              "      Default: yes\n"
              "    Option: mode - Mode\n"
              "      a - Alpha\n"
              "      b - Beta\n"
              "      Default: b\n"
              "    For variant 'b' following sub-options available:\n"
              "      Option: depth - Depth\n"
              "    Option: pass - Password\n"
              "      Current: ********\n"
              "    === Limits ===\n"
              "      Option: quota - Quota\n"
              "  a-component-id-of-18[upgrade] - a-component-id-of-18 description\n"
              "  old               [error] - old description\n");
    // With settings declared, the console message about missing settings must not come.
    EXPECT_EQ(log.text(), "");

    // A boolean set to false has no sub-settings to show.
    ASSERT_TRUE(param("tls")->setValue("false"));
    // The searched text runs from the value of tls straight into notify, so a leftover line for
    // cert in between would break the match. The value set as "false" is printed as "no".
    EXPECT_NE(listing().find("    Option: tls - Use TLS\n      Current: no\n    Option: notify"), std::string::npos);
}

// The message goes to the console and not into the stream, so the listing itself stays the same as
// without options.
TEST_F(ComponentsListing, NoSettingsAtAllIsSaidOnTheConsole)
{
    reportSettings::showOptions = true;
    testsupport::LogCapture log(0);
    EXPECT_EQ(listing(), componentLines);
    EXPECT_EQ(log.text(), "None of the components have installation settings.\n");
}

// Components are grouped by the release of their build, and releases that are not selected are
// left out together with their components, here q17 with old.
TEST_F(ComponentsListing, TreeListsEachComponentUnderItsOwnRelease)
{
    xmlOutput = true;
    const std::string out = listing();
    // Dependencies are expected by kind, hardwired before conflict, and a component without any
    // still gets an empty dependencies element. No installed_patch attribute is expected while no
    // patch source is set.
    EXPECT_EQ(out,
              statusDocument(
                  "<releases>"
                  "<release id=\"q18\" version=\"18.0\"><description>Quarn 18 &amp; Friends</description><components>"
                  "<component id=\"base\" classes=\"\" action=\"up2date\" serverbuildtime=\"0\" localbuildtime=\"0\""
                  " serverversion=\"\" localversion=\"\" kernelupdate=\"false\" required=\"true\">"
                  "<description>base description</description>"
                  "<dependencies><dependency id=\"libs\" type=\"required\" /></dependencies></component>"
                  "<component_1 id=\"mail\" classes=\"mail,web\" action=\"install\" serverbuildtime=\"0\""
                  " localbuildtime=\"0\" serverversion=\"\" localversion=\"\" kernelupdate=\"false\">"
                  "<description>Mail &amp; more</description><dependencies>"
                  "<dependency id=\"base\" type=\"hardwired\" /><dependency id=\"ftp\" type=\"conflict\" />"
                  "<dependency id=\"exim\" type=\"conflict\" /></dependencies></component_1>"
                  "</components></release>"
                  "<release id=\"folimar-1.0-long-release-id\" version=\"1.0\"><description>Folimar 1.0</description>"
                  "<components><component legacy=\"true\" id=\"a-component-id-of-18\" classes=\"\""
                  " action=\"upgrade\" serverbuildtime=\"0\" localbuildtime=\"0\" serverversion=\"\""
                  " localversion=\"\" kernelupdate=\"false\"><description>a-component-id-of-18 description"
                  "</description><dependencies /></component></components></release>"
                  "</releases>"));
    EXPECT_EQ(xmllintProblems(out), "");

    // Entries are looked up by product id and version, so the key is "quarn" and "18.0", not the
    // release id q18. The function captures applied by reference, so applied has to live until
    // listing() has returned.
    MemoryAppliedPatches applied;
    applied.entries[{"quarn", "18.0"}].lastPatch = "4";
    reportSettings::appliedPatches = [&applied]() -> const AppliedPatchesView& { return applied; };
    EXPECT_NE(listing().find("<release id=\"q18\" version=\"18.0\" installed_patch=\"4\">"), std::string::npos);
}

// An empty stream after the error shows that the check comes before the first write, so not even
// the XML head is printed.
TEST_F(ComponentsListing, TreeWithSettingsIsRefusedBeforeAnythingIsPrinted)
{
    xmlOutput = true;
    reportSettings::showOptions = true;
    std::ostringstream os;
    try {
        // Written out because failure() from the fixture passes a single object to the reporter,
        // and this one takes four arguments.
        ComponentsReporter(nullptr, &sample.catalog(), &tree.manager, &params).put(os);
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(e.text(), "ComponentsReporter: --show-options with --enable-xml-output is not implemented.\n");
        EXPECT_EQ(e.e_class, 3);
    }
    EXPECT_EQ(os.str(), "");
}
