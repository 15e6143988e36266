// The release page on generated catalogs, its installed products read from
// the sandbox's dpkg database.

#include "ConsoleTestSupport.h"

#include "catalog/SelectionFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using consoletest::count;
using consoletest::demo;
using consoletest::has;
using consoletest::text;
using consoletest::userLostEnding;
using selection::ProductSpec;
using selection::release;

namespace {

/// Alpha is installed in 1.0; Beta is not; Gamma has no build for this
/// system. A0 and B0 have no build for this system either.
class ReleasePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        catalog.product(ProductSpec("p1", "Alpha",
                                    release("A0", "0.5", "", "", false) + release("A1", "1.0") +
                                        release("A2", "2.0")))
            .product(ProductSpec("p2", "Beta",
                                 release("B0", "0.9", "", "", false) + release("B1", "1.0") + release("B2", "1.1")))
            .product(ProductSpec("p3", "Gamma", release("G1", "1.0", "", "", false)));
        catalog.load();
        // Only p1 gets a dpkg record, in version 1.0, which makes A1 the installed release. The
        // record must exist before page() starts the demo, which classifies the catalog against
        // dpkg while loading it.
        consoletest::installInDpkg({{"p1-key", "1.0"}});
    }

    // Runs the demo's release page once, each line of the input being one answer. The catalog
    // directory has to come before the extra options, because the demo takes its first argument as
    // the directory and parses options only after it.
    testsupport::RunResult page(const std::string& input, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {"releases", catalog.dir.path()};
        args.insert(args.end(), extra.begin(), extra.end());
        return demo(args, input);
    }

    selection::Catalog catalog;
};

std::string releaseRetry()
{
    return text("wizard_prompt_action_or_number_retry");
}

}  // namespace

TEST_F(ReleasePage, ListsReleasesWithABuildAndMarksTheInstalledProduct)
{
    // Alpha takes number 1 and its listed releases 2 and 3, so "4" is Beta. The page is drawn
    // again with Beta marked, and "q" ends it with 202.
    const auto result = page("4\nq\n");
    const std::string& out = result.out;
    ASSERT_TRUE(has(out, text("releases_page_body") + "\n\n1. [*] Alpha\n  2. (*) A1 (currently installed)\n"
                              "  3. ( ) A2"))
        << out;
    EXPECT_TRUE(has(out, "\n\n4. [ ] Beta\n\n" + text("wizard_legend_header"))) << out;
    // An unmarked product hides its releases and uses up a single number, so the first drawing
    // ends at 4. With Beta marked, B1 and B2 extend the range to 6.
    EXPECT_TRUE(has(out, text("wizard_prompt_action_or_number") + " [F/b/q/s/1-4]: ")) << out;
    // Marking Beta selects its first listed release, never the unlisted B0.
    EXPECT_TRUE(has(out, "\n\n4. [*] Beta\n  5. (*) B1"));
    EXPECT_TRUE(has(out, "  6. ( ) B2"));
    EXPECT_TRUE(has(out, " [F/b/q/s/1-6]: result: 202\n"));
    // A product without any build disappears entirely, while a release without one is only left
    // out of its product.
    for (const char* hidden : {"Gamma", "A0", "B0"}) {
        EXPECT_FALSE(has(out, hidden)) << hidden;
    }
    EXPECT_TRUE(has(out, "selected: A1 B1\n")) << out;
}

TEST_F(ReleasePage, NumbersPickReleasesAndUnmarkProducts)
{
    // Pick A2, unmark Alpha (Beta becomes 2), mark it again: the installed release comes back.
    const auto result = page("3\n1\n1\nq\n");
    // Each check matches a different drawing of the page: A2 picked after "3", then both products
    // unmarked after the first "1".
    EXPECT_TRUE(has(result.out, "  2. ( ) A1 (currently installed)\n  3. (*) A2")) << result.out;
    EXPECT_TRUE(has(result.out, "\n\n1. [ ] Alpha\n\n2. [ ] Beta\n")) << result.out;
    EXPECT_TRUE(has(result.out, "selected: A1\n")) << result.out;
}

TEST_F(ReleasePage, ForwardWithoutASelectionShowsAMessageAndStays)
{
    // "1" unmarks Alpha, "F" is refused with a message, the empty line ends that message's pause
    // and "q" quits. The heading appears three times: at the start, after "1" and after the
    // message.
    const auto result = page("1\nF\n\nq\n");
    EXPECT_EQ(count(result.out, text("releases_no_selected")), 1);
    EXPECT_EQ(count(result.out, text("releases_page_hdr")), 3);
    EXPECT_TRUE(has(result.out, "result: 202\nselected: \n")) << result.out;
}

TEST_F(ReleasePage, ConsentIsAskedOnlyWhileUndecided)
{
    // The empty line takes the default action, forward, and "n" answers the consent question that
    // follows. A1 is already installed and stays selected, so no upgrade question comes in
    // between.
    const auto asked = page("\nn\n", {"--consent", "undecided"});
    EXPECT_EQ(count(asked.out, text("ask_customer_feedback") + " [Y/n]: "), 1) << asked.out;
    EXPECT_TRUE(has(asked.out, "result: 200\nselected: A1\nconsent: no\n")) << asked.out;

    // A lowercase "f" works like "F", and the empty line takes the question's default, yes.
    const auto yes = page("f\n\n", {"--consent", "undecided"});
    EXPECT_TRUE(has(yes.out, "result: 200\nselected: A1\nconsent: yes\n")) << yes.out;

    // Without the option the demo leaves the consent hooks alone, so "not asked" is simply the
    // initial value and one empty line is enough to finish.
    const auto decided = page("\n");
    EXPECT_FALSE(has(decided.out, text("ask_customer_feedback")));
    EXPECT_TRUE(has(decided.out, "result: 200\nselected: A1\nconsent: not asked\n")) << decided.out;
}

TEST_F(ReleasePage, AReleaseSelectedBeforeThePageIsKeptWhenListed)
{
    // A2 wins over the installed A1; the unlisted B0 gives way to B1.
    const auto result = page("q\n", {"--select", "A2", "--select", "B0"});
    // The demo selects both releases before it creates the page, so the first drawing already
    // shows the outcome and "q" changes nothing.
    EXPECT_TRUE(has(result.out, "  3. (*) A2")) << result.out;
    EXPECT_TRUE(has(result.out, "4. [*] Beta\n  5. (*) B1")) << result.out;
    EXPECT_TRUE(has(result.out, "selected: A2 B1\n")) << result.out;
}

TEST_F(ReleasePage, BadAnswersGetTheRetryTextAndThePageStaysUsable)
{
    // Seven bad answers: below the range, above 1-4, negative, too large for a 64-bit integer, a
    // word, a control character and a very long line. Each must cost exactly one retry prompt,
    // hence the count of 7. The "4" after them still marks Beta, and "b" leaves with 201.
    const std::string bad = "0\n7\n-1\n" + std::string(40, '9') + "\nfoo\n\x01\n" + std::string(100000, 'x') + "\n";
    const auto result = page(bad + "4\nb\n");
    EXPECT_EQ(count(result.out, releaseRetry() + " [F/b/q/s/1-4]: "), 7) << result.out;
    EXPECT_TRUE(has(result.out, "selected: A1 B1\n"));
    EXPECT_TRUE(has(result.out, "result: 201\n"));

    // With no input at all the first read meets end of input. Only the tail of the output is
    // compared, since the page itself is drawn before it.
    const auto lost = page("");
    EXPECT_EQ(lost.out.substr(lost.out.size() - userLostEnding().size()), userLostEnding());
}

TEST_F(ReleasePage, SettingsKeyShowsTheSettingsPage)
{
    // "s" opens the settings, "b" returns to the release page, which is drawn a second time, and
    // "q" quits there.
    const auto back = page("s\nb\nq\n");
    EXPECT_EQ(count(back.out, text("settings_page_hdr")), 1);
    EXPECT_TRUE(has(back.out, text("source_from_local") + " " + catalog.dir.path())) << back.out;
    EXPECT_EQ(count(back.out, text("releases_page_hdr")), 2);
    EXPECT_TRUE(has(back.out, "result: 202\n"));

    // Quitting on the settings page quits the release page too: its heading is not drawn again and
    // the result is 202.
    const auto quit = page("S\nq\n");
    EXPECT_EQ(count(quit.out, text("releases_page_hdr")), 1);
    EXPECT_TRUE(has(quit.out, "result: 202\n"));
}

TEST(ReleasePageUpgrades, AskedInProductOrderAndARefusalStopsTheCheck)
{
    // Bravo comes first in the catalog but Able has the smaller product id;
    // Bravo declares Able incompatible, which only the compatibility check reports.
    selection::Catalog catalog;
    catalog.product(ProductSpec("pb", "Bravo", release("PB1", "1.0") + release("PB2", "2.0"), {"pa"}))
        .product(ProductSpec("pa", "Able", release("PA1", "1.0") + release("PA2", "2.0")));
    catalog.load();
    // Both products are installed in 1.0, so both start marked and are numbered Bravo 1, PB1 2,
    // PB2 3, Able 4, PA1 5, PA2 6. The answers "3" and "6" below therefore choose the two
    // upgrades.
    consoletest::installInDpkg({{"pa-key", "1.0"}, {"pb-key", "1.0"}});
    const std::string able = text("releases_upgrade_request1") + "Able 1.0" + text("releases_upgrade_request2");
    const std::string bravo = text("releases_upgrade_request1") + "Bravo 1.0" + text("releases_upgrade_request2");

    // "n" refuses the question for Able, so Bravo's is never asked and no incompatibility is
    // shown. The refusal keeps the picks: PB2 and PA2 are still selected at the end.
    const auto refused = demo({"releases", catalog.dir.path()}, "3\n6\nF\nn\nq\n");
    EXPECT_EQ(count(refused.out, able + " [Y/n]: "), 1) << refused.out;
    EXPECT_FALSE(has(refused.out, bravo));
    EXPECT_FALSE(has(refused.out, text("message_press_enter")));
    EXPECT_TRUE(has(refused.out, "result: 202\nselected: PB2 PA2\n")) << refused.out;

    // "y" confirms Able, the first empty line confirms Bravo by default, the second ends the pause
    // after the incompatibility and "q" quits.
    const auto accepted = demo({"releases", catalog.dir.path()}, "3\n6\nF\ny\n\n\nq\n");
    const auto first = accepted.out.find(able);
    const auto second = accepted.out.find(bravo);
    // Both positions must be real before they are compared: npos is the largest value, so a
    // missing second question would pass the order check.
    ASSERT_NE(first, std::string::npos) << accepted.out;
    ASSERT_NE(second, std::string::npos) << accepted.out;
    EXPECT_LT(first, second);
    // Both confirmed: the incompatibility is shown and the page stays.
    EXPECT_LT(second, accepted.out.find(text("message_press_enter")));
    EXPECT_TRUE(has(accepted.out, "result: 202\n")) << accepted.out;
}

TEST(ReleasePageEmpty, ACatalogWithoutReleasesNamesTheSystemAndKeepsTheLegend)
{
    selection::Catalog catalog;
    catalog.load();
    // The first empty line goes forward, the second ends the pause after the message, and "q"
    // quits.
    const auto result = demo({"releases", catalog.dir.path()}, "\n\nq\n");
    const std::string notSupported = text("releases_no_avail");
    // These names come from the system the demo sets for itself, not from the machine running the
    // test.
    const std::string system = "'Debian' 'Linux' '12' 'x86_64'";
    EXPECT_TRUE(has(result.out, notSupported.substr(0, notSupported.find("%s")) + system)) << result.out;
    EXPECT_TRUE(has(result.out, text("wizard_legend_s_advanced_settings") + "\n\n" +
                                    text("wizard_prompt_action_or_number") + " [b/q]: "))
        << result.out;
    // Forward still asks the model, which finds nothing selected.
    EXPECT_EQ(count(result.out, text("releases_no_selected")), 1);
    EXPECT_TRUE(has(result.out, "result: 202\n"));
}

TEST(ReleasePageCompatibility, WarningsAreAskedAndErrorsRefused)
{
    // W1 asks for version 2.0 of px while the catalog offers only 1.0, which causes a warning
    // rather than an error.
    const std::string bestWith =
        "<compatibility_info><best_with product_id=\"px\"><version>2.0</version></best_with></compatibility_info>";
    const std::string question = "\n\n" + text("question_continue") + " [Y/n]: ";
    {
        // Nothing starts marked here. "1" marks Whiskey, whose release W1 becomes number 2 and
        // moves Xray to 3, so "3" marks Xray.
        selection::Catalog catalog;
        catalog.product(ProductSpec("pw", "Whiskey", release("W1", "1.0", "", bestWith)))
            .product(ProductSpec("px", "Xray", release("X1", "1.0")));
        catalog.load();
        // Enter takes the default answer, yes.
        const auto accepted = demo({"releases", catalog.dir.path()}, "1\n3\nF\n\n");
        EXPECT_TRUE(has(accepted.out, "Xray 2.0")) << accepted.out;
        EXPECT_EQ(count(accepted.out, question), 1) << accepted.out;
        EXPECT_TRUE(has(accepted.out, "result: 200\nselected: W1 X1\n")) << accepted.out;

        // Four headings: at the start, after "1", after "3" and after the refused warning, which
        // returns to the page.
        const auto refused = demo({"releases", catalog.dir.path()}, "1\n3\nF\nn\nq\n");
        EXPECT_EQ(count(refused.out, question), 1);
        EXPECT_EQ(count(refused.out, text("releases_page_hdr")), 4);
        EXPECT_TRUE(has(refused.out, "result: 202\n")) << refused.out;
    }
    {
        // With an incompatibility as well, only the error is shown.
        selection::Catalog catalog;
        catalog.product(ProductSpec("pw", "Whiskey", release("W1", "1.0", "", bestWith)))
            .product(ProductSpec("px", "Xray", release("X1", "1.0"), {"pw"}));
        catalog.load();
        // The empty line now ends the error's pause instead of accepting a question, so the page
        // stays and needs "q".
        const auto result = demo({"releases", catalog.dir.path()}, "1\n3\nF\n\nq\n");
        EXPECT_EQ(count(result.out, text("question_continue")), 0) << result.out;
        EXPECT_FALSE(has(result.out, "Xray 2.0")) << result.out;
        EXPECT_EQ(count(result.out, text("message_press_enter")), 1);
        EXPECT_TRUE(has(result.out, "result: 202\n")) << result.out;
    }
}
