// Every failed package transaction of the sample product, generated as a
// table over the maintainer script that fails, the package it belongs to and
// the command, plus a held package: after each, every later run names every
// product package that dpkg does not hold installed and consistent, none
// reports success or the latest version while one remains, every way out
// offered is followed (from a fresh copy of the failure, its cause removed)
// and must end with "dpkg --audit" silent, "apt-get check" passing and the
// product's packages at one release or removed. Each row is a test of its
// own, so that the rows run side by side.
#include "messages/MessageFormat.h"
#include "support/SampleCatalog.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using testsupport::readFile;
using testsupport::RunResult;
using testsupport::SampleCatalog;
using testsupport::sh;

// Named: the road tests are compiled together, and their rows differ.
namespace recoverytable {
namespace {

/// The kinds of way out an advice may offer.
enum class Way { runAgain, release, removeComponents, finishRemoval, unhold };

/// How a row breaks the transaction.
enum class Cause {
    /// The package's maintainer script fails while its flag exists.
    scriptFails,
    /// The administrator holds a product package.
    held,
    /// A stop signal (SIGTERM) while the package's script sleeps: the run
    /// stops at dpkg's next safe point.
    stopSignal,
    /// The script fails as in scriptFails; then dry runs of the command
    /// and of a removal, instead of the ways out.
    dryRuns,
};

struct Row {
    Cause cause;
    std::string script;   ///< preinst, postinst, prerm, postrm
    std::string role;     ///< key, shared, component
    std::string command;  ///< install, add, upgrade, remove
};

std::string nameOf(const Row& row)
{
    switch (row.cause) {
    case Cause::held: return "held_" + row.command;
    case Cause::stopSignal: return "signal_" + row.command + "_" + row.role + "_" + row.script;
    case Cause::dryRuns: return "dry_run_" + row.command + "_" + row.role + "_" + row.script;
    default: return row.command + "_" + row.role + "_" + row.script;
    }
}

void PrintTo(const Row& row, std::ostream* os)
{
    *os << nameOf(row);
}

/// The package of the role in the command: quarn-core is the key package,
/// quarn-common the shared one (no component names it, apt adds it), and
/// the component's package is the one the command works on.
std::string packageOf(const Row& row)
{
    if (row.role == "key") {
        return "quarn-core";
    }
    if (row.role == "shared") {
        return "quarn-common";
    }
    if (row.role == "held") {
        return "quarn-php";
    }
    return row.command == "add" ? "quarn-dns" : "quarn-mail";
}

std::vector<std::string> argsOf(const Row& row)
{
    if (row.command == "install") {
        return {"install", "quarn", "12.6.0"};
    }
    if (row.command == "add") {
        return {"add", "quarn", "--components", "dns"};
    }
    if (row.command == "upgrade") {
        return {"upgrade", "quarn", "12.6.1"};
    }
    if (row.role == "key") {
        // The whole product: "remove" takes components, this form takes
        // every one the product has.
        return {"--select-product-id", "quarn", "--select-release-current", "--remove-everything"};
    }
    return {"remove", "quarn", "--components", row.role == "held" ? "php" : "mail"};
}

/// The packages the row's command takes away (the mail component takes
/// imap, which needs it, along): a way out keeps them away.
std::set<std::string> removedBy(const Row& row)
{
    if (row.command != "remove") {
        return {};
    }
    if (row.role == "key") {
        // Every package of the product's components (quarn-common, which
        // none names, may stay).
        return {"quarn-core", "quarn-imap", "quarn-mail", "quarn-mariadb", "quarn-nginx", "quarn-php"};
    }
    return row.role == "held" ? std::set<std::string>{"quarn-php"} : std::set<std::string>{"quarn-mail", "quarn-imap"};
}

/// The ways out each row must offer (after the failed run or the later one).
std::set<Way> expectedWays(const Row& row)
{
    // Every state's way out, the command run again first; after a removal
    // that broke off, no installation of the release (it would bring back
    // what the removal took); a hold only by releasing it. Rows that leave
    // nothing offer nothing.
    using W = Way;
    static const std::map<std::string, std::set<Way>> pinned = {
        {"install_key_preinst", {W::runAgain, W::release}},
        {"install_key_postinst", {W::runAgain, W::release}},
        {"remove_component_postrm", {W::runAgain, W::removeComponents}},
        {"install_shared_preinst", {W::runAgain, W::release}},
        {"install_shared_postinst", {W::runAgain, W::release}},
        {"install_component_preinst", {W::runAgain, W::release}},
        {"install_component_postinst", {W::runAgain, W::release, W::removeComponents}},
        {"add_component_preinst", {W::runAgain, W::release}},
        {"add_component_postinst", {W::runAgain, W::release, W::removeComponents}},
        {"upgrade_key_preinst", {W::runAgain, W::release}},
        {"upgrade_key_postinst", {W::runAgain, W::release}},
        {"upgrade_key_postrm", {W::runAgain, W::release}},
        {"upgrade_key_prerm", {W::runAgain, W::release}},
        {"upgrade_shared_preinst", {W::runAgain, W::release}},
        {"upgrade_shared_postinst", {W::runAgain, W::release}},
        {"upgrade_shared_prerm", {W::runAgain, W::release}},
        {"upgrade_shared_postrm", {W::runAgain, W::release}},
        {"upgrade_component_preinst", {W::runAgain, W::release}},
        {"upgrade_component_postinst", {W::runAgain, W::release, W::removeComponents}},
        {"upgrade_component_prerm", {W::runAgain, W::release}},
        {"upgrade_component_postrm", {W::runAgain, W::release}},
        {"held_upgrade", {W::unhold}},
        {"remove_component_prerm", {W::runAgain}},
        {"held_remove", {W::unhold}},
        {"remove_key_prerm", {W::runAgain}},
        {"remove_key_postrm", {W::runAgain}},
    };
    const auto found = pinned.find(nameOf(row));
    return found == pinned.end() ? std::set<Way>() : found->second;
}

std::string namesOf(const std::set<Way>& kinds)
{
    static const char* const names[] = {"runAgain", "release", "removeComponents", "finishRemoval", "unhold"};
    std::string text;
    for (const Way kind : kinds) {
        text += (text.empty() ? "" : " ") + std::string(names[static_cast<int>(kind)]);
    }
    return text;
}

/// Why a row cannot arise; empty when it can.
std::string cannotArise(const Row& row)
{
    const bool removes = row.script == "prerm" || row.script == "postrm";
    if (row.command == "install" && removes) {
        return "a first installation runs no prerm, and a postrm only to undo a failed preinst";
    }
    if (row.command == "add" && row.role != "component") {
        return "adding a component leaves the installed key and shared packages alone";
    }
    if (row.command == "add" && removes) {
        return "adding a component removes nothing";
    }
    if (row.command == "remove" && !removes) {
        return "a removal unpacks and configures nothing";
    }
    if (row.command == "remove" && row.role == "shared") {
        return "no removal of components or of the product removes the shared package";
    }
    return std::string();
}

std::vector<Row> generatedRows()
{
    std::vector<Row> rows;
    for (const char* command : {"install", "add", "upgrade", "remove"}) {
        for (const char* role : {"key", "shared", "component"}) {
            for (const char* script : {"preinst", "postinst", "prerm", "postrm"}) {
                const Row row{Cause::scriptFails, script, role, command};
                if (cannotArise(row).empty()) {
                    rows.push_back(row);
                }
            }
        }
    }
    rows.push_back({Cause::held, "", "held", "upgrade"});
    rows.push_back({Cause::held, "", "held", "remove"});
    // A hold that the command does not touch: adding another component.
    rows.push_back({Cause::held, "", "held", "add"});
    rows.push_back({Cause::dryRuns, "postinst", "key", "upgrade"});
    rows.push_back({Cause::stopSignal, "preinst", "key", "upgrade"});
    rows.push_back({Cause::stopSignal, "prerm", "component", "remove"});
    return rows;
}

const char* const flagDir = "/tmp/quarn-sample-flags";

/// The sample packages dpkg holds, with "<abbreviation> <version>".
std::map<std::string, std::string> dpkgHolds()
{
    std::map<std::string, std::string> held;
    const RunResult r = sh("dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Version}\\n' 'quarn-*' 2>/dev/null");
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const std::string::size_type a = line.find('|'), b = line.rfind('|');
        if (a == std::string::npos || a == b) {
            continue;
        }
        std::string abbreviation = line.substr(0, a);
        if (abbreviation == "un " || abbreviation == "pn " || abbreviation == "rc " || abbreviation == "pc ") {
            continue;
        }
        // A hold on an installed package is the administrator's, and at rest.
        if (abbreviation == "hi ") {
            abbreviation = "ii ";
        }
        held[line.substr(a + 1, b - a - 1)] = abbreviation + " " + line.substr(b + 1);
    }
    return held;
}

/// The product packages not installed and consistent: not "ii" (or "hi"),
/// or with dependencies apt's check finds broken.
std::set<std::string> notAtRest()
{
    std::set<std::string> names;
    for (const auto& package : dpkgHolds()) {
        if (package.second.compare(0, 3, "ii ") != 0) {
            names.insert(package.first);
        }
    }
    std::istringstream lines(sh("apt-get check -o Debug::NoLocking=1 2>&1").out);
    const std::regex broken(R"(^ (quarn-[a-z0-9.+-]+) : )");
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, match, broken)) {
            names.insert(match.str(1));
        }
    }
    return names;
}

/// (c): dpkg's audit silent, apt's check passing, the product's packages
/// at one release or none installed.
void expectCleanHost(const std::string& after)
{
    EXPECT_EQ(sh("dpkg --audit 2>&1").out, "") << after;
    const RunResult check = sh("apt-get check -o Debug::NoLocking=1 2>&1");
    EXPECT_EQ(check.exitCode, 0) << after << "\n" << check.out;
    std::set<std::string> releases;
    for (const auto& package : dpkgHolds()) {
        EXPECT_EQ(package.second.compare(0, 3, "ii "), 0) << after << ": " << package.first << " " << package.second;
        releases.insert(package.second.substr(4));
    }
    EXPECT_LE(releases.size(), 1u) << after << ": the product's packages at several releases";
}

/// A catalog text split at its one "%s": what comes before and after.
std::pair<std::string, std::string> around(const char* key)
{
    const std::string marker = "\x01";
    const std::string text = formatMessage(key, {marker});
    const std::string::size_type at = text.find(marker);
    return {text.substr(0, at), at == std::string::npos ? std::string() : text.substr(at + marker.size())};
}

/// The advice of a run's error: from the catalog's words naming the
/// product's packages to the end of that paragraph.
std::string adviceOf(const std::string& shown)
{
    std::string::size_type from = shown.find(around("err_dpkg_product_unfinished").first);
    if (from == std::string::npos) {
        from = shown.find(around("err_dpkg_product_inconsistent").first);
    }
    if (from == std::string::npos) {
        return std::string();
    }
    const std::string::size_type to = shown.find("\n\n", from);
    std::string advice = shown.substr(from, to == std::string::npos ? std::string::npos : to - from);
    const std::string::size_type attention = advice.find("\nAttention!");
    return advice.substr(0, attention);
}


/// The ways out an advice offers, each as the commands that follow it, and
/// the kind of each.
std::vector<std::pair<Way, std::vector<std::string>>> waysOutOf(const std::string& advice,
                                                                const std::vector<std::string>& failed)
{
    std::vector<std::pair<Way, std::vector<std::string>>> ways;
    std::vector<std::string> again{"morvane"};
    again.insert(again.end(), failed.begin(), failed.end());
    if (advice.find(formatMessage("err_dpkg_way_out_again")) != std::string::npos) {
        ways.emplace_back(Way::runAgain, again);
    }
    // The commands each way out names, quoted, in the catalog's sentences.
    const std::pair<const char*, Way> commands[] = {
        {"err_dpkg_way_out_again_release", Way::release},
        {"err_dpkg_way_out_remove", Way::removeComponents},
        {"err_dpkg_way_out_remove_again", Way::finishRemoval},
    };
    for (const auto& command : commands) {
        const std::pair<std::string, std::string> sentence = around(command.first);
        const std::string::size_type at = advice.find(sentence.first + "'");
        if (at == std::string::npos) {
            continue;
        }
        const std::string::size_type from = at + sentence.first.size() + 1;
        const std::string::size_type to = advice.find("'", from);
        std::vector<std::string> args{"morvane"};
        std::istringstream words(advice.substr(from, to == std::string::npos ? std::string::npos : to - from));
        for (std::string word; words >> word;) {
            args.push_back(word);
        }
        ways.emplace_back(command.second, args);
    }
    const std::pair<std::string, std::string> unhold = around("err_dpkg_way_out_unhold");
    const std::string::size_type at = advice.find(unhold.first);
    if (at != std::string::npos) {
        const std::string::size_type from = at + unhold.first.size();
        const std::string::size_type to = advice.find(unhold.second.substr(0, unhold.second.find(',') + 1), from);
        std::vector<std::string> way{"sh", "apt-mark unhold " + advice.substr(from, to - from), "then"};
        way.insert(way.end(), failed.begin(), failed.end());
        ways.emplace_back(Way::unhold, way);
    }
    return ways;
}

std::set<Way> kindsOf(const std::vector<std::pair<Way, std::vector<std::string>>>& ways)
{
    std::set<Way> kinds;
    for (const auto& way : ways) {
        kinds.insert(way.first);
    }
    return kinds;
}

class RecoveryTable : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override { ASSERT_TRUE(testsupport::insideSandbox()); }

    std::vector<std::string> withSource(std::vector<std::string> args) const
    {
        args.insert(args.end(), {"--source", sample.url() + "products.inf3"});
        return args;
    }

    RunResult morvane(const std::vector<std::string>& args) const { return testsupport::runMorvane(withSource(args)); }

    void install() const
    {
        const RunResult r = morvane({"install", "quarn", "12.6.0"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err << readFile(testsupport::installerLog);
    }

    void causeFailure(const Row& row) const
    {
        if (row.cause == Cause::held) {
            ASSERT_EQ(sh("apt-mark hold quarn-php").exitCode, 0);
            return;
        }
        // A sleeping script holds dpkg's step long enough for the signal
        // to come while it runs, and ends by itself.
        const std::string content = row.cause == Cause::stopSignal ? "sleep " + std::to_string(sleepSeconds()) : "fail";
        ASSERT_EQ(sh(std::string("mkdir -p ") + flagDir + " && echo '" + content + "' >" + flagOf(row)).exitCode, 0);
    }

    static void removeCause() { sh(std::string("rm -rf ") + flagDir); }

    static std::string flagOf(const Row& row) { return std::string(flagDir) + "/" + packageOf(row) + "." + row.script; }
    static int sleepSeconds() { return static_cast<int>(testsupport::scaled(3)); }

    /// The row's command, stopped by SIGTERM while the sleeping script
    /// runs: the run says it waits for dpkg's step, and ends once the
    /// script has.
    RunResult stopped(const Row& row, const std::vector<std::string>& args) const
    {
        const std::unique_ptr<testsupport::Background> run = testsupport::startMorvane(withSource(args));
        RunResult result;
        const auto shown = [&] { return run->out() + run->err(); };
        // A run that ends before the script starts has failed the row.
        const std::string started = flagOf(row) + ".started";
        EXPECT_TRUE(testsupport::waitUntil("the script to start", 300,
                                           [&] { return testsupport::exists(started) || run->wait(0) >= 0; },
                                           std::chrono::milliseconds(100)));
        if (!testsupport::exists(started)) {
            ADD_FAILURE() << "the run ended before the script started\n" << shown();
            return {run->wait(0), run->out(), run->err()};
        }
        EXPECT_EQ(::kill(run->pid(), SIGTERM), 0);
        EXPECT_TRUE(testsupport::waitUntil("the run to say what it waits for", 30,
                                           [&] { return shown().find(testsupport::packageStopNotice) !=
                                                        std::string::npos; },
                                           std::chrono::milliseconds(100)))
            << shown();
        result.exitCode = run->wait(sleepSeconds() / testsupport::timeScale() + 120);
        result.out = run->out();
        result.err = run->err();
        EXPECT_NE(result.out.find("Interrupted by user"), std::string::npos) << shown();
        return result;
    }

    /// Follows one way out; returns what it showed.
    std::string follow(const std::vector<std::string>& way, const std::vector<std::string>& failed) const
    {
        std::string shown;
        std::vector<std::string> args(way.begin() + 1, way.end());
        if (way.front() == "sh") {
            const RunResult r = sh(way[1]);
            EXPECT_EQ(r.exitCode, 0) << way[1] << "\n" << r.out << r.err;
            args = failed;
        }
        const RunResult r = morvane(args);
        shown = testsupport::describeCommand(args) + "\n" + r.out + r.err;
        EXPECT_EQ(r.exitCode, 0) << shown;
        return shown;
    }

    SampleCatalog sample;
};

TEST_P(RecoveryTable, LaterRunsNameWhatDpkgHoldsAndEveryWayOutEndsOnACleanHost)
{
    const Row& row = GetParam();
    if (row.command != "install") {
        sample.enterInstalled([this] { install(); });
    }
    causeFailure(row);
    if (HasFatalFailure()) {
        return;
    }
    const std::vector<std::string> failedArgs = argsOf(row);
    const std::string success = "The changes were applied successfully.";
    const std::string latest = "You already have the latest version";
    const bool stopped = row.cause == Cause::stopSignal;
    const RunResult failed = stopped ? this->stopped(row, failedArgs) : morvane(failedArgs);
    const std::string failedShown = failed.out + failed.err;
    if (row.cause == Cause::held && row.command == "add") {
        // A hold the command does not touch stops nothing, neither the
        // command nor a later update's patches, and stays.
        EXPECT_EQ(failed.exitCode, 0) << failedShown;
        EXPECT_NE(failedShown.find(success), std::string::npos) << failedShown;
        const RunResult later = morvane({"update", "quarn"});
        EXPECT_EQ(later.exitCode, 0) << later.out << later.err;
        expectCleanHost(failedShown + later.out + later.err);
        EXPECT_EQ(dpkgHolds().count("quarn-dns"), 1u);
        EXPECT_EQ(sh("apt-mark showhold").out, "quarn-php\n");
        return;
    }
    EXPECT_NE(failed.exitCode, 0) << failedShown;
    EXPECT_EQ(failedShown.find(success), std::string::npos) << failedShown;
    const std::set<std::string> left = notAtRest();
    if (row.cause == Cause::dryRuns) {
        ASSERT_FALSE(left.empty()) << failedShown;
        // Dry runs name what dpkg left with the real run's words and show
        // the finishing on lines of its own; they change nothing.
        const std::string finishing = around("finishing_product_packages").first;
        for (std::vector<std::string> args : {failedArgs, std::vector<std::string>{"remove", "quarn", "--components",
                                                                                    "mail"}}) {
            args.push_back("--dry-run");
            const RunResult dry = morvane(args);
            const std::string shown = testsupport::describeCommand(args) + "\n" + dry.out + dry.err;
            EXPECT_NE(shown.find(around("err_dpkg_product_unfinished").first), std::string::npos) << shown;
            EXPECT_NE(shown.find(finishing), std::string::npos) << shown;
            for (const std::string& name : left) {
                EXPECT_NE(shown.find(name + " ("), std::string::npos) << name << " not named:\n" << shown;
                // The removal's own package is removed, not finished.
                if (args[0] != "remove" || name != "quarn-mail") {
                    EXPECT_NE(shown.find("\n  " + name + " "), std::string::npos) << name << " not finished:\n"
                                                                                   << shown;
                }
            }
            EXPECT_EQ(notAtRest(), left) << shown;
        }
        return;
    }

    // A fresh copy of the failure for every way out.
    const testsupport::TempDir saved;
    ASSERT_EQ(sh(std::string(MORVANE_TEST_DIR) + "/sandbox/nsbox-state save " + (saved / "state")).exitCode, 0);

    // (a), (b): a later run names every package left, and does not end well.
    const std::vector<std::string> laterArgs = {"update", "quarn"};
    const RunResult later = morvane(laterArgs);
    const std::string laterShown = later.out + later.err;
    if (!left.empty()) {
        EXPECT_NE(later.exitCode, 0) << laterShown;
        EXPECT_EQ(laterShown.find(success), std::string::npos) << laterShown;
        EXPECT_EQ(laterShown.find(latest), std::string::npos) << laterShown;
        EXPECT_EQ(laterShown.find("is not installed yet"), std::string::npos) << laterShown;
        for (const std::string& name : left) {
            EXPECT_NE(laterShown.find(name + " ("), std::string::npos) << name << " not named:\n" << laterShown;
            // A stopped run ends with the interruption, not with advice.
            if (!stopped) {
                EXPECT_NE(failedShown.find(name + " ("), std::string::npos) << name << " not named:\n" << failedShown;
            }
        }
        // (d): one host state, one advice: the failed run and the later
        // one offer the same ways out (the later run may have tried to
        // finish the packages again, with the cause still there).
        if (!stopped) {
            EXPECT_EQ(kindsOf(waysOutOf(adviceOf(laterShown), failedArgs)),
                      kindsOf(waysOutOf(adviceOf(failedShown), failedArgs)))
                << laterShown << "\n----\n" << failedShown;
        }
    } else {
        // Nothing to name: the failure left the host clean.
        expectCleanHost("after " + testsupport::describeCommand(failedArgs) + " and a later run\n" + laterShown);
    }

    // (c): every way out offered, followed with the cause removed.
    std::set<Way> kinds = kindsOf(waysOutOf(adviceOf(failedShown), failedArgs));
    std::vector<std::vector<std::string>> ways;
    for (const std::string* shown : {&failedShown, &laterShown}) {
        for (const auto& way : waysOutOf(adviceOf(*shown), failedArgs)) {
            kinds.insert(way.first);
            // "The release's command" may be the failed command itself.
            if (std::find(ways.begin(), ways.end(), way.second) == ways.end()) {
                ways.push_back(way.second);
            }
        }
    }
    // The row's own ways out, no fewer and no other: a row whose advice
    // lost a way, or gained one, fails even when what is left works.
    EXPECT_EQ(namesOf(kinds), namesOf(expectedWays(row))) << failedShown << "\n----\n" << laterShown;
    std::string offered;
    for (const std::vector<std::string>& way : ways) {
        ASSERT_EQ(sh(std::string(MORVANE_TEST_DIR) + "/sandbox/nsbox-state enter " + (saved / "state")).exitCode, 0);
        if (row.cause != Cause::held) {
            removeCause();
        }
        const std::string shown = follow(way, failedArgs);
        expectCleanHost(shown);
        // The command's intent holds: what the removal took stays away.
        for (const std::string& name : removedBy(row)) {
            EXPECT_EQ(dpkgHolds().count(name), 0u) << name << " is installed again\n" << shown;
        }
        offered += " [" + testsupport::describeCommand(way) + "]";
    }
    RecordProperty("left", [&] {
        std::string names;
        for (const std::string& name : left) {
            names += name + " ";
        }
        return names;
    }());
    RecordProperty("ways_out", offered);
    std::printf("row %s left:", nameOf(row).c_str());
    for (const std::string& name : left) {
        std::printf(" %s", name.c_str());
    }
    std::printf("\nways out:%s\nkinds %s: %s\n", offered.c_str(), nameOf(row).c_str(), namesOf(kinds).c_str());
}

INSTANTIATE_TEST_SUITE_P(Rows, RecoveryTable, ::testing::ValuesIn(generatedRows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return nameOf(info.param); });

}  // namespace
}  // namespace recoverytable
