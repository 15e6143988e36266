#ifndef INSTALL_BOOTSTRAPPER_H
#define INSTALL_BOOTSTRAPPER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ComponentManager;
class TiXmlElement;
class ZuComponent;

/// Bootstrap actions: shell commands that a build description attaches to
/// fixed points of an installation, for the build as a whole or for one of
/// its components. Each names a sequence ("validate", "prep", "pkgs", "post",
/// "post-patch"), a stage within it ("execute", "rollback", "commit") and an
/// operation ("install", "remove"), compared as exact words; an action with
/// another word is kept and never selected.
namespace Bootstrapper {

/// The three words an action must equal to be selected.
struct SequenceMatch {
    std::string sequence;
    std::string stage;
    std::string operation;
};

class Action {
public:
    virtual ~Action();

    /// Runs the action; true on success. Failures that are not the action's
    /// own (the command killed by a signal or unable to start, an interrupt)
    /// raise their error instead.
    virtual bool run() const = 0;
    /// A new action with the same fields.
    virtual std::unique_ptr<Action> clone() const = 0;
    /// Replaces the first occurrence of name in what the action runs.
    virtual void replaceVariable(const std::string& name, const std::string& value) = 0;

    std::string sequence;
    std::string stage = "execute";
    std::int32_t sequence_order = 0;
    std::string operation = "install";
    /// The component's name, or the id of the build's release.
    std::string parent_name;
    /// Only a failing critical action fails its sequence.
    bool critical = true;

protected:
    Action() = default;
    Action(const Action&) = default;
    Action& operator=(const Action&) = default;
};

/// The only kind of action a description makes: a command for /bin/sh.
class Action_ExecCmd : public Action {
public:
    /// Reads an "action" element: "sequence" and "exec-cmd" are required, a
    /// present "sequence-order" must be a decimal number, and only the exact
    /// value "false" of "critical" makes the action non-critical.
    Action_ExecCmd(const TiXmlElement& element, const std::string& parentName);

    bool run() const override;
    std::unique_ptr<Action> clone() const override;
    void replaceVariable(const std::string& name, const std::string& value) override;

    /// Every field as name='value', separated by ", ".
    std::string describe() const;

    std::string exec_cmd;
    /// Shown in the description only.
    std::string m_arch;
};

using actions_t = std::vector<Action*>;
/// A selection: refers to actions owned elsewhere.
using selected_t = std::vector<const Action*>;

/// Hands an action to the process-wide owner, which keeps it as long as the
/// builds and components that list it; returns it.
Action* keepForever(std::unique_ptr<Action> action);

/// Appends one Action_ExecCmd per "action" child of element, in document
/// order. A missing required attribute raises the XML reading error naming
/// it, the element and its position; a bad order number err_non_digit.
void parseActions(actions_t& list, const TiXmlElement& element, const std::string& parentName);

/// Appends, in order, the actions whose three words equal the match's.
void selectActions(const actions_t& actions, selected_t& output, const SequenceMatch& match);

/// One component's part of a selection: its "install" actions, when the
/// component is being installed, or is installed and has packages to upgrade.
void getComponentActions(const ZuComponent& component, SequenceMatch match, selected_t& output);

/// The actions to run for the change of the component tree: the actions of
/// the components being installed or upgraded, then per product (in order
/// of its id) the actions of its build, "install" ones when the product
/// keeps or gains a component, "remove" ones when it only loses components.
/// The whole output is then stably sorted by order number.
void getActionsSequence(const ComponentManager& componentManager, SequenceMatch match, selected_t& output);

/// Runs the actions in order; false at the first critical one that fails
/// (the rest do not run).
bool runActions(const selected_t& actions);

/// Runs the sequence's "execute" stage, then its "commit" stage when that
/// succeeded or its "rollback" stage when it did not; whether it succeeded.
bool performActions(const ComponentManager& componentManager, const std::string& sequence);

/// Runs the "rollback" stage of the "pkgs" sequence, after the packages
/// failed to install.
bool performPkgsFailureActions(const ComponentManager& componentManager);

/// Makes the build loader read bootstrap actions with parseActions.
void connectHooks();

}  // namespace Bootstrapper

#endif
