// The extension tool's four commands against its stand-in, the source of
// installed extensions, and the installation engine's extension steps.

#include "patches/ExtensionTool.h"

#include "common/Termination.h"
#include "common/error.h"
#include "common/tinybind.h"
#include "components/ComponentManager.h"
#include "install/Bootstrapper.h"
#include "install/EngineFixture.h"
#include "install/TestInstaller.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/StringPool.h"
#include "patches/SourceSysQuarnExt.h"
#include "support/EnglishCatalog.h"
#include "support/ExtensionStandIn.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

using testsupport::ExtensionStandIn;

namespace {

/// An extension package as the catalog offers it (type 'e'), or installed
/// (type 's'), added to the repository.
ExtCatalogPackage* extension(Repository& repository, const std::string& code, const std::string& version,
                             const std::string& url = "", char type = 'e', const std::string& displayName = "")
{
    // The package is built from an element, so name, version, release and architecture are
    // attributes; type, code, display name and URL are set on the object afterwards.
    TiXmlElement element("package");
    element.SetAttribute("name", "ext-" + code);
    element.SetAttribute("file", "");
    // The first dash separates version from release: 1.9-4 gives 1.9 and 4. Without a dash,
    // substr(0, npos) takes the whole string and the release is empty, as for 1.0.
    const std::string::size_type dash = version.find('-');
    element.SetAttribute("version", version.substr(0, dash));
    element.SetAttribute("release", dash == std::string::npos ? "" : version.substr(dash + 1));
    element.SetAttribute("arch", "noarch");
    // The cast relies on TYPE_EXTCATALOG being the type asked for one line below. Callers use the
    // raw pointer after this function returns and do not delete it.
    auto* package = static_cast<ExtCatalogPackage*>(
        Repository::keepForever(Package::createFromElement(&element, Package::TYPE_EXTCATALOG)));
    package->setType(type);
    package->setCode(code);
    package->setDisplayName(displayName.empty() ? code : displayName);
    if (!url.empty()) {
        package->setDownloadUrl(url);
    }
    repository.addPackage(package, nullptr);
    return package;
}

// Counts occurrences, so two on one line count twice. The search resumes one character after each
// match, so overlapping ones count as well. The number comes back as text, which is why callers
// compare it with "1" or "0".
std::string lineCount(const std::string& text, const std::string& piece)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++count;
    }
    return std::to_string(count);
}

class ExtensionToolTest : public ::testing::Test {
protected:
    testsupport::EnglishCatalog english;
    ExtensionStandIn tool;
};

// A listing carries no version, so the packages get version 0 and release 0 as placeholders. That
// is why code bar-2 is printed as ext-bar-2-0-0.
TEST_F(ExtensionToolTest, ListingLinesBecomeProvisionalPackages)
{
    // Two of these lines count. foo-Foo has no blanks around its dash, foo_bar has an underscore
    // in the code, and the second foo line has no name. In the bar-2 line the blanks around code
    // and separator are dropped, while the two inside the name stay.
    tool.list("foo - Foo Bar\nfoo-Foo\nfoo_bar - X\nfoo - \n  bar-2   -   Bar  Baz  \n\n");
    testsupport::LogCapture log(3);
    const auto found = ExtensionTool::detectInstalledExtensions();
    std::vector<std::string> seen;
    for (const auto& package : found) {
        std::ostringstream os;
        os << *package << " " << static_cast<char>(package->getType()) << " " << package->getCode() << " '"
           << package->getDisplayName() << "'";
        seen.push_back(os.str());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"ext-foo-0-0.noarch e foo 'Foo Bar'", "ext-bar-2-0-0.noarch e bar-2 'Bar  Baz'"}));
    EXPECT_NE(log.text().find("Detected installed extensions:  'foo' 'bar-2'\n"), std::string::npos) << log.text();
}

// One bad line, or a failing exit status, costs one warning and no good entry: foo stands before
// the bad line and bar after it, and both must be found.
TEST_F(ExtensionToolTest, HostileListingsKeepWhatWasReadBefore)
{
    struct Case {
        std::string name;
        std::string list;
        int status;
        std::string warning;
    } cases[] = {
        {"a 100 KB line", "foo - Foo\n" + std::string(100 * 1024, 'x') + " - y\nbar - Bar\n", 0,
         "longer than 4095 bytes"},
        {"bytes that are not UTF-8", "foo - Foo\nbad - \xff\xfe\nbar - Bar\n", 0, "not UTF-8"},
        {"a failing tool", "foo - Foo\nbar - Bar\n", 5, "WARNING: failed to detect installed extensions, error: "},
    };
    for (const Case& c : cases) {
        // The third case lists two good lines and then exits with status 5, so output read before
        // a failure still counts.
        tool.list(c.list, c.status);
        // A new capture for each case keeps the warning count below from including warnings of
        // earlier cases.
        testsupport::LogCapture log(1);
        const auto found = ExtensionTool::detectInstalledExtensions();
        // The size is asserted, not just expected, because the next lines index both elements.
        ASSERT_EQ(found.size(), 2u) << c.name;
        EXPECT_EQ(found[0]->getCode(), "foo");
        EXPECT_EQ(found[1]->getCode(), "bar");
        EXPECT_EQ(lineCount(log.text(), "WARNING"), "1") << c.name << ": " << log.text();
        EXPECT_NE(log.text().find(c.warning), std::string::npos) << c.name << ": " << log.text();
    }
}

// An empty version can mean three things: the tool answered with nothing, there was no package, or
// the query failed. Of these, the failed query logs a warning.
TEST_F(ExtensionToolTest, VersionQueries)
{
    Repository repository;
    tool.installed("foo", "1.2-3");
    tool.answerInfo("silent", "");
    testsupport::LogCapture log(1);
    EXPECT_EQ(ExtensionTool::detectExtensionVersion(extension(repository, "foo", "1.0")), "1.2-3");
    EXPECT_EQ(ExtensionTool::detectExtensionVersion(extension(repository, "silent", "1.0")), "");
    EXPECT_EQ(ExtensionTool::detectExtensionVersion(nullptr), "");
    // This must stand before the query for absent, whose warning would otherwise hide one from the
    // three silent queries above.
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(ExtensionTool::detectExtensionVersion(extension(repository, "absent", "1.0")), "");
    // An empty stream is written as ~empty in the message, whereas the tool's error output is
    // quoted as it came, with its own line break.
    EXPECT_EQ(log.text(), "WARNING: failed to detect extension package 'ext-absent' version, stdout: ~empty\nstderr: "
                          "extension absent is not installed\n\n");
}

TEST_F(ExtensionToolTest, AnUninstallFailureCarriesTheToolsErrorOutput)
{
    Repository repository;
    tool.fail("uninstall", "cannot remove foo\n");
    const error e = testsupport::caughtError(
        [&] { ExtensionTool::removeExtensionPackage(extension(repository, "foo", "1.0", "", 's', "Foo Bar")); });
    // The message names both the display name and the code. The tool's text ends in a line break
    // and the message adds another, hence the two at the end.
    EXPECT_EQ(e.text(), "Failed to uninstall the extension 'Foo Bar' (package: foo):\ncannot remove foo\n\n");
    testsupport::expectAttributes(e, 4, 0, 2, 2);
}

TEST_F(ExtensionToolTest, EveryValueReachesTheToolAsOneLiteralArgument)
{
    Repository repository;
    // In an unquoted shell command the ampersand, semicolon and space would break this URL into
    // several commands.
    const std::string url = "http://ext.example/get?a=1&b=2;c d";
    // The code combines a command substitution, both kinds of quote and a line break, so quoting
    // that handles just one of them would change the argument or break the call.
    const std::string code = "x$(touch /tmp/injected)'q\"\nz";
    ExtensionTool::installExtensionPackage(extension(repository, "foo", "1.0", url));
    ExtensionTool::removeExtensionPackage(extension(repository, code, "1.0", "", 's'));
    ExtensionTool::detectExtensionVersion(extension(repository, code, "1.0"));
    const auto calls = tool.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"--upgrade-url", url}));
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"--uninstall", code}));
    EXPECT_EQ(calls[2].args, (std::vector<std::string>{"--get-xml-info", code}));
    for (const auto& call : calls) {
        EXPECT_EQ(call.env, "1");
    }
    struct stat st;
    // The file would exist if a shell had expanded the substitution inside the code, so its
    // absence shows that the text was not run.
    EXPECT_NE(::stat("/tmp/injected", &st), 0);

    // The variable was the tool's alone: the program and a later action never see it.
    EXPECT_EQ(std::getenv("QUARN_INTERNAL_PHP_EXEC"), nullptr);
    TiXmlDocument document;
    // The form ${NAME-unset} prints unset when the variable is not defined; a variable defined as
    // empty would print an empty line. The parser turns &gt; into the redirection sign before the
    // shell sees the command.
    tinybind::parse(document, "<action sequence=\"post\" "
                              "exec-cmd=\"echo ${QUARN_INTERNAL_PHP_EXEC-unset} &gt; /tmp/action-env\"/>");
    Bootstrapper::Action_ExecCmd action(*document.RootElement(), "quarn");
    EXPECT_TRUE(action.run());
    EXPECT_EQ(testsupport::readFile("/tmp/action-env"), "unset\n");
}

// A missing tool is treated as having no extensions when listing or querying, with a debug line
// and no warning. Installing needs the tool, so there the same state raises an error.
TEST_F(ExtensionToolTest, WithoutTheToolNothingIsListedAndInstallingFails)
{
    tool.remove();
    Repository repository;
    {
        // The inner block ends this capture before the next one starts with another level.
        testsupport::LogCapture log(3);
        EXPECT_TRUE(ExtensionTool::detectInstalledExtensions().empty());
        EXPECT_EQ(ExtensionTool::detectExtensionVersion(extension(repository, "foo", "1.0")), "");
        EXPECT_NE(log.text().find("DEBUG skip detecting installed extensions: /usr/local/hvd/bin/extension does not "
                                  "exist\n"),
                  std::string::npos);
        EXPECT_EQ(lineCount(log.text(), "WARNING"), "0");
    }
    testsupport::LogCapture log(1);
    const std::string raised = testsupport::errorOf(
        [&] { ExtensionTool::installExtensionPackage(extension(repository, "bar", "1.0", "http://x/bar")); });
    // rfind with position 0 tests for a prefix, so the text after the heading, which depends on
    // the shell, is left open.
    EXPECT_EQ(raised.rfind("4022 Failed to install or upgrade the extension 'bar' (package: bar):\n", 0), 0u) << raised;
    // 127 is the exit status a shell gives for a command it cannot find.
    EXPECT_NE(log.text().find(" installation failed with code 127, stdout: "), std::string::npos) << log.text();
}

// The three extensions cover the combinations: foo is offered and installed, baz is offered, bar
// is installed. The installed copies must be added beside the offers, not replace them.
TEST_F(ExtensionToolTest, TheSourceAddsOneInstalledCopyPerInstalledExtension)
{
    Repository repository;
    ComponentManager manager;
    extension(repository, "foo", "2.0-1", "http://ext.example/foo.zip");
    extension(repository, "baz", "1.0", "http://ext.example/baz.zip");
    tool.list("foo - Foo\nbar - Bar Name\n");
    tool.installed("foo", "1.9-4");
    tool.installed("bar", "1.5-2");
    SourceSysQuarnExt source(repository, &manager);
    testsupport::LogCapture log(1);
    // Called for its effect: it makes the source query the tool and fill the repository. Until
    // then the repository holds just the two offers.
    repository.getBriefInfo();

    std::vector<std::string> installed;
    for (const Package* p : repository.getPackages()) {
        // The offers stay in the repository with their own type, so filtering by system type
        // leaves the installed copies.
        if (p->getType() == Package::TYPE_SYSTEM) {
            std::ostringstream os;
            os << *p << " '" << p->getProperty("EXT_DISPLAY_NAME") << "' " << p->getProperty("EXT_DOWNLOAD_URL")
               << (p->getSource() == &source ? "" : " (other source)");
            installed.push_back(os.str());
        }
    }
    // For foo the version 1.9-4 comes from the tool, but the name foo and the URL come from the
    // offer, since the listing says Foo. Nothing is offered for bar, so its name comes from the
    // listing and its URL is empty.
    EXPECT_EQ(installed, (std::vector<std::string>{"ext-foo-1.9-4.noarch 'foo' http://ext.example/foo.zip",
                                                   "ext-bar-1.5-2.noarch 'Bar Name' "}));
    // baz is offered but not installed: its query fails once, with one warning.
    EXPECT_EQ(lineCount(log.text(), "WARNING"), "1") << log.text();
    EXPECT_NE(log.text().find("'ext-baz'"), std::string::npos);
}

// Constructing the source with a null manager succeeds; the error comes when the repository asks
// it for packages.
TEST_F(ExtensionToolTest, TheSourceNeedsAComponentManager)
{
    Repository repository;
    SourceSysQuarnExt source(repository, nullptr);
    EXPECT_EQ(testsupport::errorOf([&] { repository.getBriefInfo(); }),
              "3113 Internal error in SourceSysStd.cpp, line 36: ComponentManager object is missing.\n");
}

/// The engine's test installer, noting how many runs of the tool came
/// before its packages slot.
class CountingInstaller : public enginetest::TestInstaller {
public:
    CountingInstaller(Repository& repository, ComponentManager& manager, const ExtensionStandIn& tool)
        : TestInstaller(repository, manager, nullptr), tool(tool)
    {
    }
    void installPackages(cpkgs_t& list) override
    {
        // The mark is written before the base class runs, so it precedes the packages mark and
        // counts the tool runs finished by then.
        enginetest::mark("tool-calls-" + std::to_string(tool.calls().size()));
        TestInstaller::installPackages(list);
    }
    const ExtensionStandIn& tool;
};

// Two counts of tool runs fix the order: one taken just before the packages slot, one taken by a
// post action. Both must be 1, the removal, which leaves the installation for after the post
// actions.
TEST_F(ExtensionToolTest, TheEngineRemovesExtensionsFirstAndInstallsThemLast)
{
    ExtensionTool::connect();
    // The command substitution is evaluated when the action runs, so the marker shows how many
    // calls had been recorded at that moment and not when the tree was built.
    enginetest::Tree tree({enginetest::ProductSpec{
        "quarn", enginetest::component("quarn", "base"),
        enginetest::action("sequence=\"post\" exec-cmd=\"echo post-$(ls /tmp/extension-standin/calls | wc -l) "
                           "&gt;&gt; " +
                           enginetest::markerFile() + "\"")}});
    tree.load();
    tree.find("quarn", "base").select();
    ExtCatalogPackage* foo = extension(tree.repository, "foo", "1.0", "http://ext.example/foo?v=1&x=2");
    extension(tree.repository, "bar", "1.0", "", 's', "Bar");
    Package* remover = tree.repository.addRemoverFor("ext-bar");
    tool.installed("bar", "1.0");

    CountingInstaller installer(tree.repository, tree.manager, tool);
    // The plan names the installation before the removal, opposite to the order expected below, so
    // the order must come from the engine and not from the list.
    installer.plan({foo, remover});
    installer.install();
    EXPECT_EQ(enginetest::markers(), "download tool-calls-1 packages post-1");
    EXPECT_EQ(tool.callText(), "--uninstall bar | --upgrade-url http://ext.example/foo?v=1&x=2");
    // The registration made by connect is not tied to the fixture, so it is cleared here to keep
    // later tests in the same process free of extension steps.
    ExtensionSteps::setRegistered(nullptr);
}

}  // namespace
