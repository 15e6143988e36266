// The settings object built in-process from argument lists, with the rc
// file, options.ini and environment under the test's control. Every test
// runs in its own sandbox, so /root and the environment are private to it.
#include "driver/Options.h"

#include "ParseCommandLine.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "support/TestSupport.h"

#include <boost/program_options.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using drivertest::parseCommandLine;

namespace {

typedef std::vector<std::string> Texts;

// Some results of a parse land in globals such as xmlOutput, noClear, opsysOverrides and
// statusPrefix, not in the returned object. SetUp() therefore resets the process settings before
// each test.
class OptionsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::insideSandbox());
        drivertest::resetProcessSettings();
    }

    /// The error text that parsing args raises; "" when it succeeds.
    static std::string failure(const Texts& args)
    {
        // Only the installer's own error type is caught; another exception would escape and fail
        // the test.
        try {
            parseCommandLine(args);
        } catch (const error& e) {
            return e.text();
        }
        return "";
    }

    // The first parameter is the option that came later on the command line, the second the one it
    // collides with. The line feed is added because an error's text ends with one.
    static std::string conflict(const char* newOption, const char* oldOption)
    {
        return formatMessage("err_cmd_override", {newOption, oldOption}) + "\n";
    }
};

TEST_F(OptionsTest, DefaultsWithoutAnySource)
{
    auto o = parseCommandLine({});
    EXPECT_EQ(o->runMode, 0);
    EXPECT_EQ(o->action, 0);
    // The extra parentheses keep the preprocessor from taking the commas between the braces as
    // separators of macro arguments. Lists with a single element do without them.
    EXPECT_EQ(o->tierFilter, (Texts{"stable", "release", "current"}));
    EXPECT_TRUE(o->tierFilterIsDefault);
    EXPECT_EQ(o->tries, 3);
    EXPECT_EQ(o->proxy.port, 3128);
    EXPECT_EQ(o->target, "/root/nordavine");
    EXPECT_TRUE(o->launchBrowser);
    EXPECT_TRUE(o->useUpdates);
    EXPECT_EQ(o->source.url, "http://updates.nordavine.example/");
    EXPECT_TRUE(o->selectors.empty());
    EXPECT_FALSE(xmlOutput);
}

TEST_F(OptionsTest, RunModesAndActionsOfOptionSequences)
{
    // The first two rows swap their options and must give the same action: --show-packages turns
    // the installation into a listing whichever comes first. --web-interface may replace
    // --console-interface, and --show-releases may be repeated.
    const struct {
        Texts args;
        int runMode;
        int action;
    } accepted[] = {
        {{"--show-packages", "--install-component", "X"}, 1, 8},
        {{"--install-component", "X", "--show-packages"}, 1, 8},
        {{"--web-interface", "--show-releases"}, 1, 4},
        {{"--console-interface", "--web-interface", "--without-ssl"}, 2, 0},
        {{"--select-release-id", "A", "--mirror-os", "x", "--mirror-os", "y", "--mirror-os", "z"}, 3, 0},
        {{"--set-user-interaction-mode", "webUI", "--without-ssl"}, 2, 0},
        {{"--show-releases", "--show-releases"}, 1, 4},
        {{"--us"}, 9, 0},
        {{"--help-options"}, 7, 0},
        {{"--query-status"}, 10, 0},
        {{"--print-version-of-this-binary"}, 6, 0},
        {{"--enable-feedback"}, 1, 10},
        {{"--set-feedback-group-id", "g"}, 1, 13},
    };
    // The trace adds the row's arguments to each failure inside the loop.
    for (const auto& c : accepted) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto o = parseCommandLine(c.args);
        EXPECT_EQ(o->runMode, c.runMode);
        EXPECT_EQ(o->action, c.action);
    }

    // The option that came later is the new one. Not every repetition is harmless: --web-interface
    // conflicts even with itself, unlike --show-releases above. In the mirror-os row the conflict
    // is with --mirror-os, not with the --select-release-id before it.
    const struct {
        Texts args;
        const char* newOption;
        const char* oldOption;
    } refused[] = {
        {{"--check-updates", "--show-releases"}, "show-releases", "check-updates"},
        {{"--show-releases", "--web-interface"}, "web-interface", "show-releases"},
        {{"--web-interface", "--web-interface"}, "web-interface", "web-interface"},
        {{"--select-release-id", "A", "--mirror-os", "x", "--web-interface"}, "web-interface", "mirror-os"},
        {{"-hv"}, "v", "h"},
        {{"--help", "--version"}, "version", "help"},
        {{"--install-everything", "--install-component", "X"}, "install-component", "install-everything"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(failure(c.args), conflict(c.newOption, c.oldOption));
    }
}

TEST_F(OptionsTest, ProductRequestsFollowTheCurrentProduct)
{
    // Component options apply to the product selected last before them. "early" comes before the
    // first --select-product-id and so gets an entry of its own, apart from p1, p2 and p3.
    auto o = parseCommandLine({"--install-component", "early", "--select-product-id", "p1", "--install-component", "a",
                               "--install-component", "b", "--remove-component", "c", "--select-product-id", "p2",
                               "--install-everything", "--select-product-id", "p3", "--upgrade-installed-components",
                               "--include-components-from-class", "k"});
    // Checked before the lookups because operator[] would add a missing product and hide that it
    // was absent.
    ASSERT_EQ(o->productRequests.size(), 4u);
    EXPECT_EQ(o->productRequests[""].installComponents, Texts{"early"});
    // p1 has both an install and a remove list. They do not exclude each other and are collected
    // under one operation.
    EXPECT_EQ(o->productRequests["p1"].operation, 5);
    EXPECT_EQ(o->productRequests["p1"].installComponents, (Texts{"a", "b"}));
    EXPECT_EQ(o->productRequests["p1"].removeComponents, Texts{"c"});
    EXPECT_EQ(o->productRequests["p2"].operation, 1);
    EXPECT_EQ(o->productRequests["p3"].operation, 3);
    EXPECT_EQ(o->productRequests["p3"].componentClasses, Texts{"k"});
    EXPECT_EQ(o->action, 9);
    EXPECT_EQ(statusPrefix, "install_");
}

TEST_F(OptionsTest, InstallationTypeConflictsWithComponentLists)
{
    // The two ways of choosing components exclude each other, whereas a repeated
    // --installation-type simply replaces the earlier one, as the next check shows.
    EXPECT_EQ(failure({"--install-component", "a", "--installation-type", "t"}),
              conflict("installation-type", "install-component"));
    auto o = parseCommandLine({"--installation-type", "t1", "--installation-type", "t2"});
    EXPECT_EQ(o->productRequests[""].installationType, "t2");
}

TEST_F(OptionsTest, SelectorsAndMirrorPairs)
{
    // No product or release is named here, so the query falls back to the current release of
    // quarn.
    auto o = parseCommandLine({"--show-releases"});
    ASSERT_EQ(o->selectors.size(), 1u);
    EXPECT_EQ(o->selectors[0].productId, "quarn");
    EXPECT_EQ(o->selectors[0].kind, OptionsSelector::kindCurrent);

    // Each --mirror-os is paired with the latest --select-release-id before it: X and Y go with A,
    // and Z goes with B.
    o = parseCommandLine({"--select-release-id", "A", "--mirror-os", "X", "--mirror-os", "Y", "--select-release-id",
                          "B", "--mirror-os", "Z"});
    const std::vector<std::pair<std::string, std::string>> pairs{{"A", "X"}, {"A", "Y"}, {"B", "Z"}};
    EXPECT_EQ(o->mirrorTargets, pairs);
    EXPECT_EQ(o->releaseIds, (Texts{"A", "B"}));
    // Each release id makes one selector. No product was named, so quarn, the fallback seen above,
    // does not count as selected.
    ASSERT_EQ(o->selectors.size(), 2u);
    EXPECT_EQ(o->selectors[1].kind, OptionsSelector::kindReleaseId);
    EXPECT_EQ(o->selectors[1].productId, "");
    EXPECT_TRUE(o->isProdIDSelected(""));
    EXPECT_FALSE(o->isProdIDSelected("quarn"));

    // Ends with two selectors, in this order: the requested latest release, then a current one.
    o = parseCommandLine({"--select-product-id", "p", "--select-release-latest", "--remove-package", "pkg"});
    ASSERT_EQ(o->selectors.size(), 2u);
    EXPECT_EQ(o->selectors[0].kind, OptionsSelector::kindLatest);
    EXPECT_EQ(o->selectors[1].kind, OptionsSelector::kindCurrent);
    EXPECT_TRUE(o->isProdIDSelected("p"));
    EXPECT_EQ(o->removePackages, Texts{"pkg"});

    // Without a release id before it there is nothing to pair the system with, so the option is
    // refused.
    EXPECT_EQ(failure({"--mirror-os", "x"}), formatMessage("err_mirror_order", {}) + "\n");
    EXPECT_NE(failure({"--select-release-id="}).find("Options, line 115."), std::string::npos);
}

TEST_F(OptionsTest, TierFilter)
{
    EXPECT_EQ(parseCommandLine({"--tier", "stable,release"})->tierFilter, (Texts{"stable", "release"}));
    // Splitting keeps the gap between two adjacent commas as an element, so "a,,b" gives three
    // entries, not two.
    EXPECT_EQ(parseCommandLine({"--branch", "a,,b"})->tierFilter, (Texts{"a", "", "b"}));
    // An empty filter is what switching the filter off looks like, and it overrides a tier given
    // on the same command line.
    EXPECT_TRUE(parseCommandLine({"--tier", "stable", "--skip-branch-filter"})->tierFilter.empty());
    EXPECT_TRUE(parseCommandLine({"--all-versions"})->tierFilter.empty());

    ::setenv("WEB_SECRET", "abc", 1);
    // With WEB_SECRET in the environment the default list loses "current". The next check shows
    // that only the default shrinks: a tier asked for by name is kept.
    EXPECT_EQ(parseCommandLine({})->tierFilter, (Texts{"stable", "release"}));
    EXPECT_EQ(parseCommandLine({"--tier", "current"})->tierFilter, Texts{"current"});
}

TEST_F(OptionsTest, EnvironmentVariables)
{
    ::setenv("QUARN_INSTALLER_DEBUG", "", 1);
    ::setenv("ZU_WEB_UI_DEFAULT_PAGE_OVERRIDE", "page", 1);
    ::setenv("MORVANE_STATUS_COOKIE", "cookie", 1);
    // The argument list is empty, so these three settings can only come from the environment.
    auto o = parseCommandLine({});
    EXPECT_TRUE(o->debug);
    EXPECT_EQ(o->defaultWebPage, "page");
    EXPECT_EQ(o->statusCookie, "cookie");
}

TEST_F(OptionsTest, ServiceMode)
{
    // "update" is translated to the page name "update_components", and the page is also written to
    // the environment, where child processes inherit it.
    auto o = parseCommandLine({"--service-mode=update"});
    EXPECT_EQ(o->runMode, 4);
    EXPECT_EQ(o->defaultWebPage, "update_components");
    EXPECT_STREQ(std::getenv("ZU_WEB_UI_DEFAULT_PAGE_OVERRIDE"), "update_components");

    // The copy that the service mode starts keeps its own run mode.
    ::setenv("WEB_SECRET", "abc", 1);
    // WEB_SECRET marks the process as the started copy, so --web-interface decides the run mode
    // (2, not 4), while the page is still exported.
    o = parseCommandLine({"--service-mode=components", "--web-interface", "--without-ssl"});
    EXPECT_EQ(o->runMode, 2);
    EXPECT_STREQ(std::getenv("ZU_WEB_UI_DEFAULT_PAGE_OVERRIDE"), "components");
    ::unsetenv("WEB_SECRET");
    ::unsetenv("ZU_WEB_UI_DEFAULT_PAGE_OVERRIDE");

    // The override variable had to be removed first: it is itself a source of the default page, so
    // the page from the previous step would show up here.
    o = parseCommandLine({"--service-mode=other"});
    EXPECT_EQ(o->defaultWebPage, "");
    // A separate word is no value of the option but a left-over argument.
    EXPECT_EQ(failure({"--service-mode", "update"}), formatMessage("err_unkn_arg", {}) + "update\n\n");
}

// An option copied out of right-to-left help brings its invisible direction
// mark along; both grammars read the name without it. A value keeps its marks.
TEST_F(OptionsTest, DirectionMarksAroundOptionNamesAreIgnored)
{
    // These are the UTF-8 bytes of U+200E and U+200F, the left-to-right and right-to-left marks.
    const std::string lrm = "\xe2\x80\x8e", rlm = "\xe2\x80\x8f";
    // The marks are placed before a name, between a name and its equals sign, and on both sides of
    // a name. The last argument is a value, so its mark must survive in proxy.host.
    auto o = parseCommandLine({lrm + "--source", "http://mirror/dist", "--target" + rlm + "=/t",
                               rlm + "--proxy-host" + lrm, rlm + "proxy"});
    EXPECT_EQ(o->source.url, "http://mirror/dist/");
    EXPECT_EQ(o->target, "/t");
    EXPECT_EQ(o->proxy.host, rlm + "proxy");
    EXPECT_EQ(parseCommandLine({lrm + "--help-options" + lrm})->runMode, Options::modeFullUsage);

    // From here on the command words "install" and "help" select the other grammar, which must
    // skip the marks in the same way.
    o = parseCommandLine({"install", rlm + "--dry-run", lrm + "--preset" + rlm, "Full"});
    EXPECT_EQ(o->action, Options::actionShowPackages);
    o = parseCommandLine({"help", "install", "-v" + rlm});
    EXPECT_EQ(o->runMode, Options::modeCommandHelp);
    EXPECT_EQ(o->verbose, 1u);
}

TEST_F(OptionsTest, ValuesOfOptions)
{
    // The port is read leniently: "8080x" gives 8080, and "none" further down gives 0.
    // "--proxy-pa=p" is an unambiguous prefix of --proxy-password, and "+5" shows that a leading
    // plus is allowed for the retry count.
    auto o = parseCommandLine({"--proxy-host", "proxy", "--proxy-port", "8080x", "--proxy-user", "u", "--proxy-pa=p",
                               "--source", "http://mirror/dist", "--target", "/t", "--download-retry-count", "+5",
                               "--override-os-vendor", "CentOS", "--override-environment", "kq", "--no-clear",
                               "--enable-xml-output", "--notify-email", "a@b", "--disable-quarn-sys-updates"});
    EXPECT_EQ(o->proxy.host, "proxy");
    EXPECT_EQ(o->proxy.port, 8080);
    EXPECT_EQ(o->proxy.user, "u");
    EXPECT_EQ(o->proxy.password, "p");
    // The source URL was given without a trailing slash and gets one.
    EXPECT_EQ(o->source.url, "http://mirror/dist/");
    EXPECT_EQ(o->target, "/t");
    EXPECT_EQ(o->tries, 5);
    EXPECT_EQ(opsysOverrides.vendor, "CentOS");
    EXPECT_EQ(opsysOverrides.environment, "kq");
    EXPECT_TRUE(noClear);
    EXPECT_TRUE(xmlOutput);
    EXPECT_EQ(o->notifyEmail, "a@b");
    EXPECT_FALSE(o->useUpdates);
    EXPECT_EQ(parseCommandLine({"--proxy-port", "none"})->proxy.port, 0);

    const std::string retry = formatMessage("err_retry_arg", {"--download-retry-count"}) + "\n";
    // Unlike the port, the retry count must be a clean positive number. Zero and negatives are
    // refused, and so are trailing letters, a leading blank and a number too large for an int.
    for (const char* bad : {"0", "-1", "2x", " 3", "", "99999999999"}) {
        EXPECT_EQ(failure({"--download-retry-count", bad}), retry) << bad;
    }
}

TEST_F(OptionsTest, ConsistencyChecks)
{
    // --show-releases is a valid query but not the one that --show-options extends, so it does not
    // satisfy the check.
    EXPECT_EQ(failure({"--show-options", "--show-releases"}),
              formatMessage("err_opt_show_options_wo_components", {}) + "\n");
    EXPECT_EQ(failure({"--reinstall-patch", "--skip-patch"}),
              formatMessage("err_opt_repatch_skip_patch_conflict", {}) + "\n");
    EXPECT_EQ(failure({"--interactive-uninstall"}),
              formatMessage("err_opt_int_uninst_wo_rm_everything", {}) + "\n");
    EXPECT_EQ(failure({"--web-interface", "--ssl-cert", "/no/such.pem"}),
              formatMessage("err_misfile", {"/no/such.pem"}) + "\n");

    auto o = parseCommandLine({"--show-options", "--show-components"});
    EXPECT_TRUE(o->showOptions);
    o = parseCommandLine({"--remove-everything", "--interactive-uninstall"});
    EXPECT_TRUE(o->removeEverything && o->interactiveUninstall);

    // The web mode over TLS needs the wizard's certificate.
    Options::webCertificateMaker = [] { return std::string("/root/.morvane/morvane.pem"); };
    // The maker replaces the real certificate step. The path it returns must end up in sslCert
    // when no --ssl-cert was given.
    EXPECT_EQ(parseCommandLine({"--web-interface"})->sslCert, "/root/.morvane/morvane.pem");
    // Now the maker fails. Its text must follow the installer's own advice in one message, so the
    // user sees both the consequence and the cause.
    Options::webCertificateMaker = []() -> std::string {
        throw error(error::classSystem, error::unset, error::unset, error::unset) << "no key";
    };
    try {
        parseCommandLine({"--web-interface"});
        FAIL();
    } catch (const error& e) {
        EXPECT_EQ(e.text(), formatMessage("err_ssl_strong_recomended", {}) + "\nno key\n");
        EXPECT_EQ(e.e_class, 4);
        EXPECT_EQ(e.repeat, 2);
    }
    // The hook is static and would otherwise still be called by later parses in this process.
    Options::webCertificateMaker = nullptr;
}

TEST_F(OptionsTest, UnknownOptionsAndLeftOverArguments)
{
    const std::string unknown = formatMessage("err_unkn_option", {}) + "\n";
    // Five different mistakes share one text: an unknown name, an ambiguous prefix, a missing
    // value, a value for a switch that takes none, and an unknown short option.
    for (const Texts& args : {Texts{"--bogus"}, Texts{"--he"}, Texts{"--source"}, Texts{"--debug=yes"}, Texts{"-x"}}) {
        EXPECT_EQ(failure(args), unknown) << testing::PrintToString(args);
    }
    try {
        // Stray words are gathered from the whole line, even with an option between them, and
        // listed one per line in their order.
        parseCommandLine({"--version", "one", "--debug", "two"});
        FAIL();
    } catch (const error& e) {
        EXPECT_EQ(e.text(), formatMessage("err_unkn_arg", {}) + "one\ntwo\n\n");
        EXPECT_EQ(e.e_class, 0);
    }
    // "--" ends the options.
    EXPECT_EQ(failure({"--", "--version"}), formatMessage("err_unkn_arg", {}) + "--version\n\n");
}

// Where a locale's lead-in ends with a colon and a blank instead of a line
// feed, the first left-over argument stands on the lead-in's own line and each
// further one on a line of its own.
TEST_F(OptionsTest, LeftOverArgumentsJoinTheLocalesLeadIn)
{
    struct Row {
        const char* locale;
        const char* end;
    };
    // Only the end of the message is compared: the last words of the lead-in, the colon with its
    // blank, and then the arguments.
    const Row rows[] = {
        {"th_TH", "สุดท้าย: one\ntwo\n\n"},
        {"tl_PH", "huling opsyon: one\ntwo\n\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.locale);
        Messages::setLocale(row.locale);
        const std::string text = failure({"--version", "one", "--debug", "two"});
        const std::string end = row.end;
        // Without this check a shorter text would make the unsigned subtraction below wrap, and
        // substr() would throw.
        ASSERT_GE(text.size(), end.size()) << text;
        EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;
    }
    // The locale is set through a static call, not on the parsed object, so it is put back for
    // whatever runs next in this process.
    Messages::setLocale("en_US");
}

TEST_F(OptionsTest, UserInteractionMode)
{
    // textUI gives run mode 0, the same as giving no option at all. interactionModeGiven is what
    // tells the two apart.
    auto o = parseCommandLine({"--set-user-interaction-mode", "textUI"});
    EXPECT_EQ(o->runMode, 0);
    EXPECT_TRUE(o->interactionModeGiven);
    try {
        parseCommandLine({"--set-user-interaction-mode", "gui"});
        FAIL();
    } catch (const error& e) {
        EXPECT_EQ(e.text(), "Invalid argument for option --set-user-interaction-mode=gui\n");
        EXPECT_EQ(e.e_class, 3);
    }
}

TEST_F(OptionsTest, SetOptionOverridesTheComponentOptionsFile)
{
    // The file provides the starting values: admin_pw is replaced from the command line, while
    // keep must survive untouched.
    testsupport::sh("mkdir -p /root/.morvane && printf '[quarn]\\nadmin_pw=old\\nkeep=1\\n' "
                    "> /root/.morvane/options.ini");
    // The last setting of a name wins. Blanks around the equals sign, the quotes and the trailing
    // # note are stripped, leaving "two words". Options before --select-product-id go to quarn,
    // later ones to the selected product.
    auto o = parseCommandLine({"--set-option", "admin_pw=first", "--set-option", "admin_pw = \"two words\" # note",
                               "--select-product-id", "other", "--set-option", "x=y"});
    EXPECT_EQ(o->componentOptions["quarn"]["admin_pw"], "two words");
    EXPECT_EQ(o->componentOptions["quarn"]["keep"], "1");
    EXPECT_EQ(o->componentOptions["other"]["x"], "y");

    // A faulty value is not echoed: it may be a password.
    const std::string text = failure({"--set-option", "admin_pw s3cret"});
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text, formatMessage("err_rc_eqsign", {"admin_pw ***"}) + "\n");
}

// instance() builds once per process, so this runs in a child.
void buildInstanceFromBadCommandLine()
{
    static char prog[] = "morvane";
    static char xml[] = "--enable-xml-output";
    static char debug[] = "--debug";
    static char bad[] = "--bogus";
    // The strings and the array are static, so pointers handed to saveArguments() stay valid until
    // the process exits. The array ends with a null pointer like a real argv.
    static char* argv[] = {prog, xml, debug, bad, nullptr};
    Options::saveArguments(4, argv);
    bool thrown = false;
    try {
        Options::instance();
    } catch (const error&) {
        thrown = true;
    }
    // The first call threw, but a second one must neither throw again nor return null: code that
    // reports the error still needs a settings object.
    const Options* o = Options::instance();
    // --debug came before the bad option, yet it must not show in the fallback object, which holds
    // the defaults. xmlOutput must stay on, since it decides the form in which the error is
    // reported.
    std::exit(thrown && o != nullptr && !o->debug && o->runMode == 0 && xmlOutput ? 0 : 1);
}

TEST_F(OptionsTest, FailedConstructionLeavesTheDefaultsAsInstance)
{
    // EXPECT_EXIT runs the function in a child process, so neither its exit nor the instance it
    // builds affects this one.
    EXPECT_EXIT(buildInstanceFromBadCommandLine(), testing::ExitedWithCode(0), "");
}

TEST(WebDaemonArguments, TheCopyGetsEveryArgumentUnchangedAndTheWebModes)
{
    // The arguments hold blanks, quotes, command substitutions, a variable, a backslash and a byte
    // that is not valid UTF-8. Any shell or re-encoding step on the way would alter at least one
    // of them.
    std::vector<std::string> args{"prog", "a b", "it's", "$(touch x)", "`touch y`", "\xc3 \\ \"q\"", "", "$HOME"};
    std::vector<char*> argv;
    for (std::string& a : args) {
        // The pointers lead into the strings of args, so args must not be changed while they are
        // in use. The expected list is a separate copy.
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    Options::saveArguments(static_cast<int>(args.size()), argv.data());
    std::vector<std::string> expected = args;
    expected.insert(expected.end(), {"--web-interface", "--with-ssl", "--disable-browser"});
    EXPECT_EQ(webDaemonArguments(), expected);
    // Drops the saved arguments before the local vectors they came from are destroyed.
    Options::saveArguments(0, nullptr);
}

TEST(GetListOption, OccurrencesAreSplitAtCommasInOrder)
{
    namespace po = boost::program_options;
    po::options_description description;
    description.add_options()("components", po::value<std::vector<std::string>>()->multitoken())(
        "tries", po::value<int>());
    // "a, b" is one argument holding two elements: it is split at the comma and the blank is
    // removed. The second occurrence then adds c at the end.
    const char* argv[] = {"prog", "--components", "a, b", "--components", "c", "--tries", "2"};
    po::variables_map parsed;
    po::store(po::parse_command_line(7, argv, description), parsed);
    EXPECT_EQ(getListOption(parsed, "components"), (Texts{"a", "b", "c"}));
    // An option that was not given yields an empty list, while one that holds another type, such
    // as the int "tries", throws.
    EXPECT_TRUE(getListOption(parsed, "missing").empty());
    EXPECT_THROW(getListOption(parsed, "tries"), boost::bad_any_cast);
}

TEST_F(OptionsTest, BackgroundRun)
{
    // A background run needs XML output and an operation such as an installation, and --no-daemon
    // must be absent. The second line meets all three conditions; each of the others breaks one.
    EXPECT_FALSE(parseCommandLine({"--install-everything"})->isBackgroundRun());
    EXPECT_TRUE(parseCommandLine({"--enable-xml-output", "--install-everything"})->isBackgroundRun());
    EXPECT_FALSE(parseCommandLine({"--enable-xml-output", "--install-everything", "--no-daemon"})->isBackgroundRun());
    EXPECT_FALSE(parseCommandLine({"--enable-xml-output", "--show-releases"})->isBackgroundRun());
}

TEST_F(OptionsTest, DeprecatedOptionsConsumeTheirValue)
{
    // "foo" and "bar" must be consumed together with their ignored options. Otherwise "foo" would
    // be a left-over argument and parsing would fail before --version could set run mode 5.
    auto o = parseCommandLine({"--source-type", "foo", "--add-source=bar", "--no-space-check", "--version"});
    EXPECT_EQ(o->runMode, 5);
}

}  // namespace
