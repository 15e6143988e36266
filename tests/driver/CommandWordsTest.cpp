// The command-word grammar, parsed in-process: what each command line leaves
// in the settings, and how wrong ones fail. Every test runs in its own
// sandbox, so /root, the environment and the detected system are its own.
#include "driver/Options.h"

#include "ParseCommandLine.h"
#include "common/Opsys.h"
#include "common/OutputMode.h"
#include "common/error.h"
#include "driver/CommandOptions.h"
#include "messages/Messages.h"
#include "support/TestSupport.h"

#include <boost/program_options.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using drivertest::parseCommandLine;

namespace {

// Words in command-line order. The comparisons below are vector equalities, so order and repeated
// words count.
typedef std::vector<std::string> Texts;

// Parsing leaves its results in two places: the returned Options, and process-wide variables such
// as statusPrefix, xmlOutput and opsysOverrides. A new Options is therefore not enough to separate
// the tests, and the fixture resets the process settings before each one.
class CommandWordsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps GoogleTest from running the test body, so a test that writes
        // under /root does not start outside the sandbox.
        ASSERT_TRUE(testsupport::insideSandbox());
        // The expected failure texts are compared in English, so the locale must not come from the
        // machine that runs the tests.
        Messages::setLocale("en_US.UTF-8");
        drivertest::resetProcessSettings();
    }

    /// The text that parsing args fails with, the options library's prefixed
    /// with "library: "; "" when it succeeds.
    static std::string failure(const Texts& args)
    {
        // Only these two exception types become text. Another type leaves the helper and fails the
        // calling test.
        try {
            parseCommandLine(args);
        } catch (const error& e) {
            return e.text();
        } catch (const boost::program_options::error& e) {
            // The prefix lets a table row state who refused the command line: "Unknown command:
            // ..." arrives as an error, a conflict between options as the library's exception.
            return std::string("library: ") + e.what();
        }
        return "";
    }
};

TEST_F(CommandWordsTest, HandlersSetModeActionCommandAndPrefix)
{
    // The expectations are plain numbers, so renumbering the constants in Options fails here,
    // while the checks below that use names such as Options::modeCommandHelp would follow the
    // change.
    const struct {
        Texts args;
        int runMode, action, command;
        const char* prefix;
    } cases[] = {
        {{"install"}, 1, 9, 1, "install_"},
        {{"install", "--dry-run"}, 1, 8, 1, ""},
        {{"update"}, 1, 9, 2, ""},
        {{"update", "--dry-run"}, 1, 8, 2, ""},
        {{"add", "--components", "a"}, 1, 9, 4, "install_"},
        {{"remove", "--components", "a"}, 1, 9, 4, "install_"},
        {{"remove", "--components", "a", "--dry-run"}, 1, 8, 4, ""},
        {{"upgrade", "quarn"}, 1, 0, 3, ""},
        {{"list", "a", "b", "c"}, 1, 0, 0, ""},
        {{"list-all"}, 1, 2, 0, ""},
        {{"version"}, 5, 0, 0, ""},
        {{"help"}, 9, 0, 0, ""},
        {{"help", "install"}, 8, 0, 0, ""},
        {{"help", "install", "update"}, 9, 0, 0, ""},
        {{"help", "--completion"}, 9, 0, 0, ""},
        // --help stops before anything is stored or checked: add lacks --components.
        {{"add", "--help"}, 8, 0, 0, ""},
        {{"install", "--help", "--preset", "P", "--components", "a"}, 8, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // The prefix outlives each parse. Without clearing it, the "install_" left by the first
        // row would still be there for the dry run after it, which expects "".
        statusPrefix.clear();
        auto o = parseCommandLine(c.args);
        EXPECT_EQ(o->runMode, c.runMode);
        EXPECT_EQ(o->action, c.action);
        EXPECT_EQ(o->command, c.command);
        EXPECT_EQ(statusPrefix, c.prefix);
        // The word is kept as typed even when help is the outcome: {"help", "install"} keeps
        // "help" and {"add", "--help"} keeps "add", though both give run mode 8.
        EXPECT_EQ(o->commandWord, c.args[0]);
        EXPECT_TRUE(o->strict);
    }
}

TEST_F(CommandWordsTest, PositionalWordsAndHelpLevel)
{
    auto o = parseCommandLine({"list", "quarn", "all", "12.5.30"});
    // Parsing does not interpret the words: a product name, "all" and a version number arrive
    // alike, in the order given.
    EXPECT_EQ(o->selectorWords, (Texts{"quarn", "all", "12.5.30"}));

    o = parseCommandLine({"help", "install", "-v"});
    EXPECT_EQ(o->selectorWords, (Texts{"install"}));
    EXPECT_EQ(o->verbose, 1u);

    // The level given next to --help still reaches verbose, although --help cuts the rest of the
    // command short.
    o = parseCommandLine({"install", "--help", "-v"});
    EXPECT_EQ(o->runMode, Options::modeCommandHelp);
    EXPECT_EQ(o->verbose, 1u);

    o = parseCommandLine({"install", "--help", "--verbose=7"});
    EXPECT_EQ(o->verbose, 7u);
}

TEST_F(CommandWordsTest, VerboseGivenAloneMeansOneAndTakesNoWord)
{
    // Only a value joined to the option counts as its level: -v2 and --verbose=2 give 2, while "-v
    // install" gives 1 and leaves "install" among the selectors.
    const struct {
        Texts args;
        Texts selectors;
        unsigned long verbose;
        int runMode;
    } cases[] = {
        {{"help", "-v", "install"}, {"install"}, 1, Options::modeCommandHelp},
        {{"help", "install", "-v"}, {"install"}, 1, Options::modeCommandHelp},
        {{"help", "--verbose", "install"}, {"install"}, 1, Options::modeCommandHelp},
        {{"help", "-v2", "install"}, {"install"}, 2, Options::modeCommandHelp},
        {{"help", "install", "--verbose=2"}, {"install"}, 2, Options::modeCommandHelp},
        // The word after a lone -v is a word of its own: two words ask for the command list.
        {{"help", "install", "-v", "3"}, {"install", "3"}, 1, Options::modeUsage},
        {{"install", "--help", "-v"}, {}, 1, Options::modeCommandHelp},
        {{"install", "-v", "--help"}, {}, 1, Options::modeCommandHelp},
    };
    for (const auto& c : cases) {
        // Each row starts from fresh process settings, so its result does not depend on the rows
        // before it.
        drivertest::resetProcessSettings();
        auto o = parseCommandLine(c.args);
        EXPECT_EQ(o->selectorWords, c.selectors) << testing::PrintToString(c.args);
        EXPECT_EQ(o->verbose, c.verbose) << testing::PrintToString(c.args);
        EXPECT_EQ(o->runMode, c.runMode) << testing::PrintToString(c.args);
    }
}

TEST_F(CommandWordsTest, ListOptionsTakeEveryWordAndEveryOccurrence)
{
    auto o = parseCommandLine({"install", "--components", "x", "y", "z"});
    EXPECT_EQ(getListOption(*o->parsedOptions, "components"), (Texts{"x", "y", "z"}));
    // --components takes all the words that follow it, so none is left as a selector. A selector
    // has to stand ahead of it, as QUARN_12_5_30 stands ahead of the options further down.
    EXPECT_TRUE(o->selectorWords.empty());

    o = parseCommandLine({"remove", "--components", "a,b", "--components", "c"});
    // Commas and repeated options add up to one flat list: "a,b" and then "c" give a, b, c.
    EXPECT_EQ(getListOption(*o->parsedOptions, "components"), (Texts{"a", "b", "c"}));

    o = parseCommandLine({"install", "QUARN_12_5_30", "--preset", "Full", "--with", "a,b", "--without", "c"});
    EXPECT_EQ(o->selectorWords, (Texts{"QUARN_12_5_30"}));
    EXPECT_EQ((*o->parsedOptions)["preset"].as<std::string>(), "Full");
    EXPECT_EQ(getListOption(*o->parsedOptions, "with"), (Texts{"a", "b"}));
    EXPECT_EQ(getListOption(*o->parsedOptions, "without"), (Texts{"c"}));

    // Component option values are name=value texts and keep their commas.
    o = parseCommandLine({"install", "--options", "a=1,2", "b=3"});
    // The stored value is read directly, not through getListOption, whose results above come out
    // split at commas; split that way, "a=1,2" would lose part of its value.
    EXPECT_EQ((*o->parsedOptions)["options"].as<Texts>(), (Texts{"a=1,2", "b=3"}));
}

TEST_F(CommandWordsTest, OptionsReachTheSettings)
{
    auto o = parseCommandLine({"install", "--source", "http://mirror.example/q/", "--target", "/srv/t", "--tries", "5",
                               "--ext-catalog-url", "http://ext.example/", "--proxy-host", "px", "--proxy-port", "8080",
                               "--proxy-user", "u", "--proxy-password", "p", "--skip-patch", "--skip-components-check",
                               "--skip-gpg-check", "--skip-cleanup", "--disable-self-upgrade", "--xml", "--debug",
                               "--truncate-log", "--separate-logs", "--email", "root@host.example"});
    EXPECT_EQ(o->source.str(), "http://mirror.example/q/");
    EXPECT_EQ(o->target, "/srv/t");
    EXPECT_EQ(o->tries, 5);
    EXPECT_EQ(o->extCatalogUrl, "http://ext.example/");
    EXPECT_EQ(o->proxy.host, "px");
    EXPECT_EQ(o->proxy.port, 8080);
    EXPECT_EQ(o->proxy.user, "u");
    EXPECT_EQ(o->proxy.password, "p");
    EXPECT_TRUE(o->skipPatch);
    // --skip-patch and --repatch set separate fields, and only the first is given here.
    EXPECT_FALSE(o->reinstallPatch);
    EXPECT_TRUE(o->skipComponentsCheck);
    EXPECT_TRUE(o->skipGpgCheck);
    EXPECT_TRUE(o->skipCleanup);
    EXPECT_TRUE(o->disableSelfUpgrade);
    // This flag is not a member of Options, so it stays set after the returned object is gone.
    EXPECT_TRUE(xmlOutput);
    EXPECT_TRUE(o->debug);
    EXPECT_TRUE(o->truncateLog);
    EXPECT_TRUE(o->separateLogs);
    EXPECT_EQ(o->notifyEmail, "root@host.example");

    o = parseCommandLine({"update", "--repatch"});
    EXPECT_TRUE(o->reinstallPatch);
    // For list, --components and --options stand without values, whereas install takes words after
    // both.
    o = parseCommandLine({"list", "QUARN_12_5_30", "--components", "--options"});
    EXPECT_TRUE(o->showOptions);
}

TEST_F(CommandWordsTest, AbsentSwitchesKeepWhatTheRcFileSet)
{
    // The file has to exist before parsing, which is when it is read. None of the matching
    // switches is given, so a default stored for an absent switch would show up as a lost value,
    // such as tries no longer being 7.
    testsupport::writeFile("/root/.morvanerc", "TRUNCATE_LOG=yes\nDOWNLOAD_RETRY_COUNT=7\nSKIP_GPG_CHECK=yes\n");
    auto o = parseCommandLine({"list-all"});
    EXPECT_TRUE(o->truncateLog);
    EXPECT_EQ(o->tries, 7);
    EXPECT_TRUE(o->skipGpgCheck);
}

TEST_F(CommandWordsTest, OperatingSystemOverridesTakeEffect)
{
    // The running system is detected once per process.
    if (testsupport::rerunInNewProcess()) {
        // This process stops here; the checks below need one in which Opsys::get() has not run
        // yet.
        return;
    }
    // Nothing detected the system while the command line was read, so the
    // overrides reach the detection.
    auto o = parseCommandLine({"list-all", "--override-os-vendor", "CentOS", "--override-os-version", "7.9",
                               "--override-environment", "kq"});
    EXPECT_EQ(opsysOverrides.vendor, "CentOS");
    // This is the first call to get(), made after parsing has filled opsysOverrides. An earlier
    // call would have fixed the detected system without them.
    EXPECT_EQ(Opsys::get()->vendor, "CentOS");
    EXPECT_EQ(Opsys::get()->version, "7.9");
    EXPECT_EQ(Opsys::get()->environment, "kq");
}

TEST_F(CommandWordsTest, Failures)
{
    // The text opens with a line break because it directly follows the refused word; for an empty
    // word it follows "Unknown command: " at once.
    const char* const unknown = "\nUse the 'help' command without arguments to get the list of available commands.\n";
    // A --tries of 0 is a readable number refused for its range, hence the message without
    // "library: ". The -2 is joined with "=" so that its dash cannot be taken for the start of
    // another option.
    const struct {
        Texts args;
        std::string text;  // exact, or a part of the library's own text
        bool exact;
    } cases[] = {
        {{"frobnicate"}, std::string("Unknown command: frobnicate") + unknown, true},
        {{""}, std::string("Unknown command: ") + unknown, true},
        {{"install", "--preset", "Full", "--components", "a"},
         "library: Options '--preset' and '--components' cannot be specified together", true},
        {{"install", "--with", "a"},
         "library: The option '--with' requires the option '--preset' to be specified", true},
        {{"install", "--without", "a"},
         "library: The option '--without' requires the option '--preset' to be specified", true},
        {{"list", "--presets", "--options"},
         "library: Options '--presets' and '--options' cannot be specified together", true},
        {{"list", "--presets", "--components"},
         "library: Options '--presets' and '--components' cannot be specified together", true},
        {{"install", "--tries", "0"}, "Incorrect argument for the option --tries: it must be a positive integer.\n",
         true},
        {{"install", "--tries=-2"}, "Incorrect argument for the option --tries: it must be a positive integer.\n",
         true},
        {{"add"}, "components", false},
        {{"remove", "quarn"}, "components", false},
        {{"version", "x"}, "positional", false},
        {{"list-all", "x"}, "positional", false},
        {{"install", "-h"}, "unrecognised option '-h'", false},
        {{"install", "--bogus"}, "unrecognised option '--bogus'", false},
        {{"install", "--preset", "a", "--preset", "b"}, "preset", false},
        {{"install", "--tries", "many"}, "tries", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const std::string text = failure(c.args);
        if (c.exact) {
            EXPECT_EQ(text, c.text);
        } else {
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
            EXPECT_NE(text, "");
        }
    }
    // These are the permitted counterparts of the conflicts above: --components and --options each
    // exclude --presets but not each other, and --with and --without may come together once
    // --preset is there.
    EXPECT_EQ(failure({"list", "--components", "--options"}), "");
    EXPECT_EQ(failure({"install", "--preset", "P", "--with", "a,b", "--without", "c"}), "");
}

TEST_F(CommandWordsTest, AWorkingCommandWithXmlStaysInTheForegroundWithNoDaemon)
{
    // The first row is the control: --xml alone sends the command to the background. The others
    // add --no-daemon, before or after --xml, to show that the order does not matter.
    const struct {
        Texts args;
        bool background;
    } cases[] = {
        {{"install", "quarn", "--xml"}, true},
        {{"install", "quarn", "--xml", "--no-daemon"}, false},
        {{"update", "--no-daemon", "--xml"}, false},
        {{"add", "--components", "a", "--xml", "--no-daemon"}, false},
        {{"remove", "--components", "a", "--xml", "--no-daemon"}, false},
        {{"upgrade", "quarn", "--xml", "--no-daemon"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        drivertest::resetProcessSettings();
        // Declared outside the assertion because the macro runs its statement in a block of its
        // own, and the result is needed afterwards. The assertion is fatal since a throw would
        // leave this pointer null.
        std::unique_ptr<Options> options;
        ASSERT_NO_THROW(options = parseCommandLine(c.args));
        EXPECT_EQ(options->isBackgroundRun(), c.background);
    }
    // Listings never go to the background: there it means nothing.
    for (const Texts& args : {Texts{"list", "--no-daemon"}, Texts{"list-all", "--no-daemon"}}) {
        // Both listing commands refuse the option as unknown instead of ignoring it.
        EXPECT_NE(failure(args).find("unrecognised option '--no-daemon'"), std::string::npos) << failure(args);
    }
}

TEST_F(CommandWordsTest, AbbreviatedOptionNames)
{
    // A prefix is accepted while it fits one option of the command. Another install option
    // starting with "dry" would make this one ambiguous.
    auto o = parseCommandLine({"install", "--dry"});
    EXPECT_EQ(o->action, Options::actionShowPackages);
    // --with and --without share the prefix: ambiguous.
    EXPECT_NE(failure({"install", "--wit", "a"}).find("ambiguous"), std::string::npos);
}

TEST_F(CommandWordsTest, ParseCommandRefusesAnOption)
{
    // parseCommand is called directly on default options, with an option where the command word
    // belongs.
    std::unique_ptr<Options> o = Options::makeDefault();
    std::string program = "morvane";
    std::string option = "--help";
    // argv needs writable characters, so it points into the two strings, which must outlive the
    // call. The closing null is not counted in the 2 passed below.
    char* argv[] = {&program[0], &option[0], nullptr};
    try {
        o->parseCommand(2, argv);
        // FAIL() returns from the test and throws nothing, so the handler below cannot swallow it.
        FAIL();
    } catch (const error& e) {
        // Only this part of the message is compared, so the wording around it may change, but the
        // position it names may not.
        EXPECT_NE(e.text().find("Options, line 1815."), std::string::npos) << e.text();
    }
}

}  // namespace
