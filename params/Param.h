#ifndef PARAMS_PARAM_H
#define PARAMS_PARAM_H

#include "common/checked_pointer.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class ZuComponent;

/// A typed setting that a component declares in its build description: the
/// administrator's value for it, its default and the texts the wizards show.
///
/// Always held through shared pointers; the parameter manager owns the
/// top-level ones and a parameter with branches owns its sub-parameters. A
/// parameter becomes read-only as soon as one of its components is installed.
class Param {
public:
    enum behaviour_t { regular = 0, secure = 1, detectable = 2 };
    using owners_t = std::vector<checked_pointer<ZuComponent>>;

    /// No texts, no default, valid, no value; owner is the declaring component.
    Param(ZuComponent* owner, const std::string& id);
    Param(const Param&) = delete;
    Param& operator=(const Param&) = delete;
    virtual ~Param();

    /// The type name the wizards receive.
    virtual std::string getType() const = 0;
    /// Whether a value has been accepted.
    virtual bool isValueSet() const;
    /// Whether text is acceptable as a value; the path and password kinds leave the reason in the error text.
    virtual bool validate(const std::string& text) = 0;
    /// Stores an accepted text; some kinds normalise it.
    virtual void storeValue(const std::string& text);

    void setTexts(const std::string& name, const std::string& description, const std::string& errorMessage);
    void setDefault(const std::string& text);
    /// The default with references to other parameters and built-in keys
    /// expanded by the current manager (unexpanded without one). Throws an
    /// internal error when the parameter has no default.
    std::string getDefault() const;
    /// The value when set, else the default when there is one, else "".
    std::string getValueOrDefault() const;
    /// Offers a value: true when it was accepted and stored. A refused text
    /// keeps the former value and marks the parameter invalid; the text is
    /// kept as the last input either way. Throws an internal error for a
    /// read-only parameter and changes nothing then.
    bool setValue(const std::string& text);
    /// True as soon as one owner is installed (up to date or upgradable).
    bool is_readonly() const;
    /// True when some owner is not marked for installation.
    bool isHidden() const;
    /// The owners; never empty.
    const owners_t& getComponents() const;
    /// The error-message, with " - " and the error text when there is one.
    std::string getFullErrorMessage() const;

    const std::string& getId() const { return id; }
    const std::string& getValue() const { return value; }
    const std::string& getLastInput() const { return lastInput; }
    const std::string& getErrorText() const { return errorText; }
    /// The default as written in the definition.
    const std::string& getDefaultValue() const { return defaultValue; }
    bool hasDefault() const { return defaultSet; }
    bool isValid() const { return valid; }
    /// The flag of an accepted value, whatever sub-parameters say.
    bool isValueSetFlag() const { return valueSet; }
    const std::string& getName() const { return name; }
    const std::string& getDescription() const { return description; }
    const std::string& getErrorMessage() const { return errorMessage; }
    behaviour_t getBehaviour() const { return behaviour; }
    void setBehaviour(behaviour_t b) { behaviour = b; }

protected:
    std::string value;
    std::string lastInput;
    /// Why the last offered text was refused; written by validate.
    std::string errorText;

private:
    std::string id;
    std::string defaultValue;
    bool defaultSet = false;
    bool valid = true;
    owners_t owners;
    std::string name;
    std::string description;
    std::string errorMessage;
    bool valueSet = false;
    behaviour_t behaviour = regular;
};

/// A parameter whose sub-parameters depend on its value: each branch value
/// holds its sub-parameters in definition order, branches in byte order.
class SubParams : public Param {
public:
    using branch_t = std::vector<std::shared_ptr<Param>>;

    SubParams(ZuComponent* owner, const std::string& id);

    /// Set when the own value is set and, when that value names a branch,
    /// every sub-parameter of that branch is set.
    bool isValueSet() const override;

    void addToBranch(const std::string& branchValue, const std::shared_ptr<Param>& param);
    /// The branch values in ascending byte order.
    std::vector<std::string> getBranches() const;
    bool hasBranch(const std::string& branchValue) const { return branches.count(branchValue) != 0; }
    /// A copy of the branch's sub-parameters; an absent branch is an internal error.
    branch_t getBranch(const std::string& branchValue) const;

private:
    std::map<std::string, branch_t> branches;
};

/// A group of parameters; all its sub-parameters lie in the branch "".
class ParamGroup : public SubParams {
public:
    static const char* const typeTag;
    static const char* const groupId;

    /// A group of owner with the fixed id, name and error-message.
    ParamGroup(ZuComponent* owner, const std::string& description);
    std::string getType() const override { return typeTag; }
    bool validate(const std::string&) override { return true; }
};

/// A text shown to the administrator, with no value of its own to ask.
class ParamStatic : public Param {
public:
    using Param::Param;
    std::string getType() const override { return "static-text"; }
    bool validate(const std::string&) override { return true; }
};

/// A parameter that no wizard shows.
class ParamHidden : public Param {
public:
    static const char* const typeTag;

    using Param::Param;
    std::string getType() const override { return typeTag; }
    bool validate(const std::string&) override { return true; }
};

#endif
