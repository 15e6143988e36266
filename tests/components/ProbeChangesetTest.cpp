// components_probe changeset and apply on the fixture catalog cat1: requests
// by name, their resolution over the catalog's rules and their application.

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Root of the fixture catalog; the installed cache that probe() passes lies directly inside it.
const std::string changesetCatalog = std::string(MORVANE_TEST_DIR) + "/components/data/cat1";
// Printed right after the last entry of a changeset line. Appending it to the expected entries
// makes a match prove that the list ends there, so an extra component would fail the test.
const std::string changesetClosing = " ] (! is explicit, = is leave, + is install, ~ is remove)";

// Runs one probe command with the catalog, release, installed cache and product fixed. The exit
// code is left to the caller, because some tests here expect 1.
testsupport::RunResult probe(const std::string& command, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {COMPONENTS_PROBE, command, "--catalog", changesetCatalog, "--release", "R1",
                                     "--installed", changesetCatalog + "/installed.cache", "--product", "quarn"};
    // The test's own options go last, after the fixed ones.
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv);
}

// Covers three kinds of growth: a requirement (mail brings antivirus), an exclusive choice (nginx
// pushes out apache) and a group name resolved to a member (webserver becomes apache without
// nginx).
TEST(ProbeChangeset, RequestsGrowByTheCatalogsRules)
{
    // `install` is the requested name, `after` the exact entries between the brackets, and `lists`
    // the lines that must follow the result line.
    struct Case {
        const char* install;
        const char* after;
        const char* lists;
    };
    // Only entries without "!" count as implicit. In the first case antivirus is a plain "+", so
    // it is listed as an implicit install; in the second the removal of apache is "!~", so the
    // implicit removals stay "-".
    for (const Case& c : {Case{"mail", "!+quarn/mail, +quarn/antivirus",
                               "implicit installs: antivirus\nimplicit removals: -\n"},
                          Case{"nginx", "!~quarn/apache, !+quarn/nginx", "implicit installs: -\nimplicit removals: -\n"},
                          Case{"webserver", "!+quarn/apache, !~quarn/nginx", "implicit installs: -\nimplicit removals: -\n"}}) {
        // The three cases share the same assertions, so the trace is what tells which request
        // failed.
        SCOPED_TRACE(c.install);
        const auto r = probe("changeset", {"--install", c.install});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        // One search covers the changeset, the result and both implicit lists, so these lines must
        // be adjacent and in this order.
        EXPECT_NE(r.out.find("after: ComponentsChangeset[ " + std::string(c.after) + changesetClosing + "\nresult: succeeded\n" +
                             c.lists),
                  std::string::npos)
            << r.out;
    }
}

TEST(ProbeChangeset, ConflictingRequestsFailTheSameWayEveryTime)
{
    // The whole sentence is pinned, including which component is named first and the count of
    // further changes, since a change in resolution order would show up there.
    const std::string warning =
        "Warning: found inter-component dependencies conflict between 'mail' (will be installed: 1, request = "
        "REQ_INSTALL) and 'ftp' (will be installed: 1, request = REQ_INSTALL) while trying to resolve REQ_INSTALL of "
        "component 'mail' and 1 more change(s)\n";
    // The second pass repeats the same request in a fresh run; both must give the same pair in the
    // same order.
    for (int run = 0; run < 2; ++run) {
        const auto r = probe("changeset", {"--install", "mail,ftp", "--log-level", "2"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find("result: conflicts\n"), std::string::npos) << r.out;
        // The conflict list reads "ftp mail" although the request was "mail,ftp", so it does not
        // follow the order of the request.
        EXPECT_NE(r.out.find("conflicts: ftp mail\n"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
    }

    // Applying the same request has to fail as well, this time with the message on standard
    // output. The expected text stops at an opening quote, which leaves the rest of the message
    // unchecked.
    const auto applied = probe("apply", {"--install", "mail,ftp"});
    EXPECT_EQ(applied.exitCode, 1);
    EXPECT_NE(applied.out.find("error: Unable to resolve components request mode changeset due to inter-component "
                               "dependencies. You possibly need to remove some of the conflicting components. Check '"),
              std::string::npos)
        << applied.out;
    // Nothing was selected.
    EXPECT_EQ(applied.out.find("selection=2"), std::string::npos) << applied.out;
    // The component list is still printed after the failure, and base keeps selection=1. Without
    // this line the absence of "selection=2" above could also mean that nothing was printed.
    EXPECT_NE(applied.out.find("  = quarn/base selection=1\n"), std::string::npos) << applied.out;
}

TEST(ProbeChangeset, UnknownAndUnavailableNames)
{
    // With --strict an unknown name is an error: exit code 1 and a message on standard output.
    const auto strict = probe("changeset", {"--install", "foo", "--strict"});
    EXPECT_EQ(strict.exitCode, 1);
    EXPECT_NE(strict.out.find("error: The following component(s) were not found in the product 'quarn': foo. Use the "
                              "'list' command to check the names of available components.\n"),
              std::string::npos)
        << strict.out;

    // Without --strict the same name only causes a warning on standard error and the exit code
    // stays 0. The two spaces before 'foo' are part of the expected text.
    const auto lenient = probe("changeset", {"--install", "foo", "--log-level", "2"});
    EXPECT_EQ(lenient.exitCode, 0) << lenient.out;
    EXPECT_NE(lenient.err.find("Warning: the following component(s) were not found in product quarn:  'foo'\n"),
              std::string::npos)
        << lenient.err;

    // Unlike foo, ghost is known to the catalog but not available. Applying it skips the component
    // and still succeeds, leaving it at selection=1.
    const auto ghost = probe("apply", {"--install", "ghost", "--log-level", "2"});
    EXPECT_EQ(ghost.exitCode, 0) << ghost.out;
    EXPECT_NE(ghost.err.find(" skip component ghost: not available\n"), std::string::npos) << ghost.err;
    EXPECT_NE(ghost.out.find("  ! quarn/ghost selection=1\n"), std::string::npos) << ghost.out;
}

TEST(ProbeChangeset, AppliedInstallsAndUpgradesBecomeSelections)
{
    const auto mail = probe("apply", {"--install", "mail"});
    ASSERT_EQ(mail.exitCode, 0) << mail.out << mail.err;
    // antivirus reaches selection=2 without being named in the request, so the implicit part of
    // the changeset is applied too.
    EXPECT_NE(mail.out.find("  * quarn/mail selection=2\n  * quarn/antivirus selection=2\n"), std::string::npos)
        << mail.out;

    // apache is installed at an older version: the one upgradable component.
    const auto upgrade = probe("apply", {"--upgrade-classes", "-"});
    ASSERT_EQ(upgrade.exitCode, 0) << upgrade.out << upgrade.err;
    // The closing text follows apache at once, so it is the only entry. It has no "!", which means
    // that it came from the upgrade option and not from an explicit request.
    EXPECT_NE(upgrade.out.find("before: ComponentsChangeset[ +quarn/apache" + changesetClosing), std::string::npos)
        << upgrade.out;
    EXPECT_NE(upgrade.out.find("quarn/apache selection=2\n"), std::string::npos) << upgrade.out;
}

}  // namespace
