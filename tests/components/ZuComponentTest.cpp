// Components: install modes, marks, what will become of a component (on its
// own and under a changeset), the checked selection changes and the
// relations between components.

#include "components/ZuComponent.h"

#include "ComponentFixture.h"
#include "common/error.h"
#include "components/ComponentsChangeset.h"
#include "components/ZuRadioGroup.h"
#include "packages/DebPackage.h"
#include "packages/RPMPackage.h"
#include "packages/Repository.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using comptest::makeBuild;
using comptest::makeComponent;
using testsupport::errorOf;

namespace {

using CS = ComponentsChangeset;

// Indexed by effective install mode. Modes run from 1 to 4, so slot 0 is only a filler, and an
// up2date component with a micro-update is looked up at 2, "upgrade".
const char* const modeNames[] = {"", "install", "upgrade", "up2date", "error"};

/// The predicates as one text, each "1" or "0" in the order: installed,
/// marked for install, marked for removal, will be installed, will be not
/// installed, will be installed new, will be installed older.
std::string ownState(const ZuComponent& c)
{
    // The order of these calls fixes the position of each digit in the expected texts of ownRows.
    // An installed, upgradable component left alone reads "1001001": installed, will be installed,
    // will be installed older. Moving a call means rewriting every row.
    const bool values[] = {c.isInstalled(),     c.isMarkedForInstall(),  c.isMarkedForRemove(),
                           c.willBeInstalled(), c.willBeNotInstalled(), c.willBeInstalledNew(),
                           c.willBeInstalledOlder()};
    std::string text;
    for (bool v : values) {
        text += v ? '1' : '0';
    }
    return text;
}

/// The changeset's answers in the order: marked for install, marked for
/// removal, will be installed, will be not installed, will be installed new,
/// will be installed older.
std::string changesetState(const CS& changes, const ZuComponent* c)
{
    // There is no "installed" digit here, so each answer stands one place further left than in
    // ownState: "will be installed" is at index 2 here and at index 3 there.
    const bool values[] = {changes.isMarkedForInstall(c), changes.isMarkedForRemove(c),
                           changes.willBeInstalled(c),    changes.willBeNotInstalled(c),
                           changes.willBeInstalledNew(c), changes.willBeInstalledOlder(c)};
    std::string text;
    for (bool v : values) {
        text += v ? '1' : '0';
    }
    return text;
}

// One expectation for a component asked directly: the character from getMark and the seven digits
// from ownState.
struct OwnRow {
    int effectiveMode;
    CS::request_mode_t selection;
    char mark;
    const char* state;
};

// Effective mode x selection; an up2date component with a pending
// micro-update behaves as an upgradable one.
const OwnRow ownRows[] = {
    {1, CS::REQ_LEAVE, ' ', "0000100"},   {1, CS::REQ_INSTALL, '*', "0101010"}, {1, CS::REQ_REMOVE, 'X', "0000100"},
    {2, CS::REQ_LEAVE, ' ', "1001001"},   {2, CS::REQ_INSTALL, '*', "1101010"}, {2, CS::REQ_REMOVE, 'X', "1010100"},
    {3, CS::REQ_LEAVE, '=', "1001010"},   {3, CS::REQ_INSTALL, '=', "1001010"}, {3, CS::REQ_REMOVE, 'X', "1010100"},
    {4, CS::REQ_LEAVE, '!', "0000100"},   {4, CS::REQ_INSTALL, '!', "0000000"}, {4, CS::REQ_REMOVE, 'X', "0000100"},
};

// Linear search over the twelve rows, four modes by three selections. The returned reference
// points into the constant table, so it stays valid for the whole run.
const OwnRow& ownRow(int effectiveMode, CS::request_mode_t selection)
{
    for (const OwnRow& row : ownRows) {
        if (row.effectiveMode == effectiveMode && row.selection == selection) {
            return row;
        }
    }
    // Reached for a pair without a row, such as any mode with REQ_UNSPECIFIED. Throwing stops the
    // test instead of comparing against a wrong row.
    throw std::logic_error("no row");
}

// One expectation for a component that has a request in a changeset, with the six digits from
// changesetState. The component's own selection is no key here, because a request overrides it.
struct RequestRow {
    int effectiveMode;
    CS::request_mode_t request;
    const char* state;
};

// The marks follow the request even where the component's own predicates do not: an up2date
// component with REQ_INSTALL is marked for install here ("101010"), while ownRows has "1001010"
// for the same selection. A component in error mode with REQ_INSTALL gives "100000": marked, yet
// neither "will be installed" nor "will be not installed".
const RequestRow requestRows[] = {
    {1, CS::REQ_INSTALL, "101010"}, {1, CS::REQ_LEAVE, "000100"}, {1, CS::REQ_REMOVE, "010100"},
    {2, CS::REQ_INSTALL, "101010"}, {2, CS::REQ_LEAVE, "001001"}, {2, CS::REQ_REMOVE, "010100"},
    {3, CS::REQ_INSTALL, "101010"}, {3, CS::REQ_LEAVE, "001010"}, {3, CS::REQ_REMOVE, "010100"},
    {4, CS::REQ_INSTALL, "100000"}, {4, CS::REQ_LEAVE, "000100"}, {4, CS::REQ_REMOVE, "010100"},
};

}  // namespace

// Runs 24 components, four modes by micro-update or not by three selections. Each is checked on
// its own, then through a changeset without requests, then with each kind of request, and last
// with an unspecified one.
TEST(ComponentState, EveryModeMicroUpdateAndSelectionGivesItsMarkAndPredicates)
{
    auto build = makeBuild();
    for (int mode = 1; mode <= 4; ++mode) {
        for (bool micro : {false, true}) {
            for (CS::request_mode_t selection : {CS::REQ_LEAVE, CS::REQ_INSTALL, CS::REQ_REMOVE}) {
                auto c = makeComponent(build, "mail", mode, selection);
                if (micro) {
                    c->setMicroUpdateAvailable();
                }
                // Only mode 3 is changed by a pending micro-update, to 2. In modes 1, 2 and 4 the
                // flag must make no difference, so they keep their own rows.
                const int effective = mode == 3 && micro ? 2 : mode;
                const OwnRow& row = ownRow(effective, selection);
                SCOPED_TRACE("mode " + std::to_string(mode) + (micro ? " with micro-update" : "") + ", selection " +
                             CS::getRequestModeName(selection));
                EXPECT_EQ(c->getInstallMode(), effective);
                EXPECT_EQ(c->getInstallModeName(), modeNames[effective]);
                EXPECT_EQ(c->getMark(), row.mark);
                EXPECT_EQ(ownState(*c), row.state);

                // Without a request the changeset answers from the component,
                // its "marked" predicates from the selection alone.
                const CS& none = CS::getDefault(nullptr);
                // Cutting two leading digits here and three there leaves the same four "will be"
                // answers. The marks are compared separately because they can differ: an absent
                // component selected for removal has 0 as its own removal mark, but the changeset
                // answers true.
                EXPECT_EQ(changesetState(none, c.get()).substr(2), ownState(*c).substr(3));
                EXPECT_EQ(none.isMarkedForInstall(c.get()), selection == CS::REQ_INSTALL);
                EXPECT_EQ(none.isMarkedForRemove(c.get()), selection == CS::REQ_REMOVE);

                // The same three rows are checked whatever the selection of the component is,
                // which proves that the request alone decides.
                for (const RequestRow& request : requestRows) {
                    if (request.effectiveMode != effective) {
                        continue;
                    }
                    CS changes;
                    changes.requests[c.get()] = request.request;
                    EXPECT_EQ(changesetState(changes, c.get()), request.state)
                        << "request " << CS::getRequestModeName(request.request);
                }
                // An entry with REQ_UNSPECIFIED is not the same as no entry: the changeset does
                // not fall back to the component, and all six answers are false, even "will be not
                // installed".
                CS unspecified;
                unspecified.requests[c.get()] = CS::REQ_UNSPECIFIED;
                EXPECT_EQ(changesetState(unspecified, c.get()), "000000");
            }
        }
    }
}

TEST(ComponentState, AnUndetectedComponentAnswersOnlyItsRemovalMark)
{
    auto c = makeComponent(makeBuild(), "mail");
    const std::string internal = "3113 An internal error occured in mor-vane, rev.";
    // No install mode has been set yet, so each of these questions must raise the internal error.
    // Only the beginning of its text is compared.
    for (const auto& ask : std::vector<std::function<void()>>{
             [&] { c->getInstallMode(); }, [&] { c->getMark(); }, [&] { c->isInstalled(); },
             [&] { c->getInstalledVersion(); }, [&] { c->getAvailableVersion(); },
             [&] { c->getInstalledBuildTime(); }, [&] { c->getAvailableBuildTime(); },
             [&] { CS::getDefault(nullptr).willBeInstalled(c.get()); }}) {
        EXPECT_EQ(errorOf(ask).substr(0, internal.size()), internal);
    }
    // The same getMark call raised an error above. With a removal selected it answers, so the mark
    // of a removal does not depend on the install mode.
    c->selection = CS::REQ_REMOVE;
    EXPECT_EQ(c->getMark(), 'X');

    // The setter takes a value outside 1 to 4 without complaint; the error comes only when the
    // name of the mode is asked for.
    c->setInstallMode(7);
    EXPECT_EQ(errorOf([&] { c->getInstallModeName(); }),
              "3000 unknown code was assigned to the product component.\n");
    // Once a valid mode is set, the version that raised an error above reads as an empty text.
    c->setInstallMode(ZuComponent::MODE_UP2DATE);
    EXPECT_EQ(c->getInstalledVersion(), "");
}

TEST(ComponentState, ARemovalThatDeniesImplicitRemovalCountsOnlyWhenExplicit)
{
    auto c = makeComponent(makeBuild(), "db", ZuComponent::MODE_UP2DATE);
    c->deny_implicit_removal = true;
    CS changes;
    // Requests are kept by component pointer, explicitNames by name. The removal is marked either
    // way; with true as second argument a component that denies implicit removal counts only after
    // its name is in explicitNames.
    changes.requests[c.get()] = CS::REQ_REMOVE;
    EXPECT_TRUE(changes.isMarkedForRemove(c.get()));
    EXPECT_FALSE(changes.isMarkedForRemove(c.get(), true));
    changes.explicitNames.insert("db");
    EXPECT_TRUE(changes.isMarkedForRemove(c.get(), true));
    // A null component is simply not explicit and not conflicting, but asking whether it will be
    // installed is an internal error.
    EXPECT_FALSE(changes.isExplicit(nullptr));
    EXPECT_FALSE(changes.isConflicting(nullptr));
    EXPECT_EQ(errorOf([&] { changes.willBeInstalled(nullptr); }).substr(0, 5), "3113 ");
}

TEST(ComponentState, RequestKindsHaveTheirNamesAndMarks)
{
    // Values on both sides of the known range, 4 and -1, must give the unknown name instead of
    // failing. The numbers 1, 2 and 3 for leave, install and remove are also the ones in the "-> "
    // results of the next test.
    const std::vector<std::pair<int, std::string>> expected = {
        {0, "REQ_UNSPECIFIED ?"}, {1, "REQ_LEAVE ="}, {2, "REQ_INSTALL +"}, {3, "REQ_REMOVE ~"},
        {4, "REQ_UNKNOWN ?"},     {-1, "REQ_UNKNOWN ?"}};
    for (const auto& row : expected) {
        EXPECT_EQ(std::string(CS::getRequestModeName(row.first)) + " " + CS::getRequestModeMark(row.first), row.second);
    }
}

TEST(ComponentSelection, ChangesAreCheckedAndARefusedChangeKeepsTheState)
{
    struct Row {
        int mode;
        bool required;
        CS::request_mode_t before;
        const char* operation;
        const char* result;  // the error, or "-> " and the selection after
    };
    // Being required blocks only what would leave the component absent. Unselecting is refused in
    // mode 1 but allowed in mode 3, where the installed component stays and the selection becomes
    // 1. Marking for removal is refused in mode 3 but allowed in mode 1, where nothing is
    // installed. The last row repeats a removal already selected, and that passes.
    const Row rows[] = {
        {4, false, CS::REQ_LEAVE, "select", "1112 The component quarn/mail is not available.\n"},
        {1, false, CS::REQ_LEAVE, "select", "-> 2"},
        {1, true, CS::REQ_INSTALL, "unselect",
         "2111 Unable to exclude the component quarn/mail:\nit is required component.\n"},
        {3, true, CS::REQ_INSTALL, "unselect", "-> 1"},
        {1, false, CS::REQ_INSTALL, "unselect", "-> 1"},
        {4, false, CS::REQ_LEAVE, "markForRemove", "1112 The component quarn/mail is not available.\n"},
        {1, true, CS::REQ_INSTALL, "markForRemove", "-> 3"},
        {3, true, CS::REQ_INSTALL, "markForRemove",
         "2111 Unable to remove the component quarn/mail:\nit is required component.\n"},
        {2, true, CS::REQ_REMOVE, "markForRemove", "-> 3"},
    };
    auto build = makeBuild();
    for (const Row& row : rows) {
        auto c = makeComponent(build, "mail", row.mode, row.before);
        if (row.required) {
            c->markRequired();
            // markRequired also selects the component for install, so the starting selection has
            // to be put back. Without this the last row would start from 2 instead of 3.
            c->selection = row.before;
        }
        const std::string op = row.operation;
        const std::string outcome = errorOf([&] {
            if (op == "select") {
                c->select();
            } else if (op == "unselect") {
                c->unselect();
            } else {
                c->markForRemove();
            }
        });
        // errorOf gives "no error" when nothing was raised; then the number of the new selection
        // is compared, otherwise the error text.
        const std::string got = outcome == "no error" ? "-> " + std::to_string(c->selection) : outcome;
        EXPECT_EQ(got, row.result) << op << " in mode " << row.mode;
        // A refused operation must not leave a half-made change, neither in the selection nor in
        // the required flag.
        if (outcome != "no error") {
            EXPECT_EQ(c->selection, row.before);
            EXPECT_EQ(c->isRequired(), row.required);
        }
    }
}

TEST(ComponentSelection, MarkRequiredSelectsWithoutChecks)
{
    // In this mode select would raise error 1112, as the table above shows, but markRequired goes
    // through.
    auto c = makeComponent(makeBuild(), "ghost", ZuComponent::MODE_ERROR);
    c->markRequired();
    EXPECT_EQ(c->selection, CS::REQ_INSTALL);
    EXPECT_TRUE(c->isRequired());
}

TEST(ComponentState, AMicroUpdateIsLoggedAndReadsAsUpgrade)
{
    auto c = makeComponent(makeBuild(), "base", ZuComponent::MODE_UP2DATE);
    // The capture has to exist before the call that logs. The comparison is with the whole text,
    // so one extra captured line would also fail the test.
    testsupport::LogCapture log(3);
    c->setMicroUpdateAvailable();
    EXPECT_EQ(log.text(), "DEBUG: ZuComponent::setMicroUpdateAvailable: base have microupdate\n");
    EXPECT_EQ(c->getInstallModeName(), "upgrade");
    EXPECT_TRUE(c->isInstalled());
}

TEST(ComponentLabel, IsTheProductAndNameOrTheBareName)
{
    EXPECT_EQ(makeComponent(makeBuild(), "mail")->getLabel(), "quarn/mail");
    EXPECT_EQ(makeComponent(makeBuild(""), "mail")->getLabel(), "mail");
    // A build without a release leads to no product, and the label falls back to the bare name
    // just as it does for an empty product id.
    auto orphan = std::make_shared<Build>(nullptr, "Linux", "Debian", "12", "x86_64", "", "", "b.inf3", "");
    EXPECT_EQ(makeComponent(orphan, "mail")->getLabel(), "mail");
    EXPECT_EQ(makeComponent(makeBuild(), "mail")->getName(), "mail description");
    EXPECT_EQ(errorOf([] { ZuComponent(nullptr, "x", "x", "", {}); }).substr(0, 5), "3113 ");
}

TEST(ComponentRelations, HoldOnlyWithinOneProduct)
{
    auto build = makeBuild();
    auto other = makeBuild("quarn2");
    auto mail = makeComponent(build, "mail", 1);
    auto ftp = makeComponent(build, "ftp", 1);
    auto av = makeComponent(build, "antivirus", 1);
    // Same names as above but in product quarn2, so a match by name alone would wrongly relate
    // them.
    auto foreignAv = makeComponent(other, "antivirus", 1);
    auto foreignFtp = makeComponent(other, "ftp", 1);
    ftp->conflicts = {"mail"};
    mail->requires = {"antivirus"};

    // Only ftp declares the conflict, yet it must hold when asked from either side.
    EXPECT_TRUE(mail->conflictsWith(ftp.get(), nullptr));
    EXPECT_TRUE(ftp->conflictsWith(mail.get(), nullptr));
    EXPECT_FALSE(mail->conflictsWith(av.get(), nullptr));
    foreignFtp->conflicts = {"mail"};
    EXPECT_FALSE(mail->conflictsWith(foreignFtp.get(), nullptr));

    EXPECT_TRUE(mail->needs(av.get(), nullptr));
    EXPECT_FALSE(mail->needs(foreignAv.get(), nullptr));
    // A need holds only while it is unmet. It ends when the changeset requests the component, or,
    // without a changeset, when the component itself is selected for install.
    CS changes;
    changes.requests[av.get()] = CS::REQ_INSTALL;
    EXPECT_FALSE(mail->needs(av.get(), &changes));
    av->selection = CS::REQ_INSTALL;
    EXPECT_FALSE(mail->needs(av.get(), nullptr));
}

TEST(ComponentRelations, HardwiredComponentsMustNotStayOlder)
{
    auto build = makeBuild();
    auto base = makeComponent(build, "base", ZuComponent::MODE_INSTALL);
    auto panel = makeComponent(build, "panel", ZuComponent::MODE_UPGRADE);
    // The relation is declared on panel but asked from base. Left alone, the upgradable panel
    // would stay older, and that makes base need it without any requires entry. A request to
    // install panel makes it new and ends both answers.
    panel->hardwired_with = {"base"};
    EXPECT_TRUE(base->isHardwiredOlder(panel.get(), nullptr));
    EXPECT_TRUE(base->needs(panel.get(), nullptr));
    CS changes;
    changes.requests[panel.get()] = CS::REQ_INSTALL;
    EXPECT_FALSE(base->isHardwiredOlder(panel.get(), &changes));
    EXPECT_FALSE(base->needs(panel.get(), &changes));
    auto foreignPanel = makeComponent(makeBuild("quarn2"), "panel", ZuComponent::MODE_UPGRADE);
    foreignPanel->hardwired_with = {"base"};
    EXPECT_FALSE(base->isHardwiredOlder(foreignPanel.get(), nullptr));
}

TEST(ComponentRelations, ARequiredRadioGroupIsNeededThroughItsRecordedDefault)
{
    auto build = makeBuild();
    ZuRadioGroup group(build, "webserver", "Web server");
    auto m1 = makeComponent(build, "m1", ZuComponent::MODE_INSTALL);
    auto m2 = makeComponent(build, "m2", ZuComponent::MODE_INSTALL);
    group.push(m1.get());
    group.push(m2.get());
    group.defaultName = "m1";
    auto x = makeComponent(build, "x", ZuComponent::MODE_INSTALL);
    // The required name is that of the group, not of a component. Of two equal members only the
    // recorded default is needed.
    x->requires = {"webserver"};
    EXPECT_TRUE(x->needs(m1.get(), nullptr));
    EXPECT_FALSE(x->needs(m2.get(), nullptr));

    // Once a member will be installed the group's need is met.
    CS changes;
    changes.requests[m2.get()] = CS::REQ_INSTALL;
    EXPECT_FALSE(x->needs(m1.get(), &changes));

    // Not the member getDefault falls back to.
    group.defaultName = "";
    EXPECT_EQ(group.getDefault(), m1.get());
    EXPECT_FALSE(x->needs(m1.get(), nullptr));

    // An installed member that the changeset removes is needed.
    m2->setInstallMode(ZuComponent::MODE_UP2DATE);
    CS removal;
    removal.requests[m2.get()] = CS::REQ_REMOVE;
    EXPECT_TRUE(x->needs(m2.get(), &removal));

    // Same requirement, member and changeset as the check before; only the product differs.
    auto foreign = makeComponent(makeBuild("quarn2"), "y", ZuComponent::MODE_INSTALL);
    foreign->requires = {"webserver"};
    EXPECT_FALSE(foreign->needs(m2.get(), &removal));
}

TEST(ComponentEnvironment, SuitsTheSystemsItIsMadeFor)
{
    struct Row {
        const char* component;
        const char* system;
        bool suits;
    };
    // An empty component environment suits every system listed, and "dedicated" also suits an
    // empty one. "kq" needs exactly "kq". Equal names are not enough by themselves: "foo" does not
    // suit "foo".
    const Row rows[] = {{"", "", true},           {"", "kq", true},         {"dedicated", "", true},
                        {"dedicated", "dedicated", true}, {"dedicated", "kq", false}, {"kq", "kq", true},
                        {"kq", "", false},        {"kq", "dedicated", false}, {"foo", "foo", false}};
    for (const Row& row : rows) {
        EXPECT_EQ(ZuComponent::environmentSuits(row.component, row.system), row.suits)
            << row.component << " on " << row.system;
    }
}

TEST(ComponentPackages, KindOfTheFirstPackageAndKeyPackageNames)
{
    auto c = makeComponent(makeBuild(), "mail");
    EXPECT_EQ(errorOf([&] { c->isDeb(); }), "1113 There are no packages in the mail component.\n");
    EXPECT_EQ(errorOf([&] { c->isRpm(); }), "1113 There are no packages in the mail component.\n");
    // Packages of two kinds are added on purpose: the first one decides, so the RPM package behind
    // it changes nothing.
    c->packages.push_back(Repository::keepForever(std::make_unique<DebPackage>("mail", "1.0-1")));
    c->packages.push_back(Repository::keepForever(std::make_unique<RPMPackage>("mail-x", "1.0-1")));
    EXPECT_TRUE(c->isDeb());
    EXPECT_FALSE(c->isRpm());

    c->keypackages = {comptest::keys({"k1", "repo/k2"}, {"n1"}, {"p1"}), comptest::keys({"k3"}, {"n2", "n3"})};
    std::vector<std::string> names = {"first"};
    c->collectKeyPackageNames(names);
    // Names are appended behind what the vector already holds. For each key the second list comes
    // before the first, so n1 precedes k1, a "repo/" prefix is kept, and p1 from the third list is
    // not collected.
    EXPECT_EQ(names, (std::vector<std::string>{"first", "n1", "k1", "repo/k2", "n2", "n3", "k3"}));
}
