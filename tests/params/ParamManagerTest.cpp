// The parameter manager: the walk over the parameter tree, the expansion of
// defaults, the counts of configured components, and what a parameter's
// owners decide (read-only, hidden).

#include "params/ParamManager.h"

#include "ParamsFixture.h"
#include "components/ComponentFixture.h"
#include "messages/Messages.h"
#include "params/ParamTypes.h"
#include "support/EnglishCatalog.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

using comptest::makeBuild;
using comptest::makeComponent;
using paramtest::find;
using paramtest::load;
using CS = ComponentsChangeset;

namespace {

/// Writes every call of a walk as one word.
class Trace : public ParamManager::Visitor {
public:
    // This word alone has no leading blank, as a walk starts with it. The text is appended to and
    // not cleared, so each walk needs a Trace of its own.
    void begin() override { text += "begin"; }
    void visit(const std::shared_ptr<Param>& p) override { text += " visit(" + p->getId() + ")"; }
    void enterSubParams(const std::shared_ptr<Param>& p) override { text += " enter(" + p->getId() + ")"; }
    void enterBranch(const std::shared_ptr<Param>& p, const std::string& b) override
    {
        // The branch name follows the comma, so the nameless branch of a group is written as
        // "enterBranch(__SUBGROUP,)".
        text += " enterBranch(" + p->getId() + "," + b + ")";
    }
    void leaveBranch(const std::shared_ptr<Param>& p, const std::string& b) override
    {
        text += " leaveBranch(" + p->getId() + "," + b + ")";
    }
    void leaveSubParams(const std::shared_ptr<Param>& p) override { text += " leave(" + p->getId() + ")"; }
    void finish() override { text += " finish"; }

    std::string text;
};

// Choice "b" is declared before "a", which makes the order of a walk tell sorted branches from
// declared ones. Choice "c" has no settings and therefore no branch.
const char* const treeXml = R"(<settings>
  <setting id="port" type="integer"/>
  <setting id="mode" type="enum">
    <choice id="b"><setting id="b1" type="string"/></choice>
    <choice id="a"><setting id="a1" type="string"/><setting id="a2" type="string"/></choice>
    <choice id="c"/>
  </setting>
  <setting id="ssl" type="boolean"><setting id="cert" type="string"/></setting>
  <group><setting id="g1" type="string"/></group>
</settings>)";

// Loads the tree above into a new manager for each test, so a value set in one test cannot change
// the walk of another. The parameters start without values, and walk returns the visitor calls as
// one string to compare.
struct TreeFixture : ::testing::Test {
    std::shared_ptr<Build> build = makeBuild();
    std::unique_ptr<ZuComponent> mail = makeComponent(build, "mail", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    ParamManager manager;

    TreeFixture() { load(manager, mail.get(), treeXml); }

    std::string walk(const std::string& startId = std::string(), bool onlyVisible = false)
    {
        Trace trace;
        // A null start means the whole tree. An id that find does not know also gives null, so a
        // misspelt start id walks everything instead of failing.
        manager.accept(trace, startId.empty() ? nullptr : find(manager, startId), onlyVisible);
        return trace.text;
    }
};

TEST_F(TreeFixture, UnsetParametersAreWalkedThroughEveryBranchInByteOrder)
{
    // Without a value there is no branch to choose, so "mode" opens both of its branches and "ssl"
    // its branch "true". "a" comes before "b" despite the declaration, and "c" does not appear.
    EXPECT_EQ(walk(), "begin visit(port) visit(mode) enter(mode) enterBranch(mode,a) visit(a1) visit(a2) "
                      "leaveBranch(mode,a) enterBranch(mode,b) visit(b1) leaveBranch(mode,b) leave(mode) "
                      "visit(ssl) enter(ssl) enterBranch(ssl,true) visit(cert) leaveBranch(ssl,true) leave(ssl) "
                      "visit(__SUBGROUP) enter(__SUBGROUP) enterBranch(__SUBGROUP,) visit(g1) "
                      "leaveBranch(__SUBGROUP,) leave(__SUBGROUP) finish");
}

TEST_F(TreeFixture, SetValuesChooseTheirBranchOnly)
{
    // "c" is a valid value without a branch, so the walk enters "mode" and leaves it with nothing
    // between. "no" is taken as false and does the same for "ssl".
    ASSERT_TRUE(find(manager, "mode")->setValue("c"));
    ASSERT_TRUE(find(manager, "ssl")->setValue("no"));
    EXPECT_EQ(walk(), "begin visit(port) visit(mode) enter(mode) leave(mode) visit(ssl) enter(ssl) leave(ssl) "
                      "visit(__SUBGROUP) enter(__SUBGROUP) enterBranch(__SUBGROUP,) visit(g1) "
                      "leaveBranch(__SUBGROUP,) leave(__SUBGROUP) finish");
    // A value without a branch needs nothing more; "false" has no branch.
    EXPECT_TRUE(find(manager, "mode")->isValueSet());
    EXPECT_TRUE(find(manager, "ssl")->isValueSet());

    // The chosen branch is walked even while its sub-parameters are unset.
    ASSERT_TRUE(find(manager, "mode")->setValue("b"));
    // The value "b" is set, but isValueSet also asks for the sub-parameters of the chosen branch,
    // and b1 is still empty.
    EXPECT_FALSE(find(manager, "mode")->isValueSet());
    EXPECT_NE(walk().find("enterBranch(mode,b) visit(b1) leaveBranch(mode,b)"), std::string::npos);
    ASSERT_TRUE(find(manager, "b1")->setValue("x"));
    EXPECT_TRUE(find(manager, "mode")->isValueSet());
}

TEST_F(TreeFixture, WalkFromAStartParameterLeavesTheEnclosingLevels)
{
    // The walk begins inside branch "a" without entering it, yet it leaves that branch and "mode"
    // later. A visitor that keeps a stack must therefore expect leave calls without a matching
    // enter. "a1" lies before the start and is left out, while branch "b" still follows.
    EXPECT_EQ(walk("a2"), "begin visit(a2) leaveBranch(mode,a) enterBranch(mode,b) visit(b1) leaveBranch(mode,b) "
                          "leave(mode) visit(ssl) enter(ssl) enterBranch(ssl,true) visit(cert) "
                          "leaveBranch(ssl,true) leave(ssl) visit(__SUBGROUP) enter(__SUBGROUP) "
                          "enterBranch(__SUBGROUP,) visit(g1) leaveBranch(__SUBGROUP,) leave(__SUBGROUP) finish");
    EXPECT_EQ(walk("g1"), "begin visit(g1) leaveBranch(__SUBGROUP,) leave(__SUBGROUP) finish");

    Trace trace;
    // This parameter was not loaded into the manager, so the walk cannot find its place and goes
    // straight from begin to finish.
    ParamPath stranger(mail.get(), "stranger", false);
    // The object lives on the stack; the empty deleter keeps the shared pointer from deleting it.
    manager.accept(trace, std::shared_ptr<Param>(&stranger, [](Param*) {}), false);
    EXPECT_EQ(trace.text, "begin finish");
}

TEST(ParamWalk, OnlyVisibleSkipsHiddenAndReadOnlyTopLevelParameters)
{
    const auto build = makeBuild();
    // The three owners give the three cases: an upgraded component makes its parameter read-only,
    // a component left out of the request hides it, and one being installed leaves it visible.
    const auto installed = makeComponent(build, "db", ZuComponent::MODE_UPGRADE, CS::REQ_INSTALL);
    const auto unselected = makeComponent(build, "ftp", ZuComponent::MODE_INSTALL, CS::REQ_LEAVE);
    const auto selected = makeComponent(build, "mail", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    // Declared after the components so that it ends before them.
    ParamManager manager;
    load(manager, installed.get(), R"(<settings><setting id="ro" type="boolean">
        <setting id="ro_sub" type="string"/></setting></settings>)");
    load(manager, unselected.get(), R"(<settings><setting id="hid" type="string"/></settings>)");
    load(manager, selected.get(), R"(<settings><setting id="vis" type="string"/></settings>)");

    testsupport::LogCapture log(3);
    Trace trace;
    manager.accept(trace, nullptr, true);
    // Skipping "ro" skips its sub-parameter as well.
    EXPECT_EQ(trace.text, "begin visit(vis) finish");
    // The read-only test runs only for parameters that are not hidden.
    EXPECT_NE(log.text().find("Param::is_readonly: ro return true\n"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Param::is_readonly: vis return false\n"), std::string::npos);
    // "hid" is dropped by the hidden test, so no read-only line is written for it.
    EXPECT_EQ(log.text().find("Param::is_readonly: hid"), std::string::npos);

    Trace all;
    manager.accept(all, nullptr, false);
    EXPECT_EQ(all.text, "begin visit(ro) enter(ro) enterBranch(ro,true) visit(ro_sub) leaveBranch(ro,true) "
                        "leave(ro) visit(hid) visit(vis) finish");
}

TEST(ParamOwners, InstalledOwnersMakeAParameterReadOnly)
{
    const auto build = makeBuild();
    // Installed components, whether due for an upgrade or up to date, lock their parameters.
    // MODE_ERROR counts like a new installation here.
    const std::vector<std::pair<int, bool>> modes = {{ZuComponent::MODE_INSTALL, false},
                                                     {ZuComponent::MODE_UPGRADE, true},
                                                     {ZuComponent::MODE_UP2DATE, true},
                                                     {ZuComponent::MODE_ERROR, false}};
    for (const auto& row : modes) {
        SCOPED_TRACE(row.first);
        const auto owner = makeComponent(build, "mail", row.first, CS::REQ_INSTALL);
        ParamString param(owner.get(), "name", "", "", "");
        EXPECT_EQ(param.is_readonly(), row.second);
        if (row.second) {
            // The refusal is an exception, not a false result as for a value that breaks a rule.
            // It comes before the input is recorded, so getLastInput stays empty.
            const error e = testsupport::caughtError([&] { param.setValue("x"); });
            EXPECT_EQ(e.text(), "Param::setValue: try to change read-only param\n");
            testsupport::expectAttributes(e, 3, 1, 1, 2);
            EXPECT_EQ(param.getLastInput(), "");
        }
    }
    // No mode is given to this component, and asking whether its parameter is read-only then
    // raises an internal error instead of choosing an answer.
    const auto undetected = makeComponent(build, "mail");
    ParamString param(undetected.get(), "name", "", "", "");
    EXPECT_EQ(testsupport::caughtError([&] { param.is_readonly(); }).e_class, 3);
}

TEST(ParamOwners, ANullOwnerIsAnInternalError)
{
    // The constructor accepts a null owner; the error comes with the first question that needs the
    // owner.
    ParamString param(nullptr, "name", "", "", "");
    const error e = testsupport::caughtError([&] { param.isHidden(); });
    EXPECT_NE(e.text().find("Try of use NULL pointer"), std::string::npos) << e.text();
}

TEST(ParamBranches, AMissingBranchIsAnInternalErrorAfterItsDebugLine)
{
    const auto build = makeBuild();
    const auto owner = makeComponent(build, "mail", ZuComponent::MODE_INSTALL);
    ParamEnum mode(owner.get(), "mode");
    // Adding to a branch that does not exist creates it. "b" is added first, yet getBranches lists
    // "a" before it.
    mode.addToBranch("b", std::make_shared<ParamStatic>(owner.get(), "x"));
    mode.addToBranch("a", std::make_shared<ParamStatic>(owner.get(), "y"));
    EXPECT_EQ(mode.getBranches(), (std::vector<std::string>{"a", "b"}));
    // Captured from here on, so that the log holds exactly the two getBranch calls below.
    testsupport::LogCapture log(3);
    EXPECT_EQ(mode.getBranch("a").size(), 1u);
    EXPECT_EQ(testsupport::caughtError([&] { mode.getBranch("c"); }).e_class, 3);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"DEBUG: SubParams::getBranch: br=a, param ID mode",
                                                     "DEBUG: SubParams::getBranch: br=c, param ID mode"}));
}

// Builds top-level string parameters one at a time, so that a test can let defaults refer to
// parameters declared earlier or later. An index into getParams is the number of parameters loaded
// before it.
struct DefaultsFixture : ::testing::Test {
    std::shared_ptr<Build> build = makeBuild();
    std::unique_ptr<ZuComponent> owner = makeComponent(build, "mail", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    ParamManager manager;

    std::shared_ptr<Param> param(const std::string& id, const char* defaultValue)
    {
        // The default is pasted into the attribute without escaping, so it must not contain a
        // double quote. A null pointer leaves the attribute out and gives a parameter without a
        // default, which differs from an empty one.
        std::string xml = "<settings><setting id=\"" + id + "\" type=\"string\"";
        if (defaultValue != nullptr) {
            xml += std::string(" default-value=\"") + defaultValue + "\"";
        }
        load(manager, owner.get(), xml + "/></settings>");
        // A load appends, so the last entry is the parameter just declared.
        return manager.getParams().back();
    }
};

TEST_F(DefaultsFixture, ReferencesExpandToValuesAndDefaultsOfTopLevelParameters)
{
    // The three targets differ: "port" gets a value and has no default, "host" has a default and
    // no value, and "none" has neither and expands to nothing.
    auto port = param("port", nullptr);
    auto host = param("host", "localhost");
    auto none = param("none", nullptr);
    load(manager, owner.get(), R"(<settings><setting id="ssl" type="boolean">
        <setting id="sub" type="string" default-value="s"/></setting></settings>)");
    ASSERT_TRUE(port->setValue("8080"));
    EXPECT_EQ(param("a", "[port]/x")->getDefault(), "8080/x");
    EXPECT_EQ(param("b", "http://[host]:[port]/[none]")->getDefault(), "http://localhost:8080/");
    // These stay as written: "sub" is declared but lies in a branch, "unknown" does not exist, and
    // "[port" has no closing bracket.
    EXPECT_EQ(param("c", "[sub] [unknown] [port")->getDefault(), "[sub] [unknown] [port");
    // Expansion is repeated in the inserted text: [b] brings in its own references to host, port
    // and none.
    EXPECT_EQ(param("d", "[b]")->getValueOrDefault(), "http://localhost:8080/");
    EXPECT_EQ(param("e", "")->getDefault(), "");
    EXPECT_EQ(none->getValueOrDefault(), "");
    // getDefault raises an error where getValueOrDefault above gives an empty string.
    const error e = testsupport::caughtError([&] { none->getDefault(); });
    EXPECT_EQ(e.text(), "Param::getDefault - default value is not set for opton none\n");
    testsupport::expectAttributes(e, 3, 1, 1, 3);
}

TEST_F(DefaultsFixture, ALocaleKeyFollowsTheCatalog)
{
    const auto url = param("url", "http://example.com/[LOCALE]/help");
    testsupport::EnglishCatalog restore;
    EXPECT_EQ(url->getDefault(), "http://example.com/en-US/help");
    // The same parameter answers differently after the change, so the default is expanded at each
    // call and not stored at load. "de_DE.UTF-8" becomes "de-DE", and "ar" has no region to add.
    Messages::setLocale("de_DE.UTF-8");
    EXPECT_EQ(url->getDefault(), "http://example.com/de-DE/help");
    Messages::setLocale("ar");
    EXPECT_EQ(url->getDefault(), "http://example.com/ar/help");
}

TEST_F(DefaultsFixture, SelfReferencesAndCyclesEnd)
{
    // A reference to a parameter whose expansion is already under way stays as text, which ends
    // the recursion.
    EXPECT_EQ(param("a", "[a]")->getDefault(), "[a]");
    param("x", "<[y]>");
    // From "y", [x] becomes "<[y]>" and the inner [y] stays. From "x", at index 1 after "a", the
    // same cycle stops one step later at [x].
    EXPECT_EQ(param("y", "([x])")->getDefault(), "(<[y]>)");
    EXPECT_EQ(manager.getParams()[1]->getDefault(), "<([x])>");
}

TEST_F(DefaultsFixture, ExpansionOfHostileDefaultsIsBounded)
{
    // Ten levels of ten references each would expand to 10^10 characters.
    for (int level = 0; level < 10; ++level) {
        std::string text;
        for (int i = 0; i < 10; ++i) {
            // Level 9 holds ten plain characters; the levels above it hold ten references to the
            // next level.
            text += level == 9 ? "x" : "[l" + std::to_string(level + 1) + "]";
        }
        param("l" + std::to_string(level), text.c_str());
    }
    // And a chain of references longer than any sane nesting.
    for (int i = 0; i < 2000; ++i) {
        // The last link, c1999, points to c2000, which is not declared.
        param("c" + std::to_string(i), ("[c" + std::to_string(i + 1) + "]").c_str());
    }
    // Taken after the declarations, so loading them does not count towards the limit.
    const auto started = std::chrono::steady_clock::now();
    const std::string laughs = manager.getParams()[0]->getDefault();
    // The result is cut off at a bounded size, but the next check shows that some references were
    // still expanded down to level 9.
    EXPECT_LE(laughs.size(), 64u * 1024u);
    EXPECT_NE(laughs.find("xxxxxxxxxx"), std::string::npos);
    // Index 10 is c0, since l0 to l9 take the first ten places. Its text begins with a bracket
    // whether the expansion stops at a depth limit or at the undeclared c2000.
    const std::string chain = manager.getParams()[10]->getDefault();
    EXPECT_EQ(chain.front(), '[');
    EXPECT_TRUE(testsupport::tookAtMost(60, started, "expanding the defaults"));
}

TEST(ParamDefaults, WithoutACurrentManagerTheDefaultStaysAsWritten)
{
    const auto build = makeBuild();
    const auto owner = makeComponent(build, "mail", ZuComponent::MODE_INSTALL);
    ParamString param(owner.get(), "p", "", "", "");
    param.setDefault("[LOCALE]/[p]");
    {
        ParamManager first;
        EXPECT_EQ(ParamManager::current, &first);
        // [LOCALE] needs a current manager but no parameter. [p] stays because this parameter was
        // built directly and not loaded into the manager.
        EXPECT_EQ(param.getDefault(), "en-US/[p]");
        // A new manager takes over the pointer, and the one before it does not get it back.
        auto second = std::make_unique<ParamManager>();
        EXPECT_EQ(ParamManager::current, second.get());
        {
            // Becomes current and clears the pointer when the block ends, although two older
            // managers are still alive.
            ParamManager third;
        }
        // Only the manager that is current clears the pointer.
        EXPECT_EQ(ParamManager::current, nullptr);
        second.reset();
        EXPECT_EQ(ParamManager::current, nullptr);
    }
    EXPECT_EQ(ParamManager::current, nullptr);
    // With no manager left, even [LOCALE] is returned unexpanded.
    EXPECT_EQ(param.getDefault(), "[LOCALE]/[p]");
}

TEST(ParamCounts, ComponentsCountAsConfiguredWhenEveryVisibleParameterIsSet)
{
    const auto build = makeBuild();
    const auto grouped = makeComponent(build, "grouped", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    const auto statics = makeComponent(build, "statics", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    const auto partial = makeComponent(build, "partial", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    const auto hidden = makeComponent(build, "hidden", ZuComponent::MODE_INSTALL, CS::REQ_LEAVE);
    const auto installed = makeComponent(build, "installed", ZuComponent::MODE_UP2DATE, CS::REQ_INSTALL);
    ParamManager manager;
    // The group needs g1 and g3, and g4 too once g3 is true. The static text g2 takes no value and
    // does not hold the count back.
    load(manager, grouped.get(), R"(<settings><group>
        <setting id="g1" type="string"/><setting id="g2" type="static-text"/>
        <group><setting id="g3" type="boolean"><setting id="g4" type="string"/></setting></group>
      </group></settings>)");
    // Static and hidden settings need no value, so s1 alone decides whether this component is
    // configured.
    load(manager, statics.get(), R"(<settings><setting id="note" type="static-text"/>
        <setting id="h" type="hidden"/><setting id="s1" type="string"/></settings>)");
    load(manager, partial.get(), R"(<settings><setting id="p1" type="string"/>
        <setting id="p2" type="string"/></settings>)");
    load(manager, hidden.get(), R"(<settings><setting id="x1" type="string"/></settings>)");
    load(manager, installed.get(), R"(<settings><setting id="y1" type="string"/></settings>)");

    // Five components declare parameters, but the one left out of the request and the one already
    // installed do not count.
    EXPECT_EQ(manager.countComponentsWithParams(), 3);
    EXPECT_EQ(manager.countConfiguredComponents(), 0);

    ASSERT_TRUE(find(manager, "g1")->setValue("v"));
    ASSERT_TRUE(find(manager, "g3")->setValue("yes"));
    EXPECT_EQ(manager.countConfiguredComponents(), 0);  // g4 in the chosen branch is still unset
    ASSERT_TRUE(find(manager, "g4")->setValue("v"));
    ASSERT_TRUE(find(manager, "s1")->setValue("v"));
    ASSERT_TRUE(find(manager, "p1")->setValue("v"));
    // "grouped" and "statics" are complete; "partial" still lacks p2.
    EXPECT_EQ(manager.countConfiguredComponents(), 2);
    ASSERT_TRUE(find(manager, "p2")->setValue("v"));
    EXPECT_EQ(manager.countConfiguredComponents(), 3);
    EXPECT_EQ(manager.countComponentsWithParams(), 3);
}

TEST(ParamManagerDrop, ParametersOfAReplacedComponentGoWithTheirSubParameters)
{
    const auto build = makeBuild();
    const auto replaced = makeComponent(build, "mail", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    const auto other = makeComponent(build, "ftp", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    ParamManager manager;
    load(manager, replaced.get(), R"(<settings><setting id="port" type="integer"/>
        <setting id="ssl" type="boolean"><setting id="cert" type="string"/></setting></settings>)");
    // Shares the id "port" with the replaced component, so the drop has to go by owner and not by
    // id.
    load(manager, other.get(), R"(<settings><setting id="port" type="integer"/></settings>)");
    testsupport::LogCapture log(3);
    manager.dropComponentParams(replaced.get());
    // One line for the component, not one for each parameter, and nothing else in the log.
    EXPECT_EQ(log.text(), "ParamManager: drop parameters of replaced component mail\n");
    ASSERT_EQ(manager.getParams().size(), 1u);
    EXPECT_EQ(manager.getParams()[0]->getComponents()[0].get(), other.get());
    EXPECT_EQ(manager.countComponentsWithParams(), 1);
}

}  // namespace
