// The grammar of a component's parameter declarations: settings, group,
// setting and choice elements, and the class each setting type makes.

#include "params/ParamManager.h"

#include "common/Log.h"
#include "common/Regexp.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/tinybind.h"
#include "messages/Messages.h"
#include "params/ParamTypes.h"

#include <tinyxml.h>

namespace {

/// The failure of a faulty declaration.
error declarationError()
{
    // The error comes back unthrown, so each caller can append its own text with << before
    // throwing it.
    return error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded);
}

// Filters the children below a parameter, where tags such as name, description or choice stand
// beside the nested declarations. The top level does not use it: there create throws on a foreign
// tag.
bool isDeclaration(const TiXmlElement& element)
{
    return element.ValueStr() == "group" || element.ValueStr() == "setting";
}

/// "true"/"yes" or "false"/"no", exactly as written.
bool readBoolAttribute(TiXmlElement* element, const std::string& name)
{
    const std::string text = tinybind::requiredAttribute(element, name);
    if (text == "true" || text == "yes") {
        return true;
    }
    if (text == "false" || text == "no") {
        return false;
    }
    throw tinybind::err(1, "There is incorrect boolean attribute '" + name + "' in element " + element->ValueStr() +
                               tinybind::position(element) + ". Must be 'true' or 'false'.");
}

// Reads only the id and the localized name of each choice, in document order. Declarations nested
// in a choice are left for create, which walks the same elements again once the parameter exists.
ParamEnum::choices_t readChoices(TiXmlElement* element)
{
    ParamEnum::choices_t choices;
    for (auto choice = tinybind::findChild(element, "choice"); choice; choice.next()) {
        choices.emplace_back(tinybind::attribute(*choice, "id"),
                             ParamManager::get_localized_text_from_subnode(choice.current.get(), "name"));
    }
    return choices;
}

// Picks the class by exact comparison of type. Limits and patterns are handed on as the texts of
// their attributes, with no number parsed here; createSetting adds the texts, behaviour and
// default afterwards.
std::shared_ptr<Param> makeTyped(ZuComponent* component, TiXmlElement* element, const std::string& id,
                                 const std::string& type)
{
    auto attribute = [element](const char* name) { return tinybind::attribute(element, name); };
    if (type == "integer") {
        return std::make_shared<ParamInteger>(component, id, attribute("min"), attribute("max"));
    }
    if (type == "boolean") {
        return std::make_shared<ParamBool>(component, id);
    }
    if (type == "string") {
        return std::make_shared<ParamString>(component, id, attribute("min-length"), attribute("max-length"),
                                             attribute("regex"));
    }
    if (type == "password") {
        return std::make_shared<ParamPassword>(component, id, attribute("min-length"), attribute("max-length"),
                                               attribute("regex"), attribute("validate-with-login"));
    }
    if (type == "float") {
        return std::make_shared<ParamFloat>(component, id, attribute("min"), attribute("max"));
    }
    if (type == "email") {
        return std::make_shared<ParamEmail>(component, id);
    }
    if (type == "domain-name") {
        return std::make_shared<ParamDomain>(component, id);
    }
    if (type == "host-name") {
        return std::make_shared<ParamHostname>(component, id);
    }
    if (type == "static-text") {
        return std::make_shared<ParamStatic>(component, id);
    }
    if (type == "hidden") {
        return std::make_shared<ParamHidden>(component, id);
    }
    if (type == "enum") {
        auto param = std::make_shared<ParamEnum>(component, id);
        param->setChoices(readChoices(element));
        return param;
    }
    if (type == "path") {
        return std::make_shared<ParamPath>(component, id, readBoolAttribute(element, "exists"));
    }
    if (type == "url") {
        return std::make_shared<ParamUrl>(component, id);
    }
    throw declarationError() << "Unsupported 'setting type' in config: " << type;
}

}  // namespace

void ParamManager::loadComponentParams(ZuComponent* component, TiXmlElement* settings)
{
    for (auto child = tinybind::findChild(settings, ""); child; child.next()) {
        create(component, child.current.get(), std::shared_ptr<Param>(), "");
    }
}

// Works depth first: a parameter is attached before its children are read, so a throw from a
// nested declaration leaves the parent in place with the children read so far.
void ParamManager::create(ZuComponent* component, TiXmlElement* element, const std::shared_ptr<Param>& parent,
                          const std::string& branchValue)
{
    if (element == nullptr) {
        throw tinybind::err(0, "no element pointer");
    }
    std::shared_ptr<Param> param;
    if (element->ValueStr() == "group") {
        param = std::make_shared<ParamGroup>(component, get_localized_text_from_subnode(element, "description"));
    } else if (element->ValueStr() == "setting") {
        param = createSetting(component, element);
    } else {
        throw declarationError() << "Unsupported tag <" << element->ValueStr() << "> in config.";
    }

    if (parent) {
        // The recursion below passes only SubParams as parent, as other kinds return before
        // descending. The check covers callers from outside, since create is public.
        auto* branches = dynamic_cast<SubParams*>(parent.get());
        if (branches == nullptr) {
            throw MORVANE_INTERNAL_ERROR();
        }
        branches->addToBranch(branchValue, param);
    } else {
        Log::Line(Log::debug) << "ParamManager::create: push back " + param->getId();
        params.push_back(param);
    }

    // Declarations nested in a parameter without branches are ignored, not refused.
    if (dynamic_cast<SubParams*>(param.get()) == nullptr) {
        return;
    }
    const std::string type = tinybind::attribute(element, "type");
    auto descend = [&](TiXmlElement* holder, const std::string& branch) {
        for (auto child = tinybind::findChild(holder, ""); child; child.next()) {
            if (isDeclaration(**child)) {
                create(component, child.current.get(), param, branch);
            }
        }
    };
    if (type == "enum") {
        // The choice id becomes the branch value: a setting port inside the choice with id "tcp"
        // is stored under "tcp", and isValueSet asks for it only when the parameter's value is
        // "tcp".
        for (auto choice = tinybind::findChild(element, "choice"); choice; choice.next()) {
            descend(choice.current.get(), tinybind::attribute(*choice, "id"));
        }
    } else if (type == "boolean") {
        // Only "true" gets a branch here, so with another value there are no sub-parameters to ask
        // for.
        descend(element, "true");
    } else {
        // A group has to land here: countsAsSet takes "" as the branch of a group without a value
        // and finds the children there.
        descend(element, "");
    }
}

// Nothing is attached here, so a throw at any step discards the half-built parameter and leaves
// the manager's list as it was.
std::shared_ptr<Param> ParamManager::createSetting(ZuComponent* component, TiXmlElement* element)
{
    if (element == nullptr || element->ValueStr() != "setting") {
        throw MORVANE_INTERNAL_ERROR();
    }
    const std::string id = tinybind::attribute(element, "id");
    const std::string type = tinybind::attribute(element, "type");
    // The helper's patterns anchor at line ends, so a line feed would let an
    // id with a valid first line through.
    if (id.find('\n') != std::string::npos || !Regexp("^[a-zA-Z0-9_-]+$").match(id)) {
        // The pattern needs at least one character, so an empty id is refused; "db_port-1" passes
        // and "db.port" does not. Brackets cannot occur either, which keeps "[id]" references
        // unambiguous.
        throw declarationError() << "ERROR: invalid '<setting id=' in config: '" << id << "'";
    }
    const std::string name = get_localized_text_from_subnode(element, "name");
    const std::string description = get_localized_text_from_subnode(element, "description");
    const std::string errorMessage = get_localized_text_from_subnode(element, "error-message");

    std::shared_ptr<Param> param = makeTyped(component, element, id, type);
    param->setTexts(name, description, errorMessage);

    const std::string behaviour = tinybind::attribute(element, "behaviour");
    if (behaviour == "secure") {
        param->setBehaviour(Param::secure);
    } else if (behaviour == "detectable") {
        param->setBehaviour(Param::detectable);
        // How the value is detected is read only to check the declaration;
        // the installer does not detect values itself.
        tinybind::child(element, "read-setting-value");
        tinybind::attribute(element, "lock");
    } else if (!behaviour.empty() && behaviour != "regular") {
        throw declarationError() << "Unsupported attribute 'behaviour' value " << behaviour;
    }

    // Asking TinyXML for a null pointer tells an absent attribute from an empty one:
    // default-value="" still reaches setDefault, with the empty text.
    if (element->Attribute("default-value") != nullptr) {
        param->setDefault(tinybind::attribute(element, "default-value"));
    }
    return param;
}

std::string ParamManager::get_localized_text_from_subnode(TiXmlElement* element, const std::string& tag)
{
    // Locale "de_DE.UTF-8" is cut to "de_DE", and the comparison below is for equality, so a child
    // with lang "de" does not match it.
    const std::string lang = upToFirstDot(Messages::getLocale());
    Log::Line(Log::debug) << "DEBUG: ParamManager::get_localized_text_from_subnode. Find for lang=" + lang;
    std::string result;
    for (auto child = tinybind::findChild(element, tag); child; child.next()) {
        // Keeps the first non-empty text as the fallback. It also fills in after a match whose
        // text was empty: a later child of any language then supplies the result.
        if (result.empty()) {
            result = tinybind::text(*child, false);
        }
        if (tinybind::attribute(*child, "lang") == lang) {
            result = tinybind::text(*child, false);
        }
    }
    return result;
}
