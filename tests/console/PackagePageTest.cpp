// The package page on the sample catalog's 12.6.1 release with nginx and
// PHP selected, and the pagers it shows the plan in. Each test changes the
// pagers of its own sandbox only.

#include "ConsoleTestSupport.h"

#include "console/TextDlgPackages.h"
#include "messages/MessageFormat.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>

using consoletest::count;
using consoletest::demo;
using consoletest::has;
using consoletest::text;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

testsupport::RunResult packagePage(const std::string& input)
{
    return demo({"packages", std::string(MORVANE_SOURCE_DIR) + "/examples/catalog", "quarn_12_6_1", "--install",
                 "nginx", "--install", "php"},
                input);
}

const std::string plan = "  1. [I] quarn-nginx-12.6.1-1.amd64\n  2. [I] quarn-php-12.6.1-1.amd64\n";

void removePagers()
{
    ASSERT_TRUE(testsupport::insideSandbox());
    ::unlink("/usr/bin/less");
    ::unlink("/usr/bin/more");
}

}  // namespace

TEST(PackagePage, CountsThePlanAndShowsItInLess)
{
    ASSERT_TRUE(testsupport::insideSandbox());
    // A less that keeps what it was given.
    writeFile("/usr/local/bin/less", "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\n"
                                     "printf '%s\\n' \"$@\" >/tmp/less-args\ncat >/tmp/less-input\n");
    ::chmod("/usr/local/bin/less", 0755);
    const auto result = packagePage("x\nS\nB\n");
    const std::string& out = result.out;
    EXPECT_TRUE(has(out, "Preparing Your System for Product Installation\n" + std::string(79, '=') + "\n\n" +
                             formatMessage("packages_page_body_install", {"2"}) + "\n" +
                             formatMessage("packages_page_body_upgrade", {"0"}) + "\n\n" +
                             text("wizard_legend_header") + "\n" + text("wizard_legend_f_forward") + "\n" +
                             text("wizard_legend_b_back") + "\n" + text("wizard_legend_q_quit") + "\n" +
                             text("wizard_legend_s_show_packages") + "\n\n" + text("wizard_prompt_action") +
                             " [F/b/q/s]: " + text("wizard_prompt_action_retry") + " [F/b/q/s]: "))
        << out;
    EXPECT_FALSE(has(out, formatMessage("packages_page_body_remove", {"0"}))) << out;
    EXPECT_EQ(readFile("/tmp/less-input"), plan);
    EXPECT_EQ(readFile("/tmp/less-args"),
              "-m\n-C\n-PmUse arrow keys for navigation and 'q' to return to installer\n");
    // less holds the screen itself: no pause, and the page is drawn again.
    EXPECT_FALSE(has(out, text("message_press_enter"))) << out;
    EXPECT_EQ(count(out, text("packages_page_hdr")), 2) << out;
    EXPECT_TRUE(has(out, "result: 201\n")) << out;
}

TEST(PackagePage, WithoutLessMoreShowsThePlanAndAPauseFollows)
{
    ASSERT_TRUE(testsupport::insideSandbox());
    ::unlink("/usr/bin/less");
    const auto result = packagePage("S\n\nF\n");
    EXPECT_TRUE(has(result.out, plan)) << result.out;
    EXPECT_FALSE(has(result.out, text("err_no_pagers"))) << result.out;
    EXPECT_TRUE(has(result.out, text("message_press_enter"))) << result.out;
    EXPECT_TRUE(has(result.out, "result: 200\n")) << result.out;
}

TEST(PackagePage, WithoutPagersThePlanIsPrintedAfterAWarning)
{
    removePagers();
    const auto result = packagePage("S\n\nQ\n");
    // The warning is a log line: it reaches the console and the log file.
    EXPECT_TRUE(has(result.out + result.err, text("err_no_pagers"))) << result.out << result.err;
    EXPECT_TRUE(has(result.out, " [F/b/q/s]: " + plan + "\n\n\n\n" + text("message_press_enter"))) << result.out;
    EXPECT_TRUE(has(result.out, "result: 202\n")) << result.out;
}

TEST(PackagePage, APagerThatStopsReadingDoesNotEndTheInstaller)
{
    // Far more than a pipe holds, into a pager that reads nothing.
    const std::string text(4 << 20, 'x');
    struct sigaction before {};
    ::sigaction(SIGPIPE, nullptr, &before);
    EXPECT_TRUE(writeToPager("exit 0", text));
    struct sigaction after {};
    ::sigaction(SIGPIPE, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}
