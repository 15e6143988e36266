#ifndef PARAMS_PARAMTYPES_H
#define PARAMS_PARAMTYPES_H

#include "params/Param.h"

#include <string>
#include <utility>
#include <vector>

// The typed parameters a build description can declare. Every kind refuses a
// value holding a control character other than tab before its own rule, so a
// pattern anchored with "^" and "$" always tests the whole value.

/// A parameter with a lower and an upper bound as written, each empty when not given.
class ParamBounded : public Param {
public:
    const std::string& getMin() const { return min; }
    const std::string& getMax() const { return max; }

protected:
    ParamBounded(ZuComponent* owner, const std::string& id, const std::string& min, const std::string& max)
        : Param(owner, id), min(min), max(max)
    {
    }

    std::string min;
    std::string max;
};

/// A decimal whole number; its bounds are kept but not enforced.
class ParamInteger : public ParamBounded {
public:
    ParamInteger(ZuComponent* owner, const std::string& id, const std::string& min, const std::string& max)
        : ParamBounded(owner, id, min, max)
    {
    }
    std::string getType() const override { return "integer"; }
    bool validate(const std::string& text) override;
};

/// A number read in single precision, within the bounds that are given.
class ParamFloat : public ParamBounded {
public:
    ParamFloat(ZuComponent* owner, const std::string& id, const std::string& min, const std::string& max)
        : ParamBounded(owner, id, min, max)
    {
    }
    std::string getType() const override { return "float"; }
    bool validate(const std::string& text) override;
};

/// A yes/no answer stored as "true" or "false"; sub-parameters lie in the branch "true".
class ParamBool : public SubParams {
public:
    ParamBool(ZuComponent* owner, const std::string& id);
    std::string getType() const override { return "boolean"; }
    bool validate(const std::string& text) override;
    void storeValue(const std::string& text) override;
};

/// One of a list of choices; a choice's sub-parameters lie in the branch of its value.
class ParamEnum : public SubParams {
public:
    using choices_t = std::vector<std::pair<std::string, std::string>>;

    ParamEnum(ZuComponent* owner, const std::string& id);
    std::string getType() const override { return "enum"; }
    bool validate(const std::string& text) override;
    /// Replaces the (value, label) pairs.
    void setChoices(const choices_t& list) { choices = list; }
    const choices_t& getChoices() const { return choices; }

private:
    choices_t choices;
};

/// A text within byte-length bounds that matches a pattern, each when given.
class ParamString : public Param {
public:
    ParamString(ZuComponent* owner, const std::string& id, const std::string& minLength, const std::string& maxLength,
                const std::string& regex);
    std::string getType() const override { return "string"; }
    bool validate(const std::string& text) override;

private:
    std::string minLength;
    std::string maxLength;
    std::string regex;
};

/// A password; a refusal leaves the reason in the error text.
class ParamPassword : public Param {
public:
    ParamPassword(ZuComponent* owner, const std::string& id, const std::string& minLength,
                  const std::string& maxLength, const std::string& regex, const std::string& validateWithLogin);
    std::string getType() const override { return "password"; }
    bool validate(const std::string& text) override;
    const std::string& getValidateWithLogin() const { return validateWithLogin; }

private:
    std::string minLength;
    std::string maxLength;
    std::string regex;
    std::string validateWithLogin;
};

/// A full path of plain Latin characters naming a directory (an existing
/// one when mustExist); stored without trailing "/". A refusal leaves the
/// reason in the error text.
class ParamPath : public Param {
public:
    ParamPath(ZuComponent* owner, const std::string& id, bool mustExist);
    std::string getType() const override { return "path"; }
    bool validate(const std::string& text) override;
    void storeValue(const std::string& text) override;
    bool getMustExist() const { return mustExist; }

private:
    bool mustExist;
};

class ParamUrl : public Param {
public:
    using Param::Param;
    std::string getType() const override { return "url"; }
    bool validate(const std::string& text) override;
};

class ParamEmail : public Param {
public:
    using Param::Param;
    std::string getType() const override { return "email"; }
    bool validate(const std::string& text) override;
};

class ParamDomain : public Param {
public:
    using Param::Param;
    std::string getType() const override { return "domain-name"; }
    bool validate(const std::string& text) override;
};

/// A domain name or a text holding a dotted quad.
class ParamHostname : public Param {
public:
    using Param::Param;
    std::string getType() const override { return "host-name"; }
    bool validate(const std::string& text) override;
};

#endif
