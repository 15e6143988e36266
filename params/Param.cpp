/*
 * Holds the text value of an installer parameter along with its default, its messages and the
 * components that own it. Input passes through setValue(), which refuses it while an owner is
 * being upgraded or is up to date, then validates it and only then stores it. Readers take the
 * stored value or fall back to the default, which the current ParamManager expands if there is
 * one. SubParams adds lists of further parameters keyed by value, and ParamGroup is a SubParams
 * with a fixed id.
 */
#include "params/Param.h"

#include "common/Log.h"
#include "common/error.h"
#include "components/ZuComponent.h"
#include "params/ParamManager.h"

const char* const ParamGroup::typeTag = "__group_no_type__doh1Oolo__";
const char* const ParamGroup::groupId = "__SUBGROUP";
const char* const ParamHidden::typeTag = "__type_hidden__tei9Rae9__";

Param::Param(ZuComponent* owner, const std::string& id) : id(id), owners{checked_pointer<ZuComponent>(owner)} {}

Param::~Param() = default;

bool Param::isValueSet() const
{
    return valueSet;
}

void Param::storeValue(const std::string& text)
{
    value = text;
}

void Param::setTexts(const std::string& nameText, const std::string& descriptionText, const std::string& errorText_)
{
    name = nameText;
    description = descriptionText;
    errorMessage = errorText_;
}

void Param::setDefault(const std::string& text)
{
    defaultValue = text;
    defaultSet = true;
}

std::string Param::getDefault() const
{
    if (!defaultSet) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "Param::getDefault - default value is not set for opton " << id;
    }
    // Without a current manager the default is returned as written, unexpanded.
    if (ParamManager::current == nullptr) {
        return defaultValue;
    }
    return ParamManager::current->expandDefaultOf(id, defaultValue);
}

std::string Param::getValueOrDefault() const
{
    if (isValueSet()) {
        return value;
    }
    // Checked first because getDefault() throws when no default was set; here that case gives an
    // empty string.
    if (defaultSet) {
        return getDefault();
    }
    return std::string();
}

bool Param::setValue(const std::string& text)
{
    if (is_readonly()) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << "Param::setValue: try to change read-only param";
    }
    // Kept before validation, so rejected text is recorded too.
    lastInput = text;
    const bool ok = validate(text);
    if (ok) {
        storeValue(text);
        valueSet = true;
        valid = true;
    } else {
        // An earlier accepted value and its valueSet flag are left alone here, so a parameter can
        // hold a value while valid is false.
        valid = false;
    }
    return ok;
}

bool Param::is_readonly() const
{
    bool readonly = false;
    for (const auto& owner : getComponents()) {
        const int mode = owner->getInstallMode();
        if (mode == ZuComponent::MODE_UPGRADE || mode == ZuComponent::MODE_UP2DATE) {
            readonly = true;
            break;
        }
    }
    Log::Line(Log::debug) << "Param::is_readonly: " + id + " return " + (readonly ? "true" : "false");
    return readonly;
}

bool Param::isHidden() const
{
    // One owner not marked for installation is enough to hide the parameter, even if the others
    // are marked.
    for (const auto& owner : getComponents()) {
        if (!owner->isMarkedForInstall()) {
            return true;
        }
    }
    return false;
}

const Param::owners_t& Param::getComponents() const
{
    if (owners.empty()) {
        throw MORVANE_INTERNAL_ERROR();
    }
    return owners;
}

std::string Param::getFullErrorMessage() const
{
    // With errorMessage "Bad port" and errorText "not a number" the result is "Bad port - not a
    // number".
    if (errorText.empty()) {
        return errorMessage;
    }
    return errorMessage + " - " + errorText;
}

SubParams::SubParams(ZuComponent* owner, const std::string& id) : Param(owner, id) {}

bool SubParams::isValueSet() const
{
    if (!isValueSetFlag()) {
        return false;
    }
    const auto branch = branches.find(value);
    // A value with no branch has nothing further to ask, so it counts as set; otherwise one unset
    // parameter in the chosen branch makes the whole unset.
    if (branch == branches.end()) {
        return true;
    }
    for (const auto& sub : branch->second) {
        if (!sub->isValueSet()) {
            return false;
        }
    }
    return true;
}

void SubParams::addToBranch(const std::string& branchValue, const std::shared_ptr<Param>& param)
{
    branches[branchValue].push_back(param);
}

std::vector<std::string> SubParams::getBranches() const
{
    std::vector<std::string> values;
    for (const auto& branch : branches) {
        values.push_back(branch.first);
    }
    return values;
}

SubParams::branch_t SubParams::getBranch(const std::string& branchValue) const
{
    Log::Line(Log::debug) << "DEBUG: SubParams::getBranch: br=" + branchValue + ", param ID " + getId();
    const auto branch = branches.find(branchValue);
    // Unlike isValueSet(), an unknown branch value is an internal error here.
    if (branch == branches.end()) {
        throw MORVANE_INTERNAL_ERROR();
    }
    return branch->second;
}

ParamGroup::ParamGroup(ZuComponent* owner, const std::string& description) : SubParams(owner, groupId)
{
    // Only the description comes from the caller; name and error message get fixed placeholders.
    setTexts("__group_cant_have_name__", description, "__group_cant_have_errmsg__");
}
