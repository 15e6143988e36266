// One key press on the component page moves a component one step through
// the marks its install mode allows; components that cannot change say why.

#include "ConsoleTestSupport.h"
#include "catalog/Build.h"
#include "common/error.h"
#include "components/TreeBuilder.h"
#include "console/DlgComponents.h"
#include "messages/MessageFormat.h"

#include <gtest/gtest.h>

#include <string>

using comptest::TreeBuilder;

namespace {

/// The model alone, without a page to show.
class Model : public DlgComponents {
public:
    using DlgComponents::DlgComponents;
    // The tests press keys by calling toggle() directly, so this answer is never asked for.
    int run() override { return DLG_FORWARD; }
};

// A row either lists a whole cycle of marks or one refusal. The loop compares the errorKey pointer
// with nullptr, so an empty string there would count as an error case.
struct StateCase {
    const char* name;
    int mode;
    ComponentsChangeset::request_mode_t selection;
    bool buildRemoves;
    bool componentRemoves;
    /// The marks after each key press, starting with the mark before the first.
    std::string marks;
    /// The error of the first key press instead ("" for none).
    const char* errorKey;
    // Read only when errorKey is set. Class 1 also makes the test expect the label in the message,
    // any other class the description.
    int errorClass;
};

}  // namespace

TEST(ComponentStates, EachKindCyclesThroughItsMarks)
{
    const testsupport::EnglishCatalog english;
    // A marks string of n characters stands for n-1 key presses. "* X*" starts selected, is
    // cleared by the first press, marked for removal by the second and selected again by the
    // third. Without removal in the build the same component skips X: "* * ".
    const StateCase cases[] = {
        {"installed", ZuComponent::MODE_UP2DATE, ComponentsChangeset::REQ_LEAVE, true, true, "=X=", nullptr, 0},
        {"updatable", ZuComponent::MODE_UPGRADE, ComponentsChangeset::REQ_INSTALL, true, true, "* X*", nullptr, 0},
        {"not installed", ZuComponent::MODE_INSTALL, ComponentsChangeset::REQ_LEAVE, true, true, " * ", nullptr, 0},
        {"updatable, no removal", ZuComponent::MODE_UPGRADE, ComponentsChangeset::REQ_INSTALL, false, true, "* * ",
         nullptr, 0},
        {"installed, build without removal", ZuComponent::MODE_UP2DATE, ComponentsChangeset::REQ_LEAVE, false, true,
         "=", "err_comp_instalr", 2},
        {"installed, component without removal", ZuComponent::MODE_UP2DATE, ComponentsChangeset::REQ_LEAVE, true,
         false, "=", "err_comp_uninstall_not_supported", 2},
        {"in error", ZuComponent::MODE_ERROR, ComponentsChangeset::REQ_LEAVE, true, true, "!", "err_comp_notavail", 1},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        TreeBuilder tree;
        // The build and the component can each rule out removal, and the two refusals carry
        // different messages, so the flags vary separately.
        tree.build->setUninstallSupport(c.buildRemoves);
        ZuComponent* base = tree.component("base", ZuComponent::MODE_UP2DATE);
        ZuComponent* mail = tree.component("mail", c.mode, c.selection);
        mail->uninstall_support = c.componentRemoves;
        tree.manager.rootNodes = {tree.node(base), tree.node(mail)};
        Model page(&tree.manager);

        ASSERT_EQ(mail->getMark(), c.marks[0]);
        if (c.errorKey != nullptr) {
            try {
                page.toggle(mail);
                // Reached only if toggle() returns normally. The failure is not fatal, so the mark
                // is still checked below.
                ADD_FAILURE() << "no error";
            } catch (const error& e) {
                EXPECT_EQ(e.e_class, c.errorClass);
                const std::string label = c.errorClass == 1 ? mail->getLabel() : mail->description;
                EXPECT_EQ(e.text(), formatMessage(c.errorKey, {label}) + "\n");
            }
            // A refused key press must leave the mark as it was.
            EXPECT_EQ(mail->getMark(), c.marks[0]);
            continue;
        }
        std::string seen(1, mail->getMark());
        // Mark 0 is already in seen, so the presses start at index 1: "=X=" takes two.
        for (std::size_t i = 1; i < c.marks.size(); ++i) {
            page.toggle(mail);
            seen += mail->getMark();
        }
        EXPECT_EQ(seen, c.marks);
    }
}

// Selecting mail pulls in ftp, and ftp excludes mail, so no selection satisfies both rules.
TEST(ComponentStates, AChangeTheRulesCannotSatisfyIsADependencyError)
{
    TreeBuilder tree;
    ZuComponent* base = tree.component("base", ZuComponent::MODE_UP2DATE);
    ZuComponent* mail = tree.component("mail");
    ZuComponent* ftp = tree.component("ftp");
    mail->requires = {"ftp"};
    ftp->conflicts = {"mail"};
    tree.manager.rootNodes = {tree.node(base), tree.node(mail), tree.node(ftp)};
    Model page(&tree.manager);
    try {
        page.toggle(mail);
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(e.e_class, 5);
        EXPECT_EQ(e.text(), "Unable to change state for quarn/mail due to inter-component dependencies\n");
    }
    // Both marks are checked because a half-applied change could leave ftp selected although mail
    // was refused.
    EXPECT_EQ(mail->getMark(), ' ');
    EXPECT_EQ(ftp->getMark(), ' ');
}
