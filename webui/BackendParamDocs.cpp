// The parameters of the selected components and the values the
// administrator enters for them.

#include "webui/BackendProtocol.h"

#include "catalog/Build.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "components/ZuComponent.h"
#include "params/ParamManager.h"
#include "params/ParamTypes.h"
#include "webui/BackendErrors.h"

#include <tinyxml.h>

namespace {

/// The first child element of parent with that name and, when attribute is
/// given, that attribute value; null when there is none.
TiXmlElement* childWith(TiXmlElement& parent, const char* name, const char* attribute = nullptr,
                        const std::string& value = std::string())
{
    // Without an attribute the first element of that name wins. With one, an element that lacks
    // the attribute never matches, even when the value asked for is empty, because found is null
    // then.
    for (TiXmlElement* e = parent.FirstChildElement(name); e != nullptr; e = e->NextSiblingElement(name)) {
        const char* found = attribute != nullptr ? e->Attribute(attribute) : nullptr;
        if (attribute == nullptr || (found != nullptr && value == found)) {
            return e;
        }
    }
    return nullptr;
}

TiXmlElement* appendTo(TiXmlElement& parent, const char* name)
{
    // LinkEndChild hands the new element to the parent, which deletes it with the tree. It returns
    // the node type, hence ToElement.
    return parent.LinkEndChild(new TiXmlElement(name))->ToElement();
}

void appendText(TiXmlElement& parent, const char* name, const std::string& text)
{
    appendTo(parent, name)->LinkEndChild(new TiXmlText(text));
}

}  // namespace

/// Writes the parameters below `products`. Every open level (a group, a
/// boolean's or an enumeration branch's `settings`) keeps the element made
/// for it, so the parameters of a second group at one level land in their
/// own group.
class BackendProtocol::ParamSender : public ParamManager::Visitor {
public:
    // Both references are only borrowed, so the sender must not outlive the answer that holds
    // `products`.
    ParamSender(BackendProtocol& protocol, TiXmlElement& products) : protocol(protocol), products(products) {}

    void visit(const std::shared_ptr<Param>& param) override
    {
        // A group has no value of its own, so no `setting` is written; its element is made in
        // enterSubParams.
        if (dynamic_cast<const ParamGroup*>(param.get()) != nullptr) {
            return;
        }
        auto* setting = new TiXmlElement("setting");
        place(*param).LinkEndChild(setting);
        // enterSubParams finds the element of an enumeration or a boolean through this map and
        // raises the internal error when it is absent, so visit has to run first for each of them.
        settingOf[param.get()] = setting;
        const std::string value = param->getValueOrDefault();
        setting->SetAttribute("id", param->getId());
        setting->SetAttribute("type", param->getType());
        setting->SetAttribute("value", value);
        appendText(*setting, "name", param->getName());
        appendText(*setting, "description", param->getDescription());
        const std::string message = param->getFullErrorMessage();
        appendText(*setting, "error-message", message);
        // The value attribute written above is replaced by what was last entered, so the answer
        // carries the rejected input together with its message. One invalid parameter is enough to
        // change the status of the whole answer.
        if (!param->isValid()) {
            protocol.setStatus("bad_values");
            appendText(*setting, "error", message);
            setting->SetAttribute("value", param->getLastInput());
        }
        const auto* choices = dynamic_cast<const ParamEnum*>(param.get());
        if (choices != nullptr && !choices->getChoices().empty()) {
            // For an invalid enumeration the two attributes differ: `value` holds the last input,
            // `default` still holds the result of getValueOrDefault.
            setting->SetAttribute("default", value);
            // The choices must exist before the walk enters a branch, since enterBranch looks its
            // `choice` up by id.
            for (const auto& choice : choices->getChoices()) {
                TiXmlElement* element = appendTo(*setting, "choice");
                element->SetAttribute("id", choice.first);
                appendText(*element, "name", choice.second);
            }
        }
    }

    // Opens the levels for the parameters below param. A group or an enumeration pushes one
    // element, a boolean two, and leaveSubParams must pop the same number, or later parameters
    // land in the wrong element.
    void enterSubParams(const std::shared_ptr<Param>& param) override
    {
        if (const auto* group = dynamic_cast<const ParamGroup*>(param.get())) {
            TiXmlElement* element = appendTo(place(*param), "group");
            appendText(*element, "description", group->getDescription());
            open.push_back(element);
        } else if (dynamic_cast<const ParamEnum*>(param.get()) != nullptr) {
            // The enumeration's own `setting` goes on top so that enterBranch can search its
            // `choice` children.
            open.push_back(&setting(*param));
        } else if (dynamic_cast<const ParamBool*>(param.get()) != nullptr) {
            TiXmlElement& own = setting(*param);
            open.push_back(&own);
            open.push_back(appendTo(own, "settings"));
        }
    }

    void enterBranch(const std::shared_ptr<Param>& param, const std::string& value) override
    {
        // Only enumerations have a level for each branch; the `settings` of a boolean was already
        // opened in enterSubParams.
        if (dynamic_cast<const ParamEnum*>(param.get()) == nullptr) {
            return;
        }
        if (open.empty()) {
            throw protocolError(__LINE__);
        }
        // The top must be the enumeration's `setting` here, so one branch has to be left before
        // the next is entered. With [setting] open, entering "a" gives [setting, choice a,
        // settings], and leaveBranch pops two to return to [setting].
        TiXmlElement* choice = childWith(*open.back(), "choice", "id", value);
        if (choice == nullptr) {
            throw requestError("in iterate tag stack: can't find node <choice[id]='" + value + "'>");
        }
        open.push_back(choice);
        open.push_back(appendTo(*choice, "settings"));
    }

    void leaveBranch(const std::shared_ptr<Param>& param, const std::string&) override
    {
        if (dynamic_cast<const ParamEnum*>(param.get()) != nullptr) {
            pop(2);
        }
    }

    void leaveSubParams(const std::shared_ptr<Param>& param) override
    {
        if (dynamic_cast<const ParamGroup*>(param.get()) != nullptr ||
            dynamic_cast<const ParamEnum*>(param.get()) != nullptr) {
            pop(1);
        } else if (dynamic_cast<const ParamBool*>(param.get()) != nullptr) {
            pop(2);
        }
    }

private:
    void pop(std::size_t count)
    {
        // The check comes first because the subtraction is unsigned and would wrap to a huge size.
        // Only pointers are dropped; the elements stay in the answer.
        if (open.size() < count) {
            throw protocolError(__LINE__);
        }
        open.resize(open.size() - count);
    }

    TiXmlElement& setting(const Param& param)
    {
        auto found = settingOf.find(&param);
        if (found == settingOf.end()) {
            throw protocolError(__LINE__);
        }
        return *found->second;
    }

    /// Where the parameter's element goes: the innermost open level, else
    /// the `settings` of its one owner, or of its product when it has several.
    TiXmlElement& place(const Param& param)
    {
        if (!open.empty()) {
            return *open.back();
        }
        // Reached only at the outermost level. Nested parameters follow the element they are
        // nested in, and their owners are not looked at.
        const Param::owners_t& owners = param.getComponents();
        if (owners.empty()) {
            throw protocolError(__LINE__);
        }
        // With several owners the first one alone decides which product the parameter is listed
        // under.
        const ZuComponent& owner = *owners.front();
        const std::shared_ptr<Release>& release = owner.getBuild()->getParent();
        if (!release) {
            throw protocolError(__LINE__);
        }
        const std::string& productId = release->getProduct()->getId();
        // Elements are looked up before they are made, so the parameters of one product share a
        // single `product`, wherever they come in the walk.
        TiXmlElement* current = childWith(products, "product", "id", productId);
        if (current == nullptr) {
            current = appendTo(products, "product");
            current->SetAttribute("id", productId);
            current->SetAttribute("name", release->getProduct()->getName());
        }
        // A parameter with one owner "web" goes to product/components/component[web]/settings; one
        // with two owners goes straight to product/settings.
        if (owners.size() == 1) {
            TiXmlElement* components = childWith(*current, "components");
            if (components == nullptr) {
                components = appendTo(*current, "components");
            }
            current = childWith(*components, "component", "id", owner.name);
            if (current == nullptr) {
                current = appendTo(*components, "component");
                current->SetAttribute("id", owner.name);
                current->SetAttribute("description", owner.description);
            }
        }
        TiXmlElement* settings = childWith(*current, "settings");
        return settings != nullptr ? *settings : *appendTo(*current, "settings");
    }

    BackendProtocol& protocol;
    TiXmlElement& products;
    // The open levels, innermost last. The pointers are borrowed from the answer's tree.
    std::vector<TiXmlElement*> open;
    // Keyed by the parameter's address, so the parameters must stay alive and in place during the
    // walk.
    std::map<const Param*, TiXmlElement*> settingOf;
};

void BackendProtocol::sendComponentParams(ParamManager* manager)
{
    Log::Line(Log::debug) << "DEBUG: BackendProtocol::sendComponentParams entry";
    if (manager == nullptr) {
        throw protocolError(__LINE__);
    }
    // `products` is appended before the walk, so it is in the answer even when no parameter is
    // visited.
    ParamSender sender(*this, *appendChild(root(), "products"));
    manager->accept(sender, nullptr, true);
}

BackendProtocol::ParamValues BackendProtocol::parseComponentParams(TiXmlElement* requestRoot)
{
    TiXmlElement* products = requestRoot != nullptr ? requestRoot->FirstChildElement("products") : nullptr;
    if (products == nullptr) {
        throw protocolError(__LINE__);
    }
    ParamValues values;
    for (TiXmlElement* product = products->FirstChildElement("product"); product != nullptr;
         product = product->NextSiblingElement("product")) {
        const char* productId = product->Attribute("id");
        // Only the `settings` directly below the product is read, without going down into
        // components. A product without it fails the whole request, while an empty one is
        // accepted.
        TiXmlElement* settings = product->FirstChildElement("settings");
        if (settings == nullptr) {
            throw protocolError(__LINE__);
        }
        // Two `product` elements with the same id fill the same map, and a missing id is stored
        // under the empty key.
        auto& productValues = values[productId != nullptr ? productId : ""];
        for (TiXmlElement* setting = settings->FirstChildElement("setting"); setting != nullptr;
             setting = setting->NextSiblingElement("setting")) {
            const char* id = setting->Attribute("id");
            const char* value = setting->Attribute("value");
            // The last of several settings with the same id wins. A missing value is stored as
            // empty text, so it can't be told from a cleared field.
            productValues[id != nullptr ? id : ""] = value != nullptr ? value : "";
        }
    }
    return values;
}
