// The console wizard of the installer binary, driven in a real terminal inside
// the sandbox: the sample catalog and its signed repositories are served on
// loopback and the installation is the real one through apt and dpkg.
#include "support/EnglishCatalog.h"
#include "support/SampleCatalog.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"
#include "support/TmuxPane.h"

#include "common/ConsoleText.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

using testsupport::readFile;
using testsupport::SampleCatalog;
using testsupport::sh;
using testsupport::TmuxPane;

namespace {

const std::vector<std::string> english = {"LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8"};

std::string text(const char* key)
{
    const testsupport::EnglishCatalog catalog;
    return Messages::getMessage(key);
}

/// The installer with the arguments in a terminal; the pane shows its exit
/// status in a last line "[exit N]". The shell outlives a Ctrl+C meant for the
/// installer (its trap is reset in the installer, which keeps its own handler).
std::vector<std::string> wizard(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/bin/sh", "-c", "trap : INT; \"$0\" \"$@\"; echo \"[exit $?]\"",
                                     MORVANE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

/// The number of the last listed item that ends in label ("3. ( ) Custom" for
/// "( ) Custom"); empty when none is listed.
std::string numberOf(const std::string& history, const std::string& label)
{
    const std::string::size_type at = history.rfind(". " + label);
    if (at == std::string::npos) {
        return std::string();
    }
    std::string::size_type start = at;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(history[start - 1]))) {
        --start;
    }
    return history.substr(start, at - start);
}

/// The first line of a catalog text, for texts that the page may wrap.
std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

using testsupport::installerLog;

// The welcome page in a terminal narrower than its texts were broken for: a
// list item's further rows stand under its text, and where a line of the
// text had to be broken, its next line carries on the row instead of the
// text's own break leaving a short row alone.
TEST(ConsoleWizardLayout, TheWelcomePageFitsANarrowTerminal)
{
    ASSERT_TRUE(testsupport::insideSandbox());
    TmuxPane pane(wizard({}), english, 60, 50);
    ASSERT_TRUE(pane.waitFor(" [F/q]: ")) << pane.history();
    std::istringstream screen(pane.screen());
    std::vector<std::string> rows;
    for (std::string row; std::getline(screen, row);) {
        rows.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    }
    for (const std::string& row :
         {"* Install Quarn only on a clean server to avoid conflicts", "  with other software.",
          "* By installing Quarn, you agree to the terms of use",
          "  published at https://www.nordavine.example/legal/terms/",
          "  and to the Quarn End User License Agreement."}) {
        EXPECT_EQ(std::count(rows.begin(), rows.end(), row), 1) << row << "\n" << pane.screen();
    }
    // The title's rule spans the terminal short of its last column.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), std::string(59, '=')), 1) << pane.screen();
    pane.type("q");
    pane.press("Enter");
    EXPECT_TRUE(pane.waitFor("[exit ")) << pane.history();
}

// Where a translation breaks a list item's line itself, at the margin, the
// further lines still stand under the item's text.
TEST(ConsoleWizardLayout, ListItemsTheTranslationBreaksHangUnderTheirText)
{
    ASSERT_TRUE(testsupport::insideSandbox());
    for (const char* locale : {"th_TH", "ar_SA"}) {
        SCOPED_TRACE(locale);
        const testsupport::TempDir dir;
        const std::vector<std::string> env =
            testsupport::localeEnvironment(dir, locale, std::string(locale) + ".UTF-8");
        ASSERT_FALSE(env.empty());
        for (int width : {60, 80}) {
            TmuxPane pane(wizard({}), env, width, 50);
            ASSERT_TRUE(pane.waitFor("[F/q]: ")) << pane.history();
            std::istringstream screen(pane.screen());
            bool inItem = false;
            int items = 0;
            for (std::string row; std::getline(screen, row);) {
                // Direction marks take no column.
                const std::string shown = trimDirectionMarks(row);
                if (shown.compare(0, 2, "* ") == 0) {
                    inItem = true;
                    ++items;
                } else if (shown.find_first_not_of(' ') == std::string::npos) {
                    inItem = false;
                } else if (inItem) {
                    EXPECT_EQ(shown.compare(0, 2, "  "), 0) << row << "\n" << pane.screen();
                }
            }
            EXPECT_EQ(items, 3) << pane.screen();
            pane.type("q");
            pane.press("Enter");
            EXPECT_TRUE(pane.waitFor("[exit ")) << pane.history();
        }
    }
}

class ConsoleWizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::insideSandbox());
        // The host name resolves to this machine unless a test says otherwise.
        sh("echo \"127.0.0.1 localhost $(hostname)\" >/etc/hosts");
    }

    std::vector<std::string> sampleArgs(const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> args = {"--source", sample.url() + "products.inf3", "--debug"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    /// Waits for text (count times) and fails with the pane's history when it does not come.
    static void expect(const TmuxPane& pane, const std::string& text, int count = 1)
    {
        ASSERT_TRUE(pane.waitFor(text, count, 180)) << "waiting for: " << text << "\n" << pane.history();
    }

    /// Types a line and ends it.
    static void answer(TmuxPane& pane, const std::string& line)
    {
        pane.type(line);
        pane.press("Enter");
    }

    /// Presses Enter at every pause (a caution, a message) until text has
    /// appeared count times.
    static void pauseThrough(TmuxPane& pane, const std::string& text, int count = 1)
    {
        const std::string pause = ::text("message_press_enter");
        int answered = TmuxPane::occurrences(pane.history(), pause);
        // The pane's text is only known when asked for.
        const testing::AssertionResult shown = testsupport::waitUntil(text + " in the pane", 180, [&] {
            const std::string history = pane.history();
            if (TmuxPane::occurrences(history, text) >= count) {
                return true;
            }
            if (TmuxPane::occurrences(history, pause) > answered) {
                ++answered;
                pane.press("Enter");
            }
            return false;
        }, std::chrono::milliseconds(100));
        ASSERT_TRUE(shown) << pane.history();
    }

    SampleCatalog sample;
};

}  // namespace

TEST_F(ConsoleWizard, LeadsFromTheWelcomePageToAFinishedInstallation)
{
    TmuxPane pane(wizard(sampleArgs()), english);
    expect(pane, text("wizard_legend_q_quit"));
    pane.press("Enter");
    pauseThrough(pane, text("releases_page_hdr"));
    expect(pane, "1. [*] Quarn");
    pane.press("Enter");
    expect(pane, text("ask_customer_feedback"));
    answer(pane, "y");
    // The installation types of the selected release; the last is Custom.
    pauseThrough(pane, formatMessage("insttypes_page_hdr1", {"Quarn"}));
    expect(pane, ". ( ) Custom");
    answer(pane, numberOf(pane.history(), "( ) Custom"));
    expect(pane, ". (*) Custom");
    pane.press("Enter");

    // The components: the services group; mail given up takes IMAP along
    // (IMAP, selected but not installed, is to be removed with it), IMAP
    // taken again needs mail.
    expect(pane, "<+> Hosting services");
    answer(pane, "8");
    expect(pane, "Primary components list / Hosting services");
    answer(pane, "2");
    expect(pane, text("components_toggle_also") + "\n" + text("components_remove_also") + "imap");
    pane.press("Enter");
    expect(pane, "3. [ ] IMAP and POP3 mailbox access");
    answer(pane, "3");
    expect(pane, text("components_toggle_also") + "\n" + text("components_install_also") + "mail");
    answer(pane, "y");
    expect(pane, "3. [*] IMAP and POP3 mailbox access");
    answer(pane, "b");
    expect(pane, "[F/b/q/a/d/1-8]", 2);
    pane.press("Enter");

    // The parameters: a port that is no number is asked again; the
    // password is typed twice without echo and shown as stars when its
    // values are entered again.
    pauseThrough(pane, text("options_page_hdr"));
    pane.press("Enter");
    expect(pane, "Panel port [8443]: ");
    answer(pane, "abc");
    expect(pane, "Panel port [8443]: ", 2);
    answer(pane, "8444");
    expect(pane, "Administrator's password: ");
    answer(pane, "hunter22x");
    expect(pane, text("retype_password"));
    answer(pane, "hunter22x");
    expect(pane, "[F/r]: ");
    answer(pane, "r");
    expect(pane, "Panel port [8444]: ");
    pane.press("Enter");
    expect(pane, "Administrator's password [*********]: ");
    pane.press("Enter");
    expect(pane, "[F/r]: ", 2);
    pane.press("Enter");
    expect(pane, "Encrypted mail [yes]: ");
    pane.press("Enter");
    expect(pane, "Certificate [/etc/quarn/mail.pem]: ");
    pane.press("Enter");
    expect(pane, text("wizard_prompt_number") + " [1-3]: ");
    answer(pane, "3");
    expect(pane, "[F/r]: ", 3);
    pane.press("Enter");

    // The packages, shown in the real less.
    expect(pane, text("packages_page_hdr"));
    answer(pane, "s");
    expect(pane, "quarn-core");
    pane.type("q");
    expect(pane, text("packages_page_hdr"), 2);
    pane.press("Enter");

    expect(pane, "[exit ", 1);
    const std::string history = pane.history();
    EXPECT_NE(history.find(text("install_ok")), std::string::npos) << history;
    EXPECT_NE(history.find("[exit 0]"), std::string::npos) << history;
    EXPECT_EQ(history.find("hunter22x"), std::string::npos) << history;

    const std::string installed = sh("dpkg-query -W -f='${Package} ${db:Status-Abbrev}\\n' 'quarn-*'").out;
    for (const char* name : {"quarn-core", "quarn-nginx", "quarn-php", "quarn-mariadb", "quarn-mail", "quarn-imap"}) {
        EXPECT_NE(installed.find(std::string(name) + " ii"), std::string::npos) << name << "\n" << installed;
    }
    const std::string options = readFile("/root/.morvane/options.ini");
    EXPECT_NE(options.find("[quarn]"), std::string::npos) << options;
    EXPECT_NE(options.find("port=\"8444\""), std::string::npos) << options;
    EXPECT_NE(options.find("spam_filter=\"strict\""), std::string::npos) << options;
    EXPECT_EQ(options.find("hunter22x"), std::string::npos) << options;
    EXPECT_EQ(::access("/var/nordavine/feedback-enabled", F_OK), 0);
}

TEST_F(ConsoleWizard, AnUnresolvableHostNameIsAskedAbout)
{
    sh("hostname nowhere-at-all.invalid && echo '127.0.0.1 localhost' >/etc/hosts");
    {
        TmuxPane pane(wizard(sampleArgs()), english);
        expect(pane, text("wizard_legend_q_quit"));
        pane.press("Enter");
        expect(pane, text("hostname_check_failed"));
        answer(pane, "n");
        expect(pane, "[exit 0]");
        EXPECT_EQ(pane.history().find(text("releases_page_hdr")), std::string::npos);
    }
    TmuxPane pane(wizard(sampleArgs()), english);
    expect(pane, text("wizard_legend_q_quit"));
    pane.press("Enter");
    expect(pane, text("hostname_check_failed"));
    answer(pane, "y");
    pauseThrough(pane, text("releases_page_hdr"));
    answer(pane, "q");
    expect(pane, "[exit 0]");
}

TEST_F(ConsoleWizard, ARestartOpensAtTheInstallationTypesAndGoingBackRepeatsNoPreparation)
{
    // A restart neither greets again nor checks the host name a second time.
    sh("hostname nowhere-at-all.invalid && echo '127.0.0.1 localhost' >/etc/hosts");
    TmuxPane pane(wizard(sampleArgs({"--set-user-interaction-mode", "textUI", "--select-product-id", "quarn",
                                     "--select-release-id", "quarn_12_6_0"})),
                  english);
    const std::string types = formatMessage("insttypes_page_hdr1", {"Quarn"});
    pauseThrough(pane, types);
    std::string history = pane.history();
    EXPECT_EQ(history.find(firstLine(text("hello_page_hdr"))), std::string::npos) << history;
    EXPECT_EQ(history.find(firstLine(text("hostname_check_failed"))), std::string::npos) << history;

    // Back shows the restarted release chosen; forward again with nothing
    // changed loads neither the catalog nor the builds again.
    answer(pane, "b");
    pauseThrough(pane, text("releases_page_hdr"));
    expect(pane, "(*) Quarn 12.6.0");
    pane.press("Enter");
    expect(pane, text("ask_customer_feedback"));
    answer(pane, "n");
    pauseThrough(pane, types, 2);
    std::string log = readFile(installerLog);
    EXPECT_EQ(TmuxPane::occurrences(log, "FileFetcher new object: "), 1) << log;
    EXPECT_EQ(TmuxPane::occurrences(log, "BuildLoader::BuildLoader() entry"), 1) << log;

    // Another release makes the component tree again from its build.
    answer(pane, "b");
    pauseThrough(pane, text("releases_page_hdr"), 2);
    expect(pane, "( ) Quarn 12.6.1");
    answer(pane, numberOf(pane.history(), "( ) Quarn 12.6.1"));
    expect(pane, "(*) Quarn 12.6.1");
    pane.press("Enter");
    pauseThrough(pane, types, 3);
    log = readFile(installerLog);
    EXPECT_EQ(TmuxPane::occurrences(log, "BuildLoader::BuildLoader() entry"), 2) << log;
    answer(pane, "q");
    expect(pane, "[exit 0]");
}

namespace {

struct InterruptCase {
    const char* where;
    const char* key;
    const char* expected;
};

}  // namespace

// Each run loads the catalog again, so the prompts are split over two tests to stay well within the
// time limit on a busy machine.
TEST_F(ConsoleWizard, InterruptAndEndOfInputAtThePagePromptsEndTheRun)
{
    using Case = InterruptCase;
    // At the action prompts of the first pages.
    for (const Case& c : {Case{"welcome", "C-c", "user_canceled"}, Case{"releases", "C-d", "err_user_lost"}}) {
        SCOPED_TRACE(c.where);
        TmuxPane pane(wizard(sampleArgs()), english);
        expect(pane, text("wizard_legend_q_quit"));
        if (std::string(c.where) == "releases") {
            pane.press("Enter");
            pauseThrough(pane, text("releases_page_hdr"));
        }
        pane.press(c.key);
        expect(pane, "[exit ");
        const std::string history = pane.history();
        EXPECT_NE(history.find(text(c.expected)), std::string::npos) << history;
        EXPECT_NE(history.find("[exit 1]"), std::string::npos) << history;
    }
}

TEST_F(ConsoleWizard, InterruptAndEndOfInputAtThePasswordPromptEndTheRun)
{
    using Case = InterruptCase;
    // At the password prompt of the parameter walk, typed without echo.
    for (const Case& c : {Case{"password", "C-c", "user_canceled"}, Case{"password", "C-d", "err_user_lost"}}) {
        SCOPED_TRACE(c.key);
        TmuxPane pane(wizard(sampleArgs({"--set-user-interaction-mode", "textUI", "--select-product-id", "quarn",
                                         "--select-release-id", "quarn_12_6_0"})),
                      english);
        pauseThrough(pane, formatMessage("insttypes_page_hdr1", {"Quarn"}));
        pane.press("Enter");
        pauseThrough(pane, text("options_page_hdr"));
        pane.press("Enter");
        expect(pane, "Panel port [8443]: ");
        pane.press("Enter");
        expect(pane, "Administrator's password: ");
        pane.press(c.key);
        expect(pane, "[exit ");
        const std::string history = pane.history();
        EXPECT_NE(history.find(text(c.expected)), std::string::npos) << history;
        EXPECT_NE(history.find("[exit 1]"), std::string::npos) << history;
    }
}

TEST_F(ConsoleWizard, AnUnreachableCatalogOffersTheSettings)
{
    const std::vector<std::string> args = {"--source", "http://127.0.0.1:9/", "--download-retry-count", "1"};
    for (const std::string reply : {"n", "y"}) {
        SCOPED_TRACE(reply);
        TmuxPane pane(wizard(args), english);
        expect(pane, text("wizard_legend_q_quit"));
        pane.press("Enter");
        // Its first line is wider than the pane: the start of it stands on one row.
        expect(pane, firstLine(text("question_show_settings")).substr(0, 40));
        answer(pane, reply);
        if (reply == "y") {
            // The settings as they are, and nothing to do but quit.
            expect(pane, text("settings_page_hdr"));
            expect(pane, "http://127.0.0.1:9/");
            expect(pane, "[Q]");
            answer(pane, "q");
        }
        expect(pane, "[exit ");
        const std::string history = pane.history();
        EXPECT_NE(history.find("[exit 0]"), std::string::npos) << history;
        EXPECT_EQ(history.find(text("releases_page_hdr")), std::string::npos) << history;
    }
}
