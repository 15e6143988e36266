/*
 * Keeps the top-level parameters of a run and works on their tree: it walks it for visitors,
 * expands defaults and counts components. Expansion is re-entrant, because a reference asks the
 * named parameter for its value or default, and that default comes back through the current
 * manager. The set of ids in progress, the depth and the replacement count are therefore members
 * shared by the nested calls. Sub-parameters are reached through their parents alone, so
 * references and the visibility tests see only top-level entries.
 */
#include "params/ParamManager.h"

#include "common/BuiltinKeys.h"
#include "common/Log.h"
#include "components/ZuComponent.h"

#include <algorithm>
#include <map>

namespace {

// Defaults come from build descriptions, which may be hostile: references
// that expand into each other many times over are cut short by these bounds.
// What is not expanded stays as written.
const std::size_t maxExpansionDepth = 64;
const std::size_t maxReplacements = 4096;
const std::size_t maxExpandedSize = 64 * 1024;

/// Keeps an id marked as being expanded while it lives.
class ExpansionGuard {
public:
    ExpansionGuard(std::set<std::string>& ids, const std::string& id) : ids(ids), id(id)
    {
        // insert reports whether the id was new. expandDefault marks a referenced id and
        // expandDefaultOf marks it again, so the inner guard must not erase what the outer one
        // still needs.
        inserted = ids.insert(id).second;
    }
    ~ExpansionGuard()
    {
        if (inserted) {
            ids.erase(id);
        }
    }
    ExpansionGuard(const ExpansionGuard&) = delete;
    ExpansionGuard& operator=(const ExpansionGuard&) = delete;

private:
    std::set<std::string>& ids;
    std::string id;
    bool inserted;
};

/// Whether a parameter counts as set when the configured components are
/// counted: static texts and hidden parameters need no value, and a group
/// is set when everything in it is.
bool countsAsSet(const Param& param)
{
    if (dynamic_cast<const ParamStatic*>(&param) != nullptr || dynamic_cast<const ParamHidden*>(&param) != nullptr) {
        return true;
    }
    const auto* sub = dynamic_cast<const SubParams*>(&param);
    if (sub == nullptr) {
        return param.isValueSet();
    }
    // A group normally holds no value, so its branch stays "". Another kind of SubParams without a
    // value is unset as a whole; a set one whose value names no branch is complete by itself.
    std::string branch;
    if (param.isValueSetFlag()) {
        branch = param.getValue();
    } else if (dynamic_cast<const ParamGroup*>(&param) == nullptr) {
        return false;
    }
    if (!sub->hasBranch(branch)) {
        return true;
    }
    for (const auto& child : sub->getBranch(branch)) {
        if (!countsAsSet(*child)) {
            return false;
        }
    }
    return true;
}

}  // namespace

ParamManager* ParamManager::current = nullptr;

ParamManager::Visitor::~Visitor() = default;

ParamManager::ParamManager()
{
    current = this;
}

ParamManager::~ParamManager()
{
    // The pointer is cleared last, so defaults asked for during the save still find this manager
    // when it is current; a newer manager that took over stays current.
    save();
    for (const ExportedFile& file : exported) {
        removeExported(file);
    }
    if (current == this) {
        current = nullptr;
    }
}

void ParamManager::dropComponentParams(const ZuComponent* component)
{
    Log::Line(Log::debug) << "ParamManager: drop parameters of replaced component " + component->name;
    params.erase(std::remove_if(params.begin(), params.end(),
                                [component](const std::shared_ptr<Param>& param) {
                                    for (const auto& owner : param->getComponents()) {
                                        if (owner.get() == component) {
                                            return true;
                                        }
                                    }
                                    return false;
                                }),
                 params.end());
}

void ParamManager::accept(Visitor& visitor, const std::shared_ptr<Param>& start, bool onlyVisible)
{
    bool started = !start;
    visitor.begin();
    for (const auto& param : params) {
        // The test comes before the comparison with start, so a start parameter that is skipped,
        // or lies under a skipped one, gets no visit, though begin and finish are still called.
        if (onlyVisible && (param->isHidden() || param->is_readonly())) {
            continue;
        }
        if (start && start == param) {
            started = true;
        }
        visitParam(visitor, param, start, started);
    }
    visitor.finish();
}

// started is one flag for the whole recursion: once a nested call sets it, the levels above see it
// on return. visit runs before the branch is chosen, so a value the visitor stores decides which
// sub-parameters follow.
void ParamManager::visitParam(Visitor& visitor, const std::shared_ptr<Param>& param,
                              const std::shared_ptr<Param>& start, bool& started)
{
    if (started) {
        visitor.visit(param);
    }
    const auto* sub = dynamic_cast<const SubParams*>(param.get());
    if (sub == nullptr) {
        return;
    }
    if (started) {
        visitor.enterSubParams(param);
    }
    // The stored value picks the branch even when its sub-parameters are
    // unset; an unset parameter is walked through all its branches.
    std::vector<std::string> branchValues;
    if (param->isValueSetFlag()) {
        if (sub->hasBranch(param->getValue())) {
            branchValues.push_back(param->getValue());
        }
    } else {
        branchValues = sub->getBranches();
    }
    for (const auto& branch : branchValues) {
        if (started) {
            visitor.enterBranch(param, branch);
        }
        for (const auto& child : sub->getBranch(branch)) {
            if (start && start == child) {
                started = true;
            }
            visitParam(visitor, child, start, started);
        }
        if (started) {
            visitor.leaveBranch(param, branch);
        }
    }
    if (started) {
        visitor.leaveSubParams(param);
    }
}

const Param* ParamManager::findTopLevel(const std::string& id) const
{
    for (const auto& param : params) {
        if (param->getId() == id) {
            return param.get();
        }
    }
    return nullptr;
}

// With default "x[b]" for a and "y[a]" for b, expanding a gives "xy[a]": a is already marked when
// b's text is read.
std::string ParamManager::expandDefaultOf(const std::string& id, const std::string& text)
{
    ExpansionGuard guard(expanding, id);
    return expandDefault(text);
}

std::string ParamManager::expandDefault(const std::string& input)
{
    // Only the outermost call resets the count, so all nested expansions draw on one budget.
    if (expansionDepth == 0) {
        replacements = 0;
    }
    ++expansionDepth;
    struct DepthGuard {
        std::size_t& depth;
        ~DepthGuard() { --depth; }
    } depthGuard{expansionDepth};
    std::string text = input;
    expandBuiltinKeys(text);
    replaceBracketed(text, [&](const std::string& name, std::string& value) {
        const Param* referenced = findTopLevel(name);
        if (referenced == nullptr || expanding.count(name) != 0 || expansionDepth >= maxExpansionDepth ||
            replacements >= maxReplacements) {
            return false;
        }
        {
            ExpansionGuard guard(expanding, name);
            value = referenced->getValueOrDefault();
        }
        // The brackets account for the 2: replacing "[port]" by "8080" in a text of 10 characters
        // gives 10 - 6 + 4 = 8.
        if (text.size() - (name.size() + 2) + value.size() > maxExpandedSize) {
            return false;
        }
        ++replacements;
        return true;
    });
    return text;
}

bool ParamManager::isVisible(const Param& param)
{
    return !param.is_readonly() && !param.isHidden();
}

int ParamManager::countConfiguredComponents() const
{
    // Per component, in creation order: whether every visible top-level parameter counts as set.
    std::map<std::uint64_t, bool> allSet;
    for (const auto& param : params) {
        if (!isVisible(*param)) {
            continue;
        }
        const bool set = countsAsSet(*param);
        for (const auto& owner : param->getComponents()) {
            auto entry = allSet.emplace(owner->getSerial(), true).first;
            // One unset parameter settles it: results true, false, true leave the entry at true,
            // false, false. Components without a visible parameter get no entry and are not
            // counted.
            entry->second = entry->second && set;
        }
    }
    return static_cast<int>(std::count_if(allSet.begin(), allSet.end(), [](const auto& e) { return e.second; }));
}

int ParamManager::countComponentsWithParams() const
{
    // Uses the same visibility filter as countConfiguredComponents, so that count cannot exceed
    // this one.
    std::set<std::uint64_t> owners;
    for (const auto& param : params) {
        if (!isVisible(*param)) {
            continue;
        }
        for (const auto& owner : param->getComponents()) {
            owners.insert(owner->getSerial());
        }
    }
    return static_cast<int>(owners.size());
}
