// Sub-groups and radio groups: common marks, the selected, default and chosen
// member, and the switch rules that restrict what an installed member may be
// switched to.

#include "components/ZuRadioGroup.h"

#include "ComponentFixture.h"
#include "components/ZuComponent.h"
#include "components/ZuGroup.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using comptest::makeBuild;
using comptest::makeComponent;
using CS = ComponentsChangeset;

namespace {

// Names come out in the order of group.members, so comparisons with the result check the order of
// the members as well as which ones are left.
std::vector<std::string> memberNames(const ZuRadioGroup& group)
{
    std::vector<std::string> names;
    for (const ZuComponent* member : group.members) {
        names.push_back(member->name);
    }
    return names;
}

/// A radio group of members a, b, c (install mode install unless named in
/// installed) with the given switch rules.
struct RadioFixture {
    explicit RadioFixture(const std::vector<std::string>& installed = {})
        : build(makeBuild()), group(std::make_unique<ZuRadioGroup>(build, "webserver", "Web server"))
    {
        for (const char* name : {"a", "b", "c"}) {
            // The list holds strings, so names are compared by content: with {"a"}, a gets
            // MODE_UP2DATE while b and c get MODE_INSTALL.
            const bool isInstalled = std::find(installed.begin(), installed.end(), name) != installed.end();
            members.push_back(makeComponent(build, name, isInstalled ? ZuComponent::MODE_UP2DATE : ZuComponent::MODE_INSTALL));
            // push takes a raw pointer while members keeps the ownership. Growing the vector moves
            // the unique pointers but not the components, so pointers already pushed stay valid.
            group->push(members.back().get());
        }
    }
    // Keep build ahead of group: fields are initialised in this order and the group's initialiser
    // reads build. Destruction runs backwards, so the group goes while its components still exist.
    std::shared_ptr<Build> build;
    std::vector<std::unique_ptr<ZuComponent>> members;
    std::unique_ptr<ZuRadioGroup> group;
};

}  // namespace

TEST(SubGroupMark, IsTheChildrensCommonMark)
{
    auto build = makeBuild();
    auto sub = std::make_shared<ZuSubGroup>(build, "mailgroup", "Mail");
    EXPECT_EQ(sub->getMark(), ' ');
    EXPECT_TRUE(sub->isEmpty());
    std::vector<std::shared_ptr<ZuComponent>> children;
    for (const char* name : {"mail", "antivirus"}) {
        children.push_back(std::shared_ptr<ZuComponent>(makeComponent(build, name, 1, CS::REQ_INSTALL)));
        sub->children.push_back(children.back());
    }
    EXPECT_EQ(sub->getMark(), '*');
    // One child asks for installation and the other no longer does, so there is no common mark and
    // '.' stands for the mixture.
    children[1]->selection = CS::REQ_LEAVE;
    EXPECT_EQ(sub->getMark(), '.');

    // A nested radio group answers with its own mark.
    auto outer = std::make_shared<ZuSubGroup>(build, "outer", "Outer");
    auto radio = std::make_shared<ZuRadioGroup>(build, "webserver", "Web server");
    auto member = std::shared_ptr<ZuComponent>(makeComponent(build, "nginx", 1, CS::REQ_INSTALL));
    radio->push(member.get());
    // children[0] still has REQ_INSTALL, so the outer mark is '*' only if the radio group, whose
    // one member is also to be installed, answers '*' too.
    outer->children = {radio, children[0]};
    EXPECT_EQ(outer->getMark(), '*');
    EXPECT_EQ(outer->getName(), "Outer");
    EXPECT_EQ(outer->getProductId(), "quarn");
}

TEST(RadioGroup, SelectedDefaultAndChosenMembers)
{
    RadioFixture f;
    ZuRadioGroup& group = *f.group;
    EXPECT_EQ(group.getSelected(nullptr), nullptr);
    EXPECT_EQ(group.getMark(), ' ');
    EXPECT_EQ(group.getDefault(), f.members[0].get());
    // A default name that matches no member falls back to the first member, just as before a name
    // was set.
    group.defaultName = "nobody";
    EXPECT_EQ(group.getDefault(), f.members[0].get());
    group.defaultName = "b";
    EXPECT_EQ(group.getDefault(), f.members[1].get());
    // With no selected member getChosen answers the default, here b.
    EXPECT_EQ(group.getChosen(nullptr), f.members[1].get());
    EXPECT_EQ(f.members[2]->radioGroup, &group);

    // A legacy member is never selected or the default, even when installed.
    f.members[0]->legacy = true;
    f.members[0]->setInstallMode(ZuComponent::MODE_UP2DATE);
    f.members[1]->legacy = true;
    f.members[2]->setInstallMode(ZuComponent::MODE_UP2DATE);
    // a is installed but legacy, and b is legacy although defaultName still names it. That leaves
    // c as both the selected member and the default.
    EXPECT_EQ(group.getSelected(nullptr), f.members[2].get());
    EXPECT_EQ(group.getMark(), '*');
    EXPECT_EQ(group.getDefault(), f.members[2].get());

    CS changes;
    // The changeset takes c out of the selection without touching its install mode. getChosen then
    // falls back to the default, which is c again, so a chosen member need not be a selected one.
    changes.requests[f.members[2].get()] = CS::REQ_REMOVE;
    EXPECT_FALSE(group.hasSelected(&changes));
    EXPECT_EQ(group.getChosen(&changes), f.members[2].get());

    f.members[2]->legacy = true;
    // All three members are legacy now, so no default is left and getDefault throws, as it does
    // for a group without members.
    EXPECT_EQ(testsupport::errorOf([&] { group.getDefault(); }).substr(0, 5), "3113 ");
    ZuRadioGroup empty(f.build, "none", "None");
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(testsupport::errorOf([&] { empty.getDefault(); }).substr(0, 5), "3113 ");
}

TEST(RadioGroupSwitchRules, MembersTheInstalledOneMayNotSwitchToAreTakenOut)
{
    RadioFixture f({"a"});
    f.group->restrictSwitches = true;
    f.group->addSwitchRule("a", "b");
    const std::string c = std::to_string(f.members[2]->getSerial());
    testsupport::LogCapture log(3);
    f.group->drop_not_allowed_switches();
    EXPECT_EQ(memberNames(*f.group), (std::vector<std::string>{"a", "b"}));
    // The dropped member loses its link to the group but is not destroyed: f.members still owns
    // it.
    EXPECT_EQ(f.members[2]->radioGroup, nullptr);
    EXPECT_EQ(f.members[1]->radioGroup, f.group.get());
    // The scan starts again after the removal and meets b once more.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "DEBUG: drop_not_allowed_switches: from=a",
                               "DEBUG: drop_not_allowed_switches: to=b",
                               "DEBUG: drop_not_allowed_switches: allowed=true",
                               "DEBUG: drop_not_allowed_switches: to=c",
                               "DEBUG: drop_not_allowed_switches: allowed=false",
                               "DEBUG: drop_not_allowed_switches: erase component #" + c + " c",
                               "DEBUG: drop_not_allowed_switches: to=b",
                               "DEBUG: drop_not_allowed_switches: allowed=true",
                           }));
}

TEST(RadioGroupSwitchRules, KeepEveryMemberWithoutRulesOrWithoutAnInstalledMember)
{
    struct Row {
        std::vector<std::string> installed;
        bool restrict;
        std::vector<std::pair<std::string, std::string>> rules;
        std::vector<std::string> kept;
    };
    // restrictSwitches tells a missing rule list from an empty one: without it everybody stays,
    // with it and no rules only the installed member does. In the last row b may switch to a, but
    // c goes: the rule from a to c says nothing about b, and rules are not chained through a.
    const Row rows[] = {
        {{"b"}, false, {}, {"a", "b", "c"}},            // no switch_rules element
        {{}, true, {{"a", "b"}}, {"a", "b", "c"}},     // nothing installed
        {{"b"}, true, {}, {"b"}},                      // an empty switch_rules element
        {{"b"}, true, {{"b", "a"}, {"a", "c"}}, {"a", "b"}},  // rules are one-way
    };
    for (const Row& row : rows) {
        RadioFixture f(row.installed);
        f.group->restrictSwitches = row.restrict;
        for (const auto& rule : row.rules) {
            f.group->addSwitchRule(rule.first, rule.second);
        }
        testsupport::LogCapture log(3);
        f.group->drop_not_allowed_switches();
        EXPECT_EQ(memberNames(*f.group), row.kept);
        // With nothing installed the log has a from line without a name and no to lines, so no
        // member was tested against the rules.
        if (row.restrict && row.installed.empty()) {
            EXPECT_EQ(log.text(), "DEBUG: drop_not_allowed_switches: from=\n");
        }
    }
}

TEST(RadioGroup, DestructionIsLogged)
{
    auto group = std::make_unique<ZuRadioGroup>(makeBuild(), "webserver", "Web server");
    // The serial has to be read while the group exists. The capture starts after construction, so
    // the destructor's line is the only one expected.
    const std::string serial = std::to_string(group->getSerial());
    testsupport::LogCapture log(3);
    group.reset();
    EXPECT_EQ(log.text(), "DEBUG: ~ZuRadioGroup: webserver (#" + serial + ")\n");
}
