/*
 * Exercises the reading of a build description into a BuildInfFile: what a valid file yields,
 * which text a faulty one fails with, and which faults are only logged. The parser tests compose
 * XML from shared snippets, write it to a fixture file and then look at the object, the captured
 * log or the exception. Two kinds of failure are kept apart: textOfError expects the program's own
 * error, messageOfXmlError a tinybind::err that arrives unconverted. Other tests compare a probe
 * program's output with a golden file, or call the component and element searches directly.
 */
#include "catalog/BuildInfFile.h"

#include "CatalogTestSupport.h"
#include "catalog/CatalogSettings.h"
#include "common/error.h"
#include "common/tinybind.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <functional>
#include <memory>
#include <string>

using testsupport::LogCapture;
using catalogtest::writeFixture;

namespace {

// The environment attribute is present though empty: a root that lacks it is refused, while an
// empty value is accepted.
const char* const rootAttributes =
    R"(os_name="Linux" os_vendor="Debian" os_version="12" os_arch="x86_64" environment="" build_dir="base")";
// Its single key package is enough to keep the component, so descriptions built on it pass the
// component checks and a test can vary the rest.
const char* const oneComponent = R"(<component name="c" description="C"><keypackages><keypackage name="k"/>)"
                                 R"(</keypackages></component>)";
/// A component whose only packages are in its bootstrapper: it is dropped.
const char* const bootstrapperOnly =
    R"(<component name="x" description="X"><bootstrapper><package name="s" file="s-1-1.noarch.rpm" version="1")"
    R"( release="1" arch="noarch" md5="0123456789abcdef0123456789abcdef" buildtime="1" size="1"/>)"
    R"(</bootstrapper></component>)";

/// A build description with the given root attributes and children.
std::string description(const std::string& attributes, const std::string& children)
{
    return "<?xml version=\"1.0\"?>\n<build " + attributes + ">\n" + children + "\n</build>\n";
}

/// A valid build description with one component and the given further children.
std::string withComponent(const std::string& children)
{
    return description(rootAttributes, std::string(oneComponent) + children);
}

// The two paths show up in different places: the second argument is the name used in the message
// about a missing component list, while the path of the fixture itself follows "Error while
// parse".
std::unique_ptr<BuildInfFile> load(const std::string& content)
{
    const std::string path = writeFixture("build.inf3", content);
    return std::unique_ptr<BuildInfFile>(new BuildInfFile(path, "P/D/build.inf3"));
}

// Runs the action and returns the text of the error it throws, after checking its class. For the
// default class 1 the repeat, sysState and support codes are compared too, so callers cover them
// without saying so; for another class only the class is compared. Other exception types are not
// caught here and go on to the caller.
std::string textOfError(const std::function<void()>& action, int expectedClass = 1)
{
    try {
        action();
    } catch (const error& e) {
        EXPECT_EQ(e.e_class, expectedClass);
        if (expectedClass == 1) {
            EXPECT_EQ(e.repeat, 1);
            EXPECT_EQ(e.sysState, 1);
            EXPECT_EQ(e.support, 3);
        }
        return e.text();
    }
    // FAIL() returns without a value and so works only in void functions. ADD_FAILURE() records
    // the failure and lets the empty string be returned.
    ADD_FAILURE() << "no error";
    return std::string();
}

// The counterpart of textOfError for failures of XML access. If the program's own error arrives
// instead, the exception was converted on its way, which counts as a failure of the test.
std::string messageOfXmlError(const std::function<void()>& action)
{
    try {
        action();
    } catch (const error& e) {
        ADD_FAILURE() << "unexpected error: " << e.text();
    } catch (const tinybind::err& e) {
        return e.message;
    }
    ADD_FAILURE() << "no tinybind::err";
    return std::string();
}

}  // namespace

TEST(BuildInfFileProbe, FullFixturePrintsItsGoldenFile)
{
    // Log lines arrive on the error stream and the printed description on the output stream, so
    // the golden file holds no log text. The unreachable feed and the dropped component ghost must
    // both leave the exit code at 0.
    const auto result = testsupport::run(
        {CATALOG_PROBE, "buildinf", "--log-level", "2", catalogtest::dataFile("full.inf3"), "P/D/full.inf3"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, testsupport::readFile(catalogtest::dataFile("full.golden")));
    // The unreachable feed of the fixture is only logged.
    EXPECT_NE(result.err.find("Failed to collect Extensions Catalog packages: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Warning: component ghost have no build or keypackages, ignore."), std::string::npos);
}

TEST(BuildInfFile, FileLevelFailuresCarryTheirCatalogTexts)
{
    // An empty path is reported as an empty attribute, not as a file that cannot be read.
    EXPECT_EQ(textOfError([] { BuildInfFile("", "x"); }), "The 'config' build attribute is empty.\n");

    const std::string missing = "/tmp/no-such-dir/build.inf3";
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test. The text after the prefix is left open here.
    EXPECT_EQ(textOfError([&] { BuildInfFile(missing, "x"); }).rfind("Syntax error in file " + missing + ":\n", 0), 0u);

    const std::string broken = writeFixture("broken.inf3", "<build os_name='a'>\n<component>\n</build>\n");
    const std::string brokenText = textOfError([&] { BuildInfFile(broken, "x"); });
    EXPECT_EQ(brokenText.rfind("Syntax error in file " + broken + ":\n", 0), 0u) << brokenText;
    // The string measured here ends in two newlines, one closing the prefix and one closing the
    // text. A longer error text therefore has something between them, the parser's description.
    EXPECT_GT(brokenText.size(), ("Syntax error in file " + broken + ":\n\n").size()) << "parser description missing";

    const std::string noRoot = writeFixture("noroot.inf3", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n");
    EXPECT_EQ(textOfError([&] { BuildInfFile(noRoot, "x"); }),
              "An XML root element was not found in the file " + noRoot + "\n");

    // This file is well-formed and has a root element, so it gets past the failures above and is
    // refused for the root's name alone.
    const std::string product = writeFixture("product.inf3", "<product id='quarn'/>\n");
    EXPECT_EQ(textOfError([&] { BuildInfFile(product, "x"); }),
              "The root element is named incorrectly in the file " + product + "\n");
}

TEST(BuildInfFile, RootAttributesAndSectionErrors)
{
    struct Case {
        const char* what;
        std::string content;
        std::string expected;  ///< the error text before the path suffix
        bool pathSuffix;
    };
    // Attributes of the same root fail in two ways: environment and os_arch give the bare message,
    // build_dir gives it with the path. A change to which part of the reading adds the path
    // therefore shows up here. Where a component list is missing, the message names the second
    // constructor argument and the suffix still names the fixture.
    const Case cases[] = {
        {"missing environment", description(R"(os_name="L" os_vendor="D" os_version="1" os_arch="a" build_dir="b")",
                                            oneComponent),
         "The attribute environment was not found.", false},
        {"missing os_arch", description(R"(os_name="L" os_vendor="D" os_version="1" environment="")", oneComponent),
         "The attribute os_arch was not found.", false},
        {"missing build_dir", description(R"(os_name="L" os_vendor="D" os_version="1" os_arch="a" environment="")",
                                          oneComponent),
         "The attribute build_dir was not found.", true},
        {"updates without directory", withComponent("<updates headers_file='h.gz'/>"),
         "The attribute updates_dir was not found.", true},
        {"thirdparty without directory", withComponent("<thirdparty/>"), "The attribute thirdparty_dir was not found.",
         true},
        {"extras without directory", withComponent("<extras/>"), "The attribute extras_dir was not found.", true},
        {"option package without name", withComponent("<updates updates_dir='u'><package/></updates>"),
         "The attribute name was not found.", true},
        {"option without value",
         withComponent("<updates updates_dir='u'><package name='p'><option name='o'/></package></updates>"),
         "The attribute value was not found.", true},
        {"removable package without name", withComponent("<removable_packages><package/></removable_packages>"),
         "The attribute name was not found.", true},
        {"preferred package without name", withComponent("<preferred_packages><package/></preferred_packages>"),
         "The attribute name was not found.", true},
        {"examine without script", withComponent("<examine scope='pre_any' name='e'/>"),
         "The attribute script was not found.", true},
        {"include without config", description(rootAttributes, "<include/>"), "The attribute config was not found.",
         true},
        {"ext_catalog without url", withComponent("<ext_catalog/>"), "The attribute url was not found.", true},
        {"only component dropped",
         description(rootAttributes, bootstrapperOnly),
         "The list of product components was not found in the file P/D/build.inf3", true},
        {"empty key package set",
         description(rootAttributes, R"(<component name="x" description="X"><keypackages/></component>)"),
         "The list of key packages of the component x is empty.", true},
        {"key package without name",
         description(rootAttributes, R"(<component name="x" description="X"><keypackages><keyprovide/>)"
                                     R"(</keypackages></component>)"),
         "The attribute name was not found.", true},
        {"component without description", description(rootAttributes, R"(<component name="x"/>)"),
         "The attribute description was not found.", true},
    };
    for (const Case& c : cases) {
        // The trace adds the case's name to failures reported anywhere in this pass, including
        // those inside textOfError.
        SCOPED_TRACE(c.what);
        const std::string path = writeFixture("case.inf3", c.content);
        LogCapture log;
        const std::string text = textOfError([&] { BuildInfFile(path, "P/D/build.inf3"); });
        // The whole text is compared. The message keeps its own full stop and the suffix begins
        // with another, so a case with a suffix reads "was not found.. Error while parse", then
        // the path and a newline.
        EXPECT_EQ(text, c.expected + (c.pathSuffix ? ". Error while parse " + path : std::string()) + "\n");
    }
}

TEST(BuildInfFile, DroppedComponentIsReportedBeforeTheMissingList)
{
    LogCapture log;
    EXPECT_NE(textOfError([] {
                  load(description(rootAttributes, bootstrapperOnly));
              }).find("The list of product components was not found"),
              std::string::npos);
    // Component x does stand in the file but was dropped, so the error can only speak of a missing
    // list; this warning is what tells the reason.
    EXPECT_NE(log.text().find("Warning: component x have no build or keypackages, ignore.\n"), std::string::npos);

    // An include entry alone is enough.
    auto file = load(description(rootAttributes, "<include config='other.inf3'/>"));
    // The include is turned into a placeholder component with a fixed name and the config value as
    // its description, which is why the list is not empty. The assertion ends the test on another
    // count, as the next lines index the first element.
    ASSERT_EQ(file->components.size(), 1u);
    EXPECT_EQ(file->components[0]->name, "dummy_component_name_for_include");
    EXPECT_EQ(file->components[0]->description, "other.inf3");
    EXPECT_FALSE(file->components[0]->uninstall_support);
}

TEST(BuildInfFile, CommaListFailureNamesTheComponent)
{
    for (const char* attribute : {"version_packages", "classes"}) {
        SCOPED_TRACE(attribute);
        // After C++ unescaping the attribute reads "a,b\" with its quotes. XML has no backslash
        // escapes, so the second quote closes the value, which is a,b and a lone backslash. The
        // splitter refuses that ending, and the gxtemplate element after it is still parsed as
        // XML.
        const std::string text = textOfError([&] {
            load(description(rootAttributes, std::string("<component name=\"web\" description=\"W\" ") + attribute +
                                                 "=\"a,b\\\"><gxtemplate name=\"t\"/></component>"));
        });
        const std::string newest = std::string(attribute) == "classes"
                                       ? "Failed to parse list of classes for product component 'web'."
                                       : "Failed to compile a list of key packages of the product component 'web'.";
        // Newest line first, then the splitter's own reason.
        ASSERT_EQ(text.rfind(newest + ". Error while parse ", 0), 0u) << text;
        const std::size_t firstEnd = text.find('\n');
        // The size must exceed the index of the first newline by more than 2, so at least two
        // characters follow it: a lone closing newline would not pass.
        EXPECT_GT(text.size(), firstEnd + 2) << "the splitter's line is missing: " << text;
    }
}

TEST(BuildInfFile, XmlAccessFailuresPassUnchanged)
{
    // Names and texts read through tinybind fail with tinybind::err, not with error, so code that
    // catches only error lets them through.
    EXPECT_EQ(messageOfXmlError([] {
                  load(withComponent("<component_groups><group><component/></group></component_groups>"));
              }).rfind("There is no attribute 'name' in element component (row:", 0),
              0u);
    EXPECT_EQ(messageOfXmlError([] {
                  load(withComponent("<installation_types><type name='t'><component/></type></installation_types>"));
              }).rfind("Text node not found in element 'component' (row:", 0),
              0u);
    EXPECT_EQ(messageOfXmlError([] { load(withComponent("<gpg_public_key></gpg_public_key>")); })
                  .rfind("Text node not found in element 'gpg_public_key'", 0),
              0u);

    // An installation type without components, or with an empty name, cannot happen in a valid file.
    textOfError([] { load(withComponent("<installation_types><type name='t'/></installation_types>")); }, 3);
    // A component element with nothing in it would already fail for its missing text node, as
    // above. The empty CDATA section supplies a text node whose value is empty, so the check of
    // the name itself is reached.
    textOfError(
        [] {
            load(withComponent(
                "<installation_types><type name='t'><component><![CDATA[]]></component></type></installation_types>"));
        },
        3);
}

// The kind of tinybind failure that ends a load elsewhere is turned into a warning inside this
// optional section, so load must return an object in each of the three blocks.
TEST(BuildInfFile, ProductSectionFaultsAreOnlyWarnings)
{
    {
        LogCapture log;
        auto file = load(withComponent(""));
        EXPECT_EQ(file->product_id, "");
        EXPECT_EQ(file->release_version, "");
        EXPECT_NE(log.text().find("Warning: There is some error during read optional config section 'product': "
                                  "There is no child element 'product' in tag 'build'"),
                  std::string::npos)
            << log.text();
    }
    {
        LogCapture log;
        auto file = load(withComponent(
            "<product id='quarn'><keypackages><keypackage>a</keypackage></keypackages>"
            "<keypackages><keypackage>b</keypackage><keypackage/></keypackages><release version='1'/></product>"));
        // What was read before the fault stays; the rest of the section is skipped.
        EXPECT_EQ(file->product_id, "quarn");
        // The first group is complete with a. The second has already met b when its textless
        // keypackage fails, yet a group counts only as a whole: one group remains, and b is not in
        // it.
        ASSERT_EQ(file->product_keypackages.size(), 1u);
        EXPECT_EQ(file->product_keypackages[0], std::vector<std::string>{"a"});
        EXPECT_EQ(file->release_version, "");
        EXPECT_NE(log.text().find("Text node not found in element 'keypackage'"), std::string::npos) << log.text();
    }
    {
        LogCapture log;
        auto file = load(withComponent("<product id='quarn'><keypackages><keypackage>a</keypackage></keypackages>"
                                       "</product>"));
        // The missing release is noticed only after the id and the key packages have been taken,
        // so its absence costs neither of them.
        EXPECT_EQ(file->product_id, "quarn");
        EXPECT_EQ(file->product_keypackages.size(), 1u);
        EXPECT_NE(log.text().find("There is no child element 'release' in tag 'product'"), std::string::npos);
    }
}

TEST(BuildInfFile, FlagAttributes)
{
    // The flags do not share one rule. gpgcheck accepts yes, true or the package family of the
    // host; send_feedback accepts true; uninstall_support accepts yes but not 1; persistent_repo
    // accepts true but not yes. Case matters, as Yes shows for gpgcheck and send_feedback, and a
    // missing attribute means false.
    struct Case {
        const char* attributes;
        bool gpgcheck, sendFeedback, uninstall, persistent;
    };
    // The test host is of the Debian family.
    const Case cases[] = {
        {R"(gpgcheck="deb" send_feedback="true" uninstall_support="yes" persistent_repo="true")", true, true, true,
         true},
        {R"(gpgcheck="rpm" send_feedback="Yes" uninstall_support="1" persistent_repo="yes")", false, false, false,
         false},
        {R"(gpgcheck="Yes")", false, false, false, false},
        {R"(gpgcheck="yes")", true, false, false, false},
        {R"(gpgcheck="true")", true, false, false, false},
        {"", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        LogCapture log;
        auto file = load(description(std::string(rootAttributes) + " " + c.attributes, oneComponent));
        EXPECT_EQ(file->gpgcheck, c.gpgcheck);
        EXPECT_EQ(file->send_feedback, c.sendFeedback);
        EXPECT_EQ(file->uninstall_support, c.uninstall);
        EXPECT_EQ(file->build_repo.persistent, c.persistent);
    }
}

TEST(BuildInfFile, RootNamedBuild1ReadsLikeBuild)
{
    LogCapture log;
    std::string content = withComponent("");
    // The counts 7 and 8 are the lengths of the strings searched for, so just the tag names change
    // and the attributes stay. Both tags have to be replaced, or the document would no longer be
    // well-formed.
    content.replace(content.find("<build "), 7, "<build_1 ");
    content.replace(content.find("</build>"), 8, "</build_1>");
    auto file = load(content);
    EXPECT_EQ(file->os_vendor, "Debian");
    EXPECT_EQ(file->build_repo.directory, "base");
    EXPECT_EQ(file->components.size(), 1u);
    // Absent optional sections are announced.
    for (const char* line : {"No updates section in this build\n", "No thirdparty section in this build\n",
                             "No extra section in this build\n", "No ext_catalog section in this build\n",
                             "No removers section in this build.\n", "No force remove packages list in this build.\n",
                             "No preferrers section in this build.\n"}) {
        // Each text is searched with its newline, so the ending counts too: the first four lines
        // have no full stop, the last three have one.
        EXPECT_NE(log.text().find(line), std::string::npos) << line;
    }
}

TEST(BuildInfFile, ElementCopiesOutliveTheDocument)
{
    LogCapture log;
    auto file = load(description(
        rootAttributes,
        R"(<component name="c" description="C"><package name="p" file="p-1-1.noarch.rpm" version="1" release="1")"
        R"( arch="noarch" md5="0123456789abcdef0123456789abcdef" buildtime="1" size="1">)"
        R"(<settings><param name="x"/></settings></package></component>)"
        R"(<bootstrapper><action kind="first"/></bootstrapper>)"));
    // By now load has returned. TinyXML nodes belong to their document and are deleted with it, so
    // the settings and bootstrapper elements must be copies of their own, children included, for
    // the accesses below to be valid.
    ASSERT_TRUE(file->components[0]->settings);
    EXPECT_EQ(file->components[0]->settings->ValueStr(), "settings");
    ASSERT_NE(file->components[0]->settings->FirstChildElement("param"), nullptr);
    ASSERT_TRUE(file->bootstrapper_element);
    EXPECT_STREQ(file->bootstrapper_element->FirstChildElement()->Attribute("kind"), "first");
    // The bootstrapper holds an action and no package: its element is kept even when it adds
    // nothing to the package list.
    EXPECT_TRUE(file->bootstrapper_packages.empty());
}

TEST(BuildInfFile, ComponentSearches)
{
    LogCapture log;
    // Only b has a description of its own: a's is empty, and c's is its name followed by a
    // placeholder, which counts as none. The literal for c needs the delimiter x because its text
    // contains a closing parenthesis followed by a quote, which would end a plain raw string.
    auto file = load(description(
        rootAttributes,
        R"(<component name="a" description=""><keypackages><keypackage name="ext-x"/></keypackages></component>)"
        R"(<component name="b" description="Own"><keypackages><keypackage name="ext-y"/></keypackages></component>)"
        R"x(<component name="c" description="c (description empty)"><keypackages><nokeypackage name="ext-x"/>)x"
        R"(<keypackage name="ext-y"/></keypackages></component>)"));
    const auto candidates = componentsWithoutOwnDescription(file->components);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0]->name, "a");
    EXPECT_EQ(candidates[1]->name, "c");
    EXPECT_EQ(findComponentByKeyPackage(file->components, "ext-x")->name, "a");
    // Both b and c have the key package ext-y, and the first in list order wins: b in the full
    // list, c among the candidates, where b is absent.
    EXPECT_EQ(findComponentByKeyPackage(file->components, "ext-y")->name, "b");
    EXPECT_EQ(findComponentByKeyPackage(candidates, "ext-y")->name, "c");
    // The name ext is only the beginning of the key package names, so the null result shows that
    // whole names are compared.
    EXPECT_EQ(findComponentByKeyPackage(file->components, "ext"), nullptr);
}

TEST(BuildInfFile, FindChildWithAttribute)
{
    TiXmlDocument document;
    document.Parse("<root><item name='a'/><item/><item name='b'/><other/></root>");
    TiXmlElement* root = document.RootElement();

    // The holder is input and output at once: its element goes in as the parent and comes back as
    // the child found, or as null with the reason in text. It has to be set to the root again
    // before each independent search.
    ElementHolder holder{root, ""};
    findChildWithAttribute(holder, "item", "name", "b");
    ASSERT_NE(holder.element, nullptr);
    EXPECT_STREQ(holder.element->Attribute("name"), "b");

    holder = ElementHolder{root, ""};
    // An empty attribute name switches the filter off, so the first item is taken.
    findChildWithAttribute(holder, "item", "", "");
    EXPECT_STREQ(holder.element->Attribute("name"), "a");

    holder = ElementHolder{root, ""};
    findChildWithAttribute(holder, "item", "name", "c");
    EXPECT_EQ(holder.element, nullptr);
    EXPECT_EQ(holder.text, "not found child element item in element root with attribute name=\"c\"");
    // A holder without element stays as it is.
    findChildWithAttribute(holder, "other", "", "");
    // An element named other does exist under the root. The result stays null and the text still
    // speaks of item, so in a chain of searches the first failure is the one reported.
    EXPECT_EQ(holder.element, nullptr);
    EXPECT_EQ(holder.text, "not found child element item in element root with attribute name=\"c\"");

    holder = ElementHolder{root, ""};
    findChildWithAttribute(holder, "missing", "", "");
    // Without an attribute to match, the message ends after the parent's name.
    EXPECT_EQ(holder.text, "not found child element missing in element root");

    holder = ElementHolder{root, ""};
    findChildWithAttribute(holder, "", "", "");
    EXPECT_EQ(holder.element, nullptr);
    EXPECT_EQ(holder.text, "not specified child element name");
}

TEST(BuildInfFile, InstallerVersionCheckSeesTheRootFirst)
{
    // This type is related neither to error nor to tinybind::err, so it reaches its handler below
    // only if the reader lets foreign exceptions through.
    struct RequiredInstaller {
        std::string version;
    };
    // The hook is shared by the whole process, so the previous one is kept and put back at the
    // end; otherwise later tests would load their files through this one.
    const auto savedCheck = catalogSettings::checkRequiredInstaller;
    catalogSettings::checkRequiredInstaller = [](TiXmlElement& root) {
        if (const TiXmlElement* required = root.FirstChildElement("exact_required_morvane")) {
            throw RequiredInstaller{required->Attribute("version")};
        }
    };
    // The check runs before the root's name is judged, and its exception passes unchanged.
    const std::string path = writeFixture("selfupgrade.inf3", "<product><exact_required_morvane version='9.9'/>"
                                                              "</product>");
    // The root here is a product element, which the reader refuses as wrongly named when no hook
    // steps in. Getting RequiredInstaller instead of that error proves the order.
    try {
        BuildInfFile file(path, "x");
        ADD_FAILURE() << "the check did not run";
    } catch (const RequiredInstaller& r) {
        EXPECT_EQ(r.version, "9.9");
    } catch (const error& e) {
        ADD_FAILURE() << e.text();
    }
    LogCapture log;
    // The hook is still installed at this point: a description without the element it looks for
    // passes it and loads as usual.
    EXPECT_NO_THROW(load(withComponent("")));
    catalogSettings::checkRequiredInstaller = savedCheck;
}
