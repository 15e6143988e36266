// The command-line run mode through the installer binary, against the sample
// catalog from a local directory and from a loopback HTTP server.
#include "support/AptRepository.h"
#include "support/DebBuilder.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"
#include "support/WebRun.h"

#include <gtest/gtest.h>

using testsupport::runMorvane;
using testsupport::sh;

namespace {

// MORVANE_SOURCE_DIR is a macro the build must define as a string literal. Wrapping it in
// std::string makes the + a string concatenation. Tests that need to change the catalog work on a
// copy and leave this directory as it is.
const std::string catalogDir = std::string(MORVANE_SOURCE_DIR) + "/examples/catalog";

/// A run that loads the sample catalog's Debian build configures apt for its
/// product repositories, which are not served here: apt's index of the
/// system stays on loopback. Listings go on without the product's
/// repositories; a run that installs stops at their refresh.
using LoopbackApt = testsupport::apt::LoopbackSystem;

/// A copy of the sample catalog whose product repositories are published
/// empty and signed by the loopback system's trusted key: apt refreshes
/// them, and its dry run finds none of the product's packages.
struct EmptyProductRepositories : LoopbackApt {
    // The fixture owns the copy, so the directory lasts as long as the fixture object. Tests may
    // edit it freely, as the hidden component and disk-space check tests do.
    testsupport::TempDir catalog;

    // The base class is constructed first, so its systemKey exists by the time the repositories
    // are signed. The copy has to come before the publishing, which writes into directories below
    // it.
    EmptyProductRepositories()
    {
        // The trailing "/." copies the contents of the catalog, hidden files included, into the
        // existing directory. Without it cp would create a nested "catalog" directory, and the
        // paths used below would not match.
        if (sh("cp -r " + catalogDir + "/. " + catalog.path()).exitCode != 0) {
            // An ASSERT macro returns from the enclosing function and cannot be used in a
            // constructor, so a failed copy is reported by an exception, which ends the test
            // before its body runs.
            throw std::runtime_error("cannot copy the sample catalog");
        }
        testsupport::apt::ReleaseInfo product;
        // The product repository is published with two components, while the addon's repository
        // below gets the defaults of ReleaseInfo. The empty braces in both calls stand for no
        // packages.
        product.components = {"main", "updates"};
        testsupport::apt::publish(catalog / "quarn/12.6.1/apt-repository", product, {}, &systemKey);
        testsupport::apt::publish(catalog / "addons/backup-1.2/apt-repository", testsupport::apt::ReleaseInfo(), {},
                                  &systemKey);
    }
    std::string source() const { return catalog.path(); }
};

// Calling rfind with position 0 tests only the start of the output, so this is a prefix check:
// anything printed before the message makes it false. The text is compared byte for byte, spelling
// and leading newline included.
bool aptRefusedThePlan(const std::string& out)
{
    return out.rfind("\nERROR: Installation will not continue\n\nThe apg-get failed with the following message:\n", 0) ==
           0;
}

}  // namespace

// The text listing is compared as a whole, which fixes the column widths, the order from oldest to
// newest release and the absence of other lines. The XML listing is checked by fragments and for
// being well formed.
TEST(CommandLineMode, AllReleasesFromALocalCatalog)
{
    auto r = runMorvane({"--show-all-releases", "--source", catalogDir});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "--- prod_id  release_id           (description)                            (tiers) ---\n"
              "quarn        quarn_12_5_30        (Quarn 12.5.30)                          (stable)\n"
              "quarn        quarn_12_6_0         (Quarn 12.6.0)                           (release)\n"
              "quarn        quarn_12_6_1         (Quarn 12.6.1)                           (current)\n");

    r = runMorvane({"--enable-xml-output", "--show-all-releases", "--source", catalogDir});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("<morvane status=\"ok\"><releases><release id=\"quarn_12_5_30\""), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("<version>12.6.1</version>"), std::string::npos) << r.out;
    // xmllint reads the saved output from this file. With --noout it prints no document, and its
    // exit code 0 means the XML could be parsed.
    testsupport::writeFile("/tmp/releases.xml", r.out);
    EXPECT_EQ(sh("xmllint --noout /tmp/releases.xml").exitCode, 0);
}

TEST(CommandLineMode, ACatalogWithoutProductsIsAFailedListing)
{
    testsupport::TempDir catalog;
    // The index is well-formed XML with an empty root element, so what fails is the search for
    // products and not the parsing.
    testsupport::writeFile(catalog / "products.inf3", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vendors/>\n");
    const std::vector<std::vector<std::string>> listings = {
        {"list"}, {"list-all"}, {"--show-all-releases"}, {"--show-releases"}};
    // Each argument list is taken by value because the source is appended to it, while the table
    // itself is const.
    for (std::vector<std::string> args : listings) {
        // The four listings share the same expectations, so the trace adds the listing's first
        // argument to a failure message.
        SCOPED_TRACE(args[0]);
        args.insert(args.end(), {"--source", catalog.path()});
        testsupport::RunResult r = runMorvane(args);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "\nERROR: There are no suitable product versions.\n") << r.err;
        // The status tells the same end.
        const testsupport::RunResult status = runMorvane({"--query-status"});
        // The query is a run of its own, started after the listing has ended, so the outcome must
        // outlive the process that produced it. It has to follow its listing directly, before the
        // next listing runs.
        EXPECT_NE(status.out.find("\nMorvane failed: There are no suitable product versions.\n"), std::string::npos)
            << status.out;
    }
    // With XML output a failure exits 0 and says "error".
    testsupport::RunResult xml = runMorvane({"--show-all-releases", "--source", catalog.path(), "--enable-xml-output"});
    EXPECT_EQ(xml.exitCode, 0);
    EXPECT_NE(xml.out.find("status=\"error\""), std::string::npos) << xml.out;
}

// The local listing serves as the expected value for the remote one, so this test needs no change
// when releases are added to the catalog.
TEST(CommandLineMode, ListingsOverHttpMatchTheLocalOnes)
{
    testsupport::LoopbackServer server({"--root", catalogDir});
    auto local = runMorvane({"list-all", "--source", catalogDir});
    auto remote = runMorvane({"list-all", "--source", server.url()});
    EXPECT_EQ(remote.exitCode, 0) << remote.err;
    EXPECT_EQ(remote.out, local.out);

    auto product = runMorvane({"list", "quarn", "--source", server.url()});
    EXPECT_EQ(product.exitCode, 0) << product.err;
    // Naming the product gives the same text as list-all because quarn is the one product in the
    // sample catalog. A second product there would make the two outputs differ.
    EXPECT_EQ(product.out, local.out);

    auto products = runMorvane({"list", "--source", server.url()});
    EXPECT_EQ(products.exitCode, 0) << products.err;
    EXPECT_NE(products.out.find("quarn        (Quarn)"), std::string::npos) << products.out;
}

// Each selector error must end the run with exit code 1 and its own message. In the first case the
// same product is named twice: the repetition counts as two products and is not merged into one.
TEST(CommandLineMode, SelectorErrorsEndTheRun)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"list", "quarn", "quarn"},
         "Cannot select multiple products at once: quarn, quarn. Please specify only one of them on the command line."},
        {{"install", "12.5.30"}, "A product ID must be specified along with the version '12.5.30' to specify a release"},
        {{"--show-os-list"}, "No product version was selected."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--source", catalogDir});
        auto r = runMorvane(args);
        EXPECT_EQ(r.exitCode, 1) << c.message;
        // The message is searched for with its "ERROR: " prefix but without a line end, so further
        // text after it is accepted.
        EXPECT_NE(r.out.find(std::string("\nERROR: ") + c.message), std::string::npos) << r.out;
    }
}

TEST(CommandLineMode, ShowReleasesListsEvenWhenTheSelectionFails)
{
    // --show-releases asks for the installed release, which is not there.
    auto r = runMorvane({"--show-releases", "--source", catalogDir});
    // The failed selection does not reach the exit code, and the releases are still printed.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("quarn        quarn_12_6_1"), std::string::npos) << r.out;

    r = runMorvane({"--show-os-list", "--select-product-id", "quarn", "--select-release-latest", "--source",
                    catalogDir});
    EXPECT_EQ(r.exitCode, 0);
    // The system names are right-aligned to 13 columns: five spaces before the 8 letters of
    // Debian12, six before the 7 of CentOS7.
    EXPECT_EQ(r.out, "     Debian12: debian-12-x86_64.inf3\n      CentOS7: centos-7-x86_64.inf3\n");
}

TEST(CommandLineMode, UnreachableCatalogIsARepositoryError)
{
    // Nothing listens on this port: every attempt is refused at once.
    std::vector<std::string> args{"--show-all-releases", "--source", "http://127.0.0.1:9/", "--download-retry-count",
                                  "1"};
    auto r = runMorvane(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("\nERROR: ", 0), 0u) << r.out;

    // The same request is repeated with XML output. The exit code changes from 1 to 0, and the
    // failure is then told by the status and error_class attributes, so a caller reading XML
    // cannot rely on the exit code.
    args.insert(args.begin(), "--enable-xml-output");
    r = runMorvane(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("status=\"error\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("error_class=\"repository\""), std::string::npos) << r.out;
}

TEST(CommandLineMode, FailuresBeforeThePackagesGiveNoAdviceAboutPackages)
{
    // The last case writes into dpkg's own database directory, so the test refuses to start
    // outside the sandbox.
    ASSERT_TRUE(testsupport::insideSandbox());
    // Product repositories that are not served: an installation stops at
    // apt's refresh of them.
    LoopbackApt apt;
    testsupport::LoopbackServer locked({"--root", catalogDir, "--auth", "u:right"});
    const std::string refused = "http://u:wrong@" + locked.url().substr(7);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* reason;
    };
    // The order matters: the interrupted dpkg case must stay last, because the file it creates
    // remains in place until the loop is over and would change the outcome of any installation
    // after it. In the proxy case the source itself is reachable, but nothing listens on the
    // proxy's port, so the request does not get as far as the server.
    const Case cases[] = {
        {"unreachable catalog", {"list", "--source", "http://127.0.0.1:9/"}, "Couldn't connect to server"},
        {"unreachable proxy",
         {"install", "quarn", "12.6.1", "--source", locked.url(), "--proxy-host", "127.0.0.1", "--proxy-port", "9"},
         "through the proxy server 127.0.0.1:9"},
        {"refused source password", {"list", "--source", refused}, "The requested URL returned error: 401"},
        {"apt's refresh", {"install", "quarn", "12.6.1", "--source", catalogDir}, "Failed to update the apt cache"},
        {"interrupted dpkg",
         {"install", "quarn", "12.6.1", "--source", catalogDir},
         "dpkg was interrupted while it was changing packages"},
    };
    // One retry of a download, not three with growing pauses.
    const testsupport::TempDir rc;
    // The settings file is found through XDG_CONFIG_HOME, which each run below receives in its
    // environment. This keeps the retry count out of the argument lists of the table.
    testsupport::writeFile(rc / ".morvanerc", "DOWNLOAD_RETRY_COUNT=1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "interrupted dpkg") {
            // A file with a numeric name in dpkg's updates directory is the sign of an interrupted
            // dpkg. The arguments are those of the case before, yet the expected reason differs,
            // so this state must be noticed before apt's refresh fails.
            testsupport::writeFile("/var/lib/dpkg/updates/0001", "Status: install ok unpacked\n");
        }
        const testsupport::RunResult r = runMorvane(c.args, {"XDG_CONFIG_HOME=" + rc.path()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out.rfind("\nERROR: ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
        // Both phrases belong to advice about a package operation that went wrong. None of these
        // runs gets that far, so neither phrase may appear.
        for (const char* advice : {"packages were installed", "try to install the packages again"}) {
            EXPECT_EQ(r.out.find(advice), std::string::npos) << r.out;
        }
    }
    // The checks inside the loop are EXPECTs, which do not leave the function, so a failed check
    // does not skip this cleanup. A leftover file would make later tests see an interrupted dpkg.
    sh("rm -f /var/lib/dpkg/updates/0001");
}

TEST(CommandLineMode, InstallationGoesThroughApt)
{
    EmptyProductRepositories apt;
    // Everything means hidden components too on the command line.
    const std::string build = apt.catalog / "quarn/12.6.1/debian-12-x86_64.inf3";
    // sed exits with 0 even when its pattern matches nothing. The grep proves that the attribute
    // was really added, so a reworded catalog fails here and not in a misleading way further down.
    ASSERT_EQ(sh("sed -i "
                 "'s|<component name=\"dns\" description=\"DNS server\">|<component name=\"dns\" description=\"DNS "
                 "server\" hidden=\"true\">|' " + build + " && grep -q 'hidden=\"true\"' " + build)
                  .exitCode,
              0);
    auto r = runMorvane({"--select-product-id", "quarn", "--select-release-latest", "--install-everything",
                         "--source", apt.source(), "--no-daemon", "--debug"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(aptRefusedThePlan(r.out)) << r.out;
    // apt's reasons come with the message: the product's packages are not served here.
    EXPECT_NE(r.out.find("\nE: "), std::string::npos) << r.out;
    // The plan is about packages: the advice about them holds.
    EXPECT_NE(r.out.find("\nNot all packages were installed.\nPlease contact product technical support.\n"),
              std::string::npos)
        << r.out;
    const std::string log = testsupport::readFile("/var/log/quarn/install/morvane3.log");
    const std::size_t dryRun = log.find("--just-print install ");
    // This has to be an ASSERT: with npos as the start, the substr below would throw.
    ASSERT_NE(dryRun, std::string::npos) << log;
    // The text is cut from the start of the match to the end of that line, so that the package
    // checks look at the dry run's command and not at the rest of the log.
    const std::string planned = log.substr(dryRun, log.find('\n', dryRun) - dryRun);
    // The spaces on both sides make this a match of a whole argument: "quarn-dns=12.6.1-10" would
    // not pass. The dns component was marked hidden above, so finding its package shows that
    // --install-everything includes hidden components.
    EXPECT_NE(planned.find(" quarn-dns=12.6.1-1 "), std::string::npos) << planned;
    EXPECT_NE(planned.find(" quarn-mail=12.6.1-1 "), std::string::npos) << planned;
}

namespace {

/// The components of the sample catalog's Debian build on this host, where
/// coreutils and bash are installed and nothing of the panel is.
const char* const sampleComponents =
    "  base              [install] - Panel core\n"
    "  tools             [up2date] - Basic command-line tools for site users\n"
    "  shell             [up2date] - Command shell for site users\n"
    "  php               [install] - PHP support for web sites\n"
    "  backup            [install] - Scheduled backups of sites, mail and databases\n"
    "  nginx             [install] - nginx web server\n"
    "  apache            [install] - Apache web server\n"
    "  database          [install] - Database server\n"
    "  mail              [install] - Mail server\n"
    "  imap              [install] - IMAP and POP3 mailbox access\n"
    "  ftp               [install] - FTP access to web sites\n"
    "  dns               [install] - DNS server\n";

// The list is taken by value, so the caller's arguments stay unchanged and can be reused for
// another source.
std::vector<std::string> withSource(std::vector<std::string> args, const std::string& source = catalogDir)
{
    args.insert(args.end(), {"--source", source});
    return args;
}

// The release is selected by its identifier and not by --select-release-latest, so a newer release
// in the sample catalog would not change what these tests load.
const std::vector<std::string> selectLatest = {"--select-product-id", "quarn", "--select-release-id",
                                               "quarn_12_6_1"};

// The selection comes first, then the options of the test, then the source. For example,
// {"--show-components"} becomes --select-product-id quarn --select-release-id quarn_12_6_1
// --show-components --source followed by the catalog directory.
std::vector<std::string> latestWith(const std::vector<std::string>& more, const std::string& source = catalogDir)
{
    std::vector<std::string> args = selectLatest;
    args.insert(args.end(), more.begin(), more.end());
    return withSource(args, source);
}

}  // namespace

TEST(CommandLineMode, ComponentsAreListedAlikeByBothGrammarsLocallyAndOverHttp)
{
    LoopbackApt apt;
    auto words = runMorvane(withSource({"list", "quarn_12_6_1", "--components"}));
    EXPECT_EQ(words.exitCode, 0) << words.out << words.err;
    // The whole output is compared with one shared constant, here and in the two checks that
    // follow, so the command words, the options and the HTTP source must agree down to the
    // spacing.
    EXPECT_EQ(words.out, sampleComponents);
    auto options = runMorvane(latestWith({"--show-components"}));
    EXPECT_EQ(options.exitCode, 0) << options.err;
    EXPECT_EQ(options.out, sampleComponents);

    testsupport::LoopbackServer server({"--root", catalogDir});
    auto remote = runMorvane(withSource({"list", "quarn_12_6_1", "--components"}, server.url()));
    EXPECT_EQ(remote.exitCode, 0) << remote.err;
    EXPECT_EQ(remote.out, sampleComponents);

    auto xml = runMorvane(withSource({"list", "quarn_12_6_1", "--components", "--xml"}, server.url()));
    EXPECT_EQ(xml.exitCode, 0) << xml.err;
    testsupport::writeFile("/tmp/components.xml", xml.out);
    EXPECT_EQ(sh("xmllint --noout /tmp/components.xml").exitCode, 0);
    // The base component is not installed, which shows in the local values: a build time of 0 and
    // an empty version, next to the server's 1754000000 and 12.6.1-1.
    EXPECT_NE(xml.out.find("<release id=\"quarn_12_6_1\" version=\"12.6.1\"><description>Quarn 12.6.1</description>"
                           "<components><component id=\"base\" classes=\"\" action=\"install\""
                           " serverbuildtime=\"1754000000\" localbuildtime=\"0\" serverversion=\"12.6.1-1\""
                           " localversion=\"\" kernelupdate=\"false\"><description>Panel core</description>"
                           "<dependencies /></component>"),
              std::string::npos)
        << xml.out;
    EXPECT_NE(xml.out.find("<component id=\"ftp\" classes=\"\" action=\"install\""), std::string::npos);
    // A conflict is listed as a dependency with its own type. A request for both mail and ftp is
    // refused in the conflict test below.
    EXPECT_NE(xml.out.find("<dependencies><dependency id=\"mail\" type=\"conflict\" /></dependencies>"),
              std::string::npos);
}

TEST(CommandLineMode, ComponentSettingsAreListedWithTheirDefaults)
{
    LoopbackApt apt;
    auto r = runMorvane(latestWith({"--show-components", "--show-options"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The fragment runs from the password setting straight to the next component. It therefore
    // also proves that no default is printed for the password, unlike for the port.
    EXPECT_NE(r.out.find("  base              [install] - Panel core\n"
                         "    Option: port - Port of the panel's web interface\n"
                         "      Default: 8443\n"
                         "    Option: admin_password - Password of the panel's administrator\n"
                         "  tools "),
              std::string::npos)
        << r.out;
    // The certificate setting applies to the variant 'yes' of tls, so it is nested under it and
    // indented two columns further. The fragment ends at the next component, so an additional
    // setting of mail would break the match.
    EXPECT_NE(r.out.find("  mail              [install] - Mail server\n"
                         "    Option: tls - Offer TLS to mail clients and servers\n"
                         "      Default: yes\n"
                         "    For variant 'yes' following sub-options available:\n"
                         "      Option: certificate - Certificate and key file for TLS\n"
                         "        Default: /etc/quarn/mail.pem\n"
                         "    Option: spam_filter - How strictly incoming mail is filtered\n"
                         "      none - No filtering\n"
                         "      basic - Known spam sources only\n"
                         "      strict - Known sources and content rules\n"
                         "      Default: basic\n"
                         "  imap "),
              std::string::npos)
        << r.out;

    r = runMorvane(latestWith({"--show-components", "--show-options", "--enable-xml-output"}));
    EXPECT_EQ(r.exitCode, 0);
    // The refusal must come before any output of the listing: a document with both releases and an
    // error would be ambiguous.
    EXPECT_EQ(r.out.find("<releases>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("error_message=\"ComponentsReporter: --show-options with --enable-xml-output is not "
                         "implemented."),
              std::string::npos)
        << r.out;
}

TEST(CommandLineMode, ConflictingComponentsAreRefusedInTextAndXml)
{
    EmptyProductRepositories apt;
    // The request names mail before ftp while the message lists ftp first, so the order in the
    // message does not follow the command line.
    const std::string message =
        "\nERROR: Installation or removal requests for the following components conflict with each other: ftp, mail\n";
    auto r = runMorvane(latestWith({"--install-component", "mail", "--install-component", "ftp"}, apt.source()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind(message, 0), 0u) << r.out;

    r = runMorvane(latestWith({"--install-component", "mail", "--install-component", "ftp", "--enable-xml-output",
                               "--no-daemon"}, apt.source()));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("error_message=\"Installation or removal requests for the following components conflict with "
                         "each other: ftp, mail"),
              std::string::npos)
        << r.out;
    // The class tells this failure apart from one of the catalog, which carries "repository" in
    // the unreachable catalog test.
    EXPECT_NE(r.out.find("error_class=\"dependencies\""), std::string::npos) << r.out;
}

TEST(CommandLineMode, InstallationTypesOfTheLoadedBuild)
{
    EmptyProductRepositories apt;
    auto r = runMorvane(latestWith({"--show-installation-types"}, apt.source()));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The order of the types matters beyond the listing: Recommended stands first, and the first
    // type is what the Custom preset falls back to at the end of this test.
    EXPECT_EQ(r.out,
              "Installation types for Quarn:\n"
              "    Recommended - Web hosting with mail and databases.\n"
              "    Web only - Web sites without mail and DNS.\n"
              "    Full - Install all components.\n"
              "    Custom - Custom components selection. Recommended only for experienced users.\n");

    r = runMorvane(latestWith({"--installation-type", "Custom"}, apt.source()));
    EXPECT_EQ(r.exitCode, 1);
    // The complete output is compared, so the run must stop at this message without reaching apt.
    // The wording has to match the program's text exactly, the closing blank line included.
    EXPECT_EQ(r.out, "\nERROR: --installation-type Custom isn't allowed in non interacrive mode. To perform custom "
                     "installation use --install-component option.\n\n");

    // With a command word the Custom type selects the first type's components.
    r = runMorvane(withSource({"install", "quarn_12_6_1", "--preset", "Custom"}, apt.source()));
    EXPECT_EQ(r.exitCode, 1);
    // Reaching apt's refusal shows that the preset was accepted and a plan was made from it, in
    // contrast to the option form above, which stops earlier.
    EXPECT_TRUE(aptRefusedThePlan(r.out)) << r.out;
}

TEST(CommandLineMode, RequestsForAnInstalledProduct)
{
    ASSERT_TRUE(testsupport::insideSandbox());
    EmptyProductRepositories apt;
    testsupport::TempDir debs;
    // This one package, with no content of the real product, is enough to make release 12.6.1
    // count as installed. Its version equals the server version of the base component, which is
    // why base is listed as up2date below.
    const std::string core = testsupport::deb::build({"quarn-core", "12.6.1-1", "amd64", {}, {}}, debs.path());
    ASSERT_EQ(sh("dpkg -i " + core + " >/dev/null 2>&1").exitCode, 0);

    // The cases cover a removal that would leave a dependent component behind (shell needs tools),
    // one component requested for both installation and removal, and an installation type for a
    // product that is already there.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--select-release-current", "--remove-component", "tools"},
         "To remove some of the requested components, you also need to explicitly remove the following "
         "components: Command shell for site users (shell)"},
        {{"--select-release-current", "--install-component", "dns", "--remove-component", "dns"},
         "Installation or removal requests for the following components conflict with each other: dns"},
        {{"--select-release-current", "--installation-type", "Recommended"},
         "You cannot select installation type for already installed products."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--select-product-id", "quarn"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = runMorvane(withSource(args, apt.source()));
        EXPECT_EQ(r.exitCode, 1) << c.message;
        // The line end after the message is part of the prefix, so the message must end exactly
        // where the table says. A further component in the list would fail the check.
        EXPECT_EQ(r.out.rfind(std::string("\nERROR: ") + c.message + "\n", 0), 0u) << r.out;
    }

    auto r = runMorvane(withSource({"install", "quarn_12_6_1", "--components", "dns"}, apt.source()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Version 12.6.1 of the product 'quarn' is already installed."), std::string::npos) << r.out;

    r = runMorvane(withSource({"list", "quarn_12_6_1", "--components"}, apt.source()));
    // Without the package installed above, the same line reads [install], as in sampleComponents.
    EXPECT_NE(r.out.find("  base              [up2date] - Panel core\n"), std::string::npos) << r.out;
    // The package must not outlive the test: the component listings elsewhere expect base to be
    // absent from the system.
    sh("dpkg -r quarn-core >/dev/null 2>&1");
}

TEST(CommandLineMode, TheReleasesListingOffersThePatchesOfTheInstalledRelease)
{
    ASSERT_TRUE(testsupport::insideSandbox());
    LoopbackApt apt;
    testsupport::TempDir debs;
    // The installed version belongs to 12.6.0, which is not the newest release, so selecting the
    // current release must pick the one found on the system and not the latest in the catalog.
    const std::string core = testsupport::deb::build({"quarn-core", "12.6.0-1", "amd64", {}, {}}, debs.path());
    ASSERT_EQ(sh("dpkg -i " + core + " >/dev/null 2>&1").exitCode, 0);

    auto r = runMorvane(withSource({"--select-product-id", "quarn", "--select-release-current", "--show-releases",
                                    "--enable-xml-output"}));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The available patch is the highest of the three listed below: of the versions 1, 2 and 3 it
    // is 3.
    EXPECT_NE(r.out.find("<release id=\"quarn_12_6_0\" codename=\"Lighthouse\" action=\"update\" "
                         "available_patch=\"3\"><patches>"),
              std::string::npos)
        << r.out;
    // The fragment includes both ends of the patch list, so it fixes the number and the ascending
    // order of the patches. The security attribute appears on the security patch and is left out
    // for the bugfix ones.
    EXPECT_NE(r.out.find("<patches><patch version=\"1\" timestamp=\"2026-11-02 10:00\" type=\"bugfix\" />"
                         "<patch version=\"2\" timestamp=\"2026-11-16 10:00\" type=\"bugfix\" />"
                         "<patch version=\"3\" timestamp=\"2026-11-30 10:00\" type=\"security\" security=\"true\" />"
                         "</patches>"),
              std::string::npos)
        << r.out;
    sh("dpkg -r quarn-core >/dev/null 2>&1");
}

// The two grammars treat an unknown component differently. The option form logs a warning and ends
// with exit code 0, as nothing is left to do, while the command words treat it as an error with
// exit code 1.
TEST(CommandLineMode, UnknownComponentsWarnOrFailWithTheCommandWords)
{
    EmptyProductRepositories apt;
    // Nothing known is asked for, so nothing changes.
    auto r = runMorvane(latestWith({"--install-component", "nosuch", "--debug"}, apt.source()));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // The log is read before the second run, so that what it holds comes from the option form.
    const std::string log = testsupport::readFile("/var/log/quarn/install/morvane3.log");
    EXPECT_NE(log.find("Warning: the following component(s) were not found in product quarn:  'nosuch'"),
              std::string::npos);
    EXPECT_NE(log.find("You already have the latest version of product(s) and all the selected components"),
              std::string::npos);

    r = runMorvane(withSource({"install", "quarn_12_6_1", "--components", "nosuch"}, apt.source()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\nERROR: The following component(s) were not found in the product 'quarn': nosuch. Use the "
                     "'list' command to check the names of available components.\n\n");
}

// The request is valid but its packages are not in the repositories, so the run goes through all
// the steps of the selection and stops at apt's dry run. The positions in the log show the order
// of those steps.
TEST(CommandLineMode, ValidRequestIsResolvedByApt)
{
    EmptyProductRepositories apt;
    auto r = runMorvane(latestWith({"--install-component", "php", "--debug"}, apt.source()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(aptRefusedThePlan(r.out)) << r.out;
    const std::string log = testsupport::readFile("/var/log/quarn/install/morvane3.log");
    const auto detecting = log.find("Detecting installed product components.");
    const auto determining = log.find("Determining components selection from command line options for product 'quarn'");
    // Only php was requested. The component nginx is added as its requirement, after the selection
    // has been read from the command line.
    const auto added = log.find("The following components will be installed because they are required by the "
                                "components you selected: 'nginx'");
    const auto addons = log.find("DEBUG: Determining components that need to be obtained from addons repositories...");
    EXPECT_NE(detecting, std::string::npos) << log;
    EXPECT_LT(detecting, determining);
    EXPECT_LT(determining, added);
    EXPECT_LT(added, addons);
    // npos is the largest value of its type, so a missing line earlier in the chain fails the
    // comparison in which it stands on the left. The last line stands only on the right, where
    // npos would pass, and so needs this check.
    EXPECT_NE(addons, std::string::npos);
}

TEST(CommandLineMode, WebModeMakesTheWizardsCertificateUnlessToldOtherwise)
{
    const std::string pem = "/root/.morvane/morvane.pem";
    ASSERT_TRUE(testsupport::insideSandbox());
    // A certificate left by an earlier run would hide whether the runs below create one.
    sh("rm -rf /root/.morvane");
    // The web mode serves until told to exit; its first answer means its start is over.
    auto serveOnce = [](std::vector<std::string> args) {
        args.insert(args.end(), {"--disable-browser", "--source", catalogDir});
        webrun::WebRun web(args);
        EXPECT_EQ(web.ask(webrun::command("ping")).status(), "ok") << web.background().err();
        web.ask(webrun::command("exit"));
        // The exit command ends the web mode, and the run must then finish with code 0 within the
        // time limit.
        EXPECT_EQ(web.background().wait(60), 0) << web.background().err();
    };
    // The run without SSL has to come first: once the second run has made the certificate, its
    // absence could no longer be tested.
    serveOnce({"--web-interface", "--without-ssl"});
    EXPECT_NE(sh("test -e " + pem).exitCode, 0);
    serveOnce({"--web-interface"});
    // openssl exits with 0 when the file holds a readable certificate, so this checks more than
    // its existence.
    EXPECT_EQ(sh("openssl x509 -noout -in " + pem).exitCode, 0);
    // The mode is printed in octal: 600 means that the owner can read and write the file and
    // others have no access.
    EXPECT_EQ(sh("stat -c %a " + pem).out, "600\n");
    sh("rm -rf /root/.morvane");
}

TEST(CommandLineMode, SettingValuesFromTheCommandLine)
{
    EmptyProductRepositories apt;
    auto r = runMorvane(latestWith({"--set-option", "port=8080", "--show-components", "--show-options"}, apt.source()));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // A value given on the command line is shown as Current, in the place where the listing
    // without it shows the default 8443.
    EXPECT_NE(r.out.find("    Option: port - Port of the panel's web interface\n      Current: 8080\n"),
              std::string::npos)
        << r.out;

    r = runMorvane(latestWith({"--set-option", "port=abc", "--show-components", "--show-options"}, apt.source()));
    EXPECT_EQ(r.exitCode, 1);
    // The setting's definition gives no reason: the sentence ends at the value.
    EXPECT_EQ(r.out.rfind("\nERROR: Unable to apply the setting 'port' because of incorrect value ('abc')\n", 0), 0u)
        << r.out;

    // The values of a request that got as far as the settings are kept for
    // the next run, the password excepted.
    ASSERT_TRUE(testsupport::insideSandbox());
    // The directory is removed first, so that the options file read below can only come from the
    // next run.
    sh("rm -rf /root/.morvane");
    r = runMorvane(latestWith({"--install-component", "base", "--set-option", "port=8080", "--set-option",
                               "admin_password=Secret-123", "--skip-components-check", "--no-daemon"}, apt.source()));
    // The run fails because the product's packages are not available, but the settings are stored
    // all the same.
    EXPECT_EQ(r.exitCode, 1) << r.out;
    const std::string kept = testsupport::readFile("/root/.morvane/options.ini");
    EXPECT_NE(kept.find("port=\"8080\""), std::string::npos) << kept;
    EXPECT_EQ(kept.find("Secret-123"), std::string::npos) << kept;

    // A stored value that this build refuses is reported once, dropped from
    // the file and replaced by the default; the run goes on. A refused value
    // of the command line still ends the run, and is never stored.
    testsupport::writeFile("/root/.morvane/options.ini", "[quarn]\nspam_filter=\"medium\"\nport=\"8080\"\n");
    const std::vector<std::string> listing = latestWith({"--show-components", "--show-options"}, apt.source());
    const std::string dropped = "Warning: line 2 of /root/.morvane/options.ini is ignored, and the next save of the "
                                "settings drops it:\nUnable to apply the setting 'spam_filter' because of incorrect "
                                "value ('medium')\n";
    const std::string stored = "\nThe setting keeps its default.\n";
    // The first run meets the bad value. The warning goes to the error output and the log, so the
    // listing on the standard output stays usable, and the exit code stays 0.
    r = runMorvane(listing);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find(dropped), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(stored), std::string::npos) << r.err;
    EXPECT_NE(testsupport::readFile("/var/log/quarn/install/morvane3.log").find(stored), std::string::npos);
    EXPECT_NE(r.out.find("      strict - Known sources and content rules\n      Default: basic\n"), std::string::npos)
        << r.out;
    // The file has been rewritten by a run that merely lists: the refused line is gone and the
    // valid one is kept. The comparison covers the whole file, its trailing blank lines included.
    EXPECT_EQ(testsupport::readFile("/root/.morvane/options.ini"), "[quarn]\nport=\"8080\"\n\n\n\n");
    r = runMorvane(listing);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The second run reads the rewritten file, so it has nothing to warn about. This is what
    // "reported once" rests on.
    EXPECT_EQ(r.err.find(dropped), std::string::npos) << r.err;
    r = runMorvane(
        latestWith({"--set-option", "spam_filter=medium", "--show-components", "--show-options"}, apt.source()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("\nERROR: Unable to apply the setting 'spam_filter' because of incorrect value ('medium')",
                          0),
              0u)
        << r.out;
    // The file is the same as before the refused request, so the value from the command line was
    // not written to it.
    EXPECT_EQ(testsupport::readFile("/root/.morvane/options.ini"), "[quarn]\nport=\"8080\"\n\n\n\n");
    sh("rm -rf /root/.morvane");
}

TEST(CommandLineMode, CriticalCheckBeforeTheInstallationEndsTheRun)
{
    EmptyProductRepositories apt;
    // The sample catalog with a disk-space check that finds a critical issue
    // and leaves a trace of having run.
    const testsupport::TempDir& copy = apt.catalog;
    // The script reports through two channels: exit code 2 marks the issue as critical, and the
    // text on the error output becomes the indented detail below the check's title. The file in
    // /tmp is proof that the script was started.
    testsupport::writeFile(copy / "quarn/12.6.1/checks/free-space.sh",
                           "#!/bin/sh\ntouch /tmp/check-ran\necho 'Only 10 MiB free on /usr.' >&2\nexit 2\n");
    // The server shares the edited copy, so the HTTP and the local runs execute the same script.
    testsupport::LoopbackServer server({"--root", copy.path()});
    const std::vector<std::string> request = {"--select-product-id", "quarn", "--select-release-id",
                                              "quarn_12_6_1", "--install-component", "base", "--no-daemon"};

    auto r = runMorvane(withSource(request, server.url()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("\nERROR: Components and product validation detected at least one important issue:\n"
                          "Free disk space\n  Only 10 MiB free on /usr.\n",
                          0),
              0u)
        << r.out;

    // From the local copy, whose run downloads nothing and so has not made
    // the target directory, the check still runs and still ends the run.
    sh("rm -rf /root/nordavine");
    r = runMorvane(withSource(request, copy.path()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("validation detected at least one important issue:\nFree disk space\n  Only 10 MiB free"),
              std::string::npos)
        << r.out;

    // The runs before have left this file behind. It has to go first, or its absence could not
    // prove that the next run skipped the check.
    sh("rm -f /tmp/check-ran");
    std::vector<std::string> skipping = request;
    skipping.push_back("--skip-components-check");
    r = runMorvane(withSource(skipping, server.url()));
    // The exit code is left unchecked here, as the run goes on past the validation and its end is
    // not the subject of this test.
    EXPECT_EQ(r.out.find("validation detected"), std::string::npos) << r.out;
    EXPECT_NE(sh("test -e /tmp/check-ran").exitCode, 0);
}

TEST(CommandLineMode, ConsentActionsWriteTheirFilesWithoutTheCatalog)
{
    ASSERT_TRUE(testsupport::insideSandbox());
    testsupport::LoopbackServer server({"--root", catalogDir});
    sh("rm -rf /var/nordavine");
    // Feedback starts out as disabled, so enabling it has to remove the opposite marker as well as
    // create its own.
    sh("mkdir -p /var/nordavine && touch /var/nordavine/feedback-disabled");

    auto r = runMorvane({"--enable-feedback", "--source", server.url()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(sh("stat -c %a /var/nordavine/feedback-enabled").out, "600\n");
    // test exits with 1 when the file does not exist, and with a higher code on an error of its
    // own, so the exact value matters.
    EXPECT_EQ(sh("test -e /var/nordavine/feedback-disabled").exitCode, 1);

    r = runMorvane({"--set-feedback-product", "dlx-sn", "--source", server.url()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The value is stored as given, without a line end.
    EXPECT_EQ(testsupport::readFile("/var/nordavine/feedback-product"), "dlx-sn");
    r = runMorvane({"--set-feedback-group-id", "g-17", "--source", server.url()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testsupport::readFile("/var/nordavine/feedback-group-id"), "g-17");
    r = runMorvane({"--disable-feedback", "--source", server.url()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // ls sorts by name, and the complete listing is compared: the enabled marker is gone, while
    // the product and the group identifier survive the switch to disabled.
    EXPECT_EQ(sh("ls /var/nordavine").out, "feedback-disabled\nfeedback-group-id\nfeedback-product\n");
    // The server keeps a record of its requests. An empty one after five actions shows that none
    // of them fetched anything from the source they were given.
    EXPECT_TRUE(server.requests().empty());

    // Something else in the directory's place fails the action.
    sh("rm -rf /var/nordavine && echo plain >/var/nordavine");
    r = runMorvane({"--enable-feedback", "--source", server.url()});
    EXPECT_EQ(r.exitCode, 1);
    // The prefix ends before the system's own reason, so the test does not depend on its wording.
    EXPECT_EQ(r.out.rfind("\nERROR: Failed to open the file /var/nordavine/feedback-enabled for writing: ", 0), 0u)
        << r.out;
    // The failed action must leave the obstacle untouched and not replace it with a directory.
    EXPECT_EQ(testsupport::readFile("/var/nordavine"), "plain\n");
}
