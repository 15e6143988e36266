// The console wizard of the installer binary, driven in a real terminal inside
// the sandbox: the sample catalog and its signed repositories are served on
// loopback and the installation is the real one through apt and dpkg.
#include "support/EnglishCatalog.h"
#include "support/SampleCatalog.h"
#include "support/TestSupport.h"
#include "support/TmuxPane.h"

#include "messages/MessageFormat.h"
#include "messages/Messages.h"

#include <gtest/gtest.h>

#include <unistd.h>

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
/// status in a last line "[exit N]".
std::vector<std::string> wizard(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/bin/sh", "-c", "\"$0\" \"$@\"; echo \"[exit $?]\"", MORVANE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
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

    /// Presses Enter at every pause (a caution, a message) until text has
    /// appeared count times.
    static void pauseThrough(TmuxPane& pane, const std::string& text, int count = 1)
    {
        const std::string pause = ::text("message_press_enter");
        int answered = TmuxPane::occurrences(pane.history(), pause);
        for (int i = 0; i < 1800; ++i) {
            const std::string history = pane.history();
            if (TmuxPane::occurrences(history, text) >= count) {
                return;
            }
            if (TmuxPane::occurrences(history, pause) > answered) {
                ++answered;
                pane.press("Enter");
            }
            ::usleep(100000);
        }
        FAIL() << "waiting for: " << text << "\n" << pane.history();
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
    pane.type("y");
    pane.press("Enter");
    // The installation types of the selected release; the last is Custom.
    pauseThrough(pane, formatMessage("insttypes_page_hdr1", {"Quarn"}));
    expect(pane, ". ( ) Custom");
    const std::string screen = pane.screen();
    const std::string customNumber = screen.substr(screen.find(". ( ) Custom") - 1, 1);
    pane.type(customNumber);
    pane.press("Enter");
    expect(pane, ". (*) Custom");
    pane.press("Enter");

    // The components: the services group; mail given up takes IMAP along,
    // IMAP taken again needs mail.
    expect(pane, "<+> Hosting services");
    pane.type("8");
    pane.press("Enter");
    expect(pane, "Primary components list / Hosting services");
    pane.type("2");
    pane.press("Enter");
    expect(pane, text("components_unmark_also") + "imap");
    pane.press("Enter");
    expect(pane, "3. [ ] IMAP and POP3 mailbox access");
    pane.type("3");
    pane.press("Enter");
    expect(pane, text("components_toggle_also") + "\n" + text("components_install_also") + "mail");
    pane.type("y");
    pane.press("Enter");
    expect(pane, "3. [*] IMAP and POP3 mailbox access");
    pane.type("b");
    pane.press("Enter");
    expect(pane, "[F/b/q/a/d/1-8]", 2);
    pane.press("Enter");

    // The parameters: a port that is no number is asked again; the
    // password is typed twice without echo and shown as stars when its
    // values are entered again.
    pauseThrough(pane, text("options_page_hdr"));
    pane.press("Enter");
    expect(pane, "Panel port [8443]: ");
    pane.type("abc");
    pane.press("Enter");
    expect(pane, "Panel port [8443]: ", 2);
    pane.type("8444");
    pane.press("Enter");
    expect(pane, "Administrator's password: ");
    pane.type("hunter22x");
    pane.press("Enter");
    expect(pane, text("retype_password"));
    pane.type("hunter22x");
    pane.press("Enter");
    expect(pane, "[F/r]: ");
    pane.type("r");
    pane.press("Enter");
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
    pane.type("3");
    pane.press("Enter");
    expect(pane, "[F/r]: ", 3);
    pane.press("Enter");

    // The packages, shown in the real less.
    expect(pane, text("packages_page_hdr"));
    pane.type("s");
    pane.press("Enter");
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
        pane.type("n");
        pane.press("Enter");
        expect(pane, "[exit 0]");
        EXPECT_EQ(pane.history().find(text("releases_page_hdr")), std::string::npos);
    }
    TmuxPane pane(wizard(sampleArgs()), english);
    expect(pane, text("wizard_legend_q_quit"));
    pane.press("Enter");
    expect(pane, text("hostname_check_failed"));
    pane.type("y");
    pane.press("Enter");
    pauseThrough(pane, text("releases_page_hdr"));
    pane.type("q");
    pane.press("Enter");
    expect(pane, "[exit 0]");
}
