/*
 * Collects the shell commands that build descriptions attach to points of an installation and runs
 * the ones that fit the current change. parseActions turns elements into actions that stay
 * allocated until the process ends, so the lists can hold plain pointers. getActionsSequence
 * selects in two passes, first the actions of the components met on a walk of the tree, then those
 * of each affected product's build, and sorts the result for runActions. performActions goes
 * through this twice, the second time with a stage chosen by the outcome of the first.
 * connectHooks makes parseActions reachable for the code that loads descriptions.
 */
#include "install/Bootstrapper.h"

#include "catalog/Build.h"
#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/tinybind.h"
#include "components/ComponentHooks.h"
#include "components/ComponentManager.h"
#include "components/ZuComponent.h"
#include "messages/Messages.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>

namespace Bootstrapper {

namespace {

const char* const OPERATION_INSTALL = "install";
const char* const OPERATION_REMOVE = "remove";

// Narrows the number to 32 bits. Where long has 64 bits, 2147483648 raises err_non_digit here; a
// bare cast would turn it into a negative order that sorts to the front.
std::int32_t parseOrder(const std::string& text)
{
    const long value = parseNumber(text);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        throw error() << Messages::getMessage("err_non_digit");
    }
    return static_cast<std::int32_t>(value);
}

/// What each product of the tree does in the change: it keeps or gains a
/// component (install) or only loses components (remove).
enum product_state_t { PRODUCT_REMOVE = 1, PRODUCT_INSTALL = 2 };

// Does two jobs in one walk: it appends the component actions to the output at once, and notes per
// product whether its build should later contribute install or remove actions.
class SequenceGetter : public ComponentManager::Visitor {
public:
    SequenceGetter(const SequenceMatch& match, selected_t& output) : match(match), output(output) {}

    void visit(ZuComponent* component) override
    {
        getComponentActions(*component, match, output);
        const std::string product = component->getProductId();
        if (component->willBeInstalled()) {
            // One kept or gained component decides for the whole product. This line overwrites an
            // earlier remove, and the test below stops a later remove from undoing it, so the
            // order of the walk does not matter.
            products[product] = PRODUCT_INSTALL;
        } else if (component->isMarkedForRemove()) {
            // A new map entry starts at 0, which is neither state, so the first removed component
            // sets PRODUCT_REMOVE. A product with no component in either branch gets no entry, and
            // its build actions are not selected.
            int& state = products[product];
            if (state != PRODUCT_INSTALL) {
                state = PRODUCT_REMOVE;
            }
        }
    }

    SequenceMatch match;
    // Refers to the caller's vector, which must outlive the visitor.
    selected_t& output;
    std::map<std::string, int> products;
};

}  // namespace

Action::~Action() = default;

// An absent optional attribute leaves the member at its default from the class, so a bare action
// belongs to the execute stage and the install operation.
Action_ExecCmd::Action_ExecCmd(const TiXmlElement& element, const std::string& parentName)
{
    // The lookups take a mutable handle; they only read.
    tinybind::Element e(const_cast<TiXmlElement*>(&element));
    sequence = tinybind::requiredAttribute(e, "sequence");
    if (const std::string* value = element.Attribute(std::string("stage"))) {
        stage = *value;
    }
    if (const std::string* value = element.Attribute(std::string("sequence-order"))) {
        sequence_order = parseOrder(*value);
    }
    if (const std::string* value = element.Attribute(std::string("operation"))) {
        operation = *value;
    }
    parent_name = parentName;
    if (const std::string* value = element.Attribute(std::string("critical"))) {
        critical = *value != "false";
    }
    exec_cmd = tinybind::requiredAttribute(e, "exec-cmd");
    m_arch = tinybind::attribute(e, "arch");
}

// Success means exit status 0. The command's output is collected and logged in one entry with the
// fields and the run time, for failed commands too.
bool Action_ExecCmd::run() const
{
    Log::Line(Log::debug) << " Execute bootstrapper action: " << exec_cmd;
    std::ostringstream output;
    // The steady clock keeps the measured time right when the system clock is set during the
    // command.
    const auto start = std::chrono::steady_clock::now();
    const int status = runCommand(exec_cmd, true, false, &output);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    Log::Line(Log::info) << "Bootstrapper has finished action (exec time: " << elapsed.count()
                         << " sec.): " << describe() << ", output: " << output.str();
    return status == 0;
}

std::unique_ptr<Action> Action_ExecCmd::clone() const
{
    return std::unique_ptr<Action>(new Action_ExecCmd(*this));
}

void Action_ExecCmd::replaceVariable(const std::string& name, const std::string& value)
{
    // Searching for an empty name finds position 0, so without the emptiness test below the value
    // would be inserted in front of the command.
    const std::string::size_type at = exec_cmd.find(name);
    if (!name.empty() && at != std::string::npos) {
        exec_cmd.replace(at, name.size(), value);
    }
}

std::string Action_ExecCmd::describe() const
{
    std::ostringstream os;
    os << "parent_name='" << parent_name << "', sequence='" << sequence << "', stage='" << stage
       << "', sequence_order='" << sequence_order << "', operation='" << operation << "', exec_cmd='" << exec_cmd
       << "', m_arch='" << m_arch << "'";
    return os.str();
}

Action* keepForever(std::unique_ptr<Action> action)
{
    // Builds and components of every run of the process list their actions
    // by plain pointer and may outlive one another; the actions stay until
    // the process ends.
    static std::mutex guard;
    // The deque may move its unique_ptr elements, but not the actions they own, so pointers handed
    // out earlier stay valid. The lock also covers back(), which could otherwise return another
    // thread's action.
    static std::deque<std::unique_ptr<Action>> owned;
    std::lock_guard<std::mutex> lock(guard);
    owned.push_back(std::move(action));
    return owned.back().get();
}

// Looks at direct children only. When a bad element raises an error, the actions read before it
// are already in the list.
void parseActions(actions_t& list, const TiXmlElement& element, const std::string& parentName)
{
    for (const TiXmlElement* child = element.FirstChildElement("action"); child != nullptr;
         child = child->NextSiblingElement("action")) {
        auto action = std::make_unique<Action_ExecCmd>(*child, parentName);
        Log::Line(Log::debug) << " add action sequence: " << action->sequence
                              << ", sequence_order:" << action->sequence_order << ", operation:" << action->operation
                              << ", stage:" << action->stage << ", exec_cmd: " << action->exec_cmd;
        list.push_back(keepForever(std::move(action)));
    }
}

void selectActions(const actions_t& actions, selected_t& output, const SequenceMatch& match)
{
    for (const Action* action : actions) {
        if (action->sequence == match.sequence && action->stage == match.stage &&
            action->operation == match.operation) {
            output.push_back(action);
        }
    }
}

// The match is a copy, so setting its operation does not reach the caller. A component's own
// "remove" actions are not selected here, whatever operation the caller asked for.
void getComponentActions(const ZuComponent& component, SequenceMatch match, selected_t& output)
{
    if (component.selection == ComponentsChangeset::REQ_REMOVE || component.bootstrapperActions.empty()) {
        return;
    }
    if (component.selection != ComponentsChangeset::REQ_INSTALL &&
        !(component.isPartialUpgrade() && component.isInstalled())) {
        return;
    }
    match.operation = OPERATION_INSTALL;
    Log::Line(Log::debug) << component.name << ": get component specific actions for " << match.sequence << "/"
                          << match.stage << "/" << match.operation;
    selectActions(component.bootstrapperActions, output, match);
}

// Appends to the output and then sorts all of it, so entries left there by the caller are sorted
// in as well. The operation in the match is replaced in both passes and may be empty.
void getActionsSequence(const ComponentManager& componentManager, SequenceMatch match, selected_t& output)
{
    SequenceGetter getter(match, output);
    componentManager.accept(getter);
    for (const auto& product : getter.products) {
        match.operation = product.second == PRODUCT_INSTALL ? OPERATION_INSTALL : OPERATION_REMOVE;
        Log::Line(Log::debug) << product.first << ": get build specific actions for " << match.sequence << "/"
                              << match.stage << "/" << match.operation;
        const ZuComponent* base = componentManager.getBaseComponent(product.first);
        selectActions(base->getBuild()->getBootstrapperActions(), output, match);
    }
    // Stability keeps component actions before build actions of equal order. A component action of
    // order 0 with build actions of order 0 and -5 runs as build -5, component 0, build 0.
    std::stable_sort(output.begin(), output.end(),
                     [](const Action* a, const Action* b) { return a->sequence_order < b->sequence_order; });
}

bool runActions(const selected_t& actions)
{
    for (const Action* action : actions) {
        // A failing non-critical action is passed over and the next one runs. An error raised by
        // run() leaves the loop at once.
        if (!action->run() && action->critical) {
            return false;
        }
    }
    return true;
}

// The answer tells how the execute stage went; the result of the commit or rollback stage is
// dropped. An error raised during execute skips both of them.
bool performActions(const ComponentManager& componentManager, const std::string& sequence)
{
    SequenceMatch match{sequence, "execute", std::string()};
    selected_t actions;
    getActionsSequence(componentManager, match, actions);
    const bool ok = runActions(actions);
    match.stage = ok ? "commit" : "rollback";
    // getActionsSequence appends, so without clearing, the execute actions would run a second
    // time.
    actions.clear();
    getActionsSequence(componentManager, match, actions);
    runActions(actions);
    return ok;
}

bool performPkgsFailureActions(const ComponentManager& componentManager)
{
    selected_t actions;
    getActionsSequence(componentManager, SequenceMatch{"pkgs", "rollback", std::string()}, actions);
    return runActions(actions);
}

void connectHooks()
{
    componentHooks::parseActions = parseActions;
}

}  // namespace Bootstrapper
