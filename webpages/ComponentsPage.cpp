/*
 * Renders the three component selection pages and turns their submitted form back into a back-end
 * request. A mode picks a row of the settings table, and that row supplies the command to send and
 * the texts and switches of the page. PageTurn::exchange runs first and may answer the request
 * itself; otherwise its answer elements are walked, and the product tree is written out as
 * JavaScript object text by functions that recurse through groups. On a post, the exchange is
 * given componentsPost, which rebuilds the selection from form fields named after product and
 * component ids. Apart from the constant tables, these functions keep no state of their own
 * between requests.
 */
#include "webpages/ComponentsPage.h"

#include "common/TextUtils.h"
#include "httpd/zuhttpd.h"
#include "messages/Messages.h"
#include "webpages/BackendPages.h"
#include "webpages/PageTemplates.h"
#include "webpages/Sessions.h"
#include "webpages/WizardTrail.h"

#include <tinyxml.h>

#include <vector>

using zuhttpd::HandlerArg;

namespace webpages {

namespace {

// What differs between the pages. intro, cancelText, cancelConfirm and caption are message keys
// resolved through Messages::getMessage; the other texts reach the template, the wizard trail or
// the request as they stand.
struct ModeSettings {
    const char* address;
    const char* command;
    const char* intro;
    const char* backButton;
    const char* headerClass;
    const char* cancelText;
    const char* cancelConfirm;
    const char* legend;
    const char* updatesLegend;  ///< null: not set
    const char* updateMode;
    const char* updateByDefault;
    const char* caption;
};

// Indexed directly by ComponentsPageMode, so the rows must stay in the order of the enum's values;
// a new mode needs its row at the matching position.
const ModeSettings modes[] = {
    {"/select_components.html", "get_components_list", "web_short_or_intro", "inline", "install_upgrade_product",
     "web_cancel_installation", "web_iup_cancel_confirm", "yes", "yes", "false", "true", "web_components_intro"},
    {"/update_components.html", "get_components_for_update", "web_update_components_intro", "none",
     "update_components", "web_cancel_updating", "web_uc_cancel_confirm", "no", nullptr, "true", "true",
     "web_components_update"},
    {"/add_components.html", "get_components_for_update", "web_add_components_intro", "none", "add_remove_components",
     "web_cancel_modifying", "web_ac_cancel_confirm", "yes", nullptr, "false", "false", "web_components_add"},
};

// Written without quotes into the script data, so the page's script gets a boolean there and not a
// string, which would be truthy even for "false".
const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// Declared ahead because itemText and appendItems call each other: a group's text contains the
// texts of its children, to any depth.
void appendItems(const TiXmlElement* parent, std::vector<std::string>& out);

/// Item texts joined by "," and a line break, the last one followed by a line break.
std::string joinItems(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items) {
        // The separator depends on the text so far, so items must not be empty; appendItems drops
        // empty ones. For example "a" and "b" give "a,\nb\n", and no items give empty text.
        text += (text.empty() ? "" : ",\n") + item;
    }
    return text.empty() ? text : text + "\n";
}

// The script object of one tree node. A component is a leaf; a group or radio group first renders
// its children and embeds them. Any other element gives empty text, which tells appendItems to
// leave it out together with everything below it.
std::string itemText(const TiXmlElement* item)
{
    const std::string& kind = item->ValueStr();
    if (kind == "component") {
        // No quotes are written around the htmlEscapeJs results here, unlike the literal type
        // names, so attribute values must keep going through that function.
        return "    { type: 'component', id: " + htmlEscapeJs(attrOrEmpty(item, "id")) +
               ", name: " + htmlEscapeJs(attrOrEmpty(item, "description")) +
               ", action: " + htmlEscapeJs(attrOrEmpty(item, "action")) +
               ", installed: " + boolText(attrIsTrue(item, "installed")) +
               ", required: " + boolText(attrIsTrue(item, "required")) +
               ", uninstallSupport: " + boolText(attrIsTrue(item, "uninstall_support")) +
               ", markedForInstall: " + boolText(attrIsTrue(item, "markedForInstall")) +
               ", markedForRemove: " + boolText(attrIsTrue(item, "markedForRemove")) + "}";
    }
    std::vector<std::string> items;
    appendItems(item, items);
    const std::string members = joinItems(items);
    if (kind == "group") {
        return "  { type: 'group', id: " + htmlEscapeJs(attrOrEmpty(item, "name")) +
               ", name: " + htmlEscapeJs(attrOrEmpty(item, "description")) + ", components: [\n" + members +
               "  ]\n  }";
    }
    if (kind == "alternative_components") {
        return "   { type: 'radiogroup', id: " + htmlEscapeJs(attrOrEmpty(item, "name")) +
               ", name: " + htmlEscapeJs(attrOrEmpty(item, "description")) +
               ", selected: " + boolText(attrIsTrue(item, "selected")) + ", components: [\n" + members +
               "  ]\n   }";
    }
    return std::string();
}

/// The items of parent's children; unknown elements are left out.
void appendItems(const TiXmlElement* parent, std::vector<std::string>& out)
{
    for (const TiXmlElement* item = parent->FirstChildElement(); item != nullptr; item = item->NextSiblingElement()) {
        std::string text = itemText(item);
        if (!text.empty()) {
            out.push_back(std::move(text));
        }
    }
}

// One "id: {...}" member, valid only inside an object literal, whose braces componentsPage adds.
// Several `components` elements of a product are merged into one list, in document order.
std::string productEntry(const TiXmlElement* product)
{
    std::vector<std::string> items;
    for (const TiXmlElement* components = product->FirstChildElement("components"); components != nullptr;
         components = components->NextSiblingElement("components")) {
        appendItems(components, items);
    }
    return htmlEscapeJs(attrOrEmpty(product, "id")) + ": {\n name: " + htmlEscapeJs(attrOrEmpty(product, "name")) +
           ",\n uninstall: " + boolText(attrIsTrue(product, "uninstall_support")) + ",\n components: [\n" + joinItems(items) +
           " ]\n}\n";
}

/// The descriptions of the dependency notice, by kind.
void dependencyLists(const TiXmlElement* info, PageVariables& variables)
{
    static const std::pair<const char*, const char*> kinds[] = {
        {"install", "dependencies_also_add_list"},
        {"remove", "dependencies_also_remove_list"},
        {"denied-remove", "dependencies_denied_remove_list"},
        {"conflict", "dependencies_conflict_list"},
    };
    // One pass per kind over the same components, so each list keeps document order: two "install"
    // components described as A and B give "A, B". A kind without entries leaves its variable
    // unset.
    for (const auto& kind : kinds) {
        std::string list;
        for (const TiXmlElement* component = info->FirstChildElement("component"); component != nullptr;
             component = component->NextSiblingElement("component")) {
            const std::string description = attrOrEmpty(component, "description");
            // A component without a description has nothing to show, and a type outside the table
            // matches no pass, so neither raises the warning by itself.
            if (description.empty() || attrOrEmpty(component, "type") != kind.first) {
                continue;
            }
            list += (list.empty() ? "" : ", ") + htmlEscape(description);
        }
        if (!list.empty()) {
            variables[kind.second] = list;
            variables["show_dependencies_warning"] = "yes";
        }
    }
}

}  // namespace

void appendProductEntries(const TiXmlElement* products, std::string& entries)
{
    for (const TiXmlElement* product = products->FirstChildElement("product"); product != nullptr;
         product = product->NextSiblingElement("product")) {
        // Tests the caller's text rather than a local flag, so a second `products` element
        // continues the same member list with a comma.
        if (!entries.empty()) {
            entries += ",\n";
        }
        entries += productEntry(product);
    }
}

void componentsPost(HandlerArg* arg, std::string& answer)
{
    TiXmlElement request("request");
    // LinkEndChild hands each new element to its parent, so the whole tree is freed with the root
    // on the stack; nothing here may be deleted separately.
    TiXmlElement* command = new TiXmlElement("command");
    command->SetAttribute("value", "component_selection");
    request.LinkEndChild(command);
    // The mark field decides whether the element is sent at all, the other field only its value:
    // with the mark present and force_old_patch absent, confirm is "false"; without the mark the
    // back end gets no reinstall_old_patch.
    if (!formVar(arg, "force_old_patch_mark", 1024).empty()) {
        TiXmlElement* patch = new TiXmlElement("reinstall_old_patch");
        patch->SetAttribute("confirm", formVar(arg, "force_old_patch", 1024) == "true" ? "true" : "false");
        request.LinkEndChild(patch);
    }
    TiXmlElement* products = new TiXmlElement("products");
    // Field names are built from ids. With product_list "p", p_components "x y" and p_x "install"
    // but no p_y, the request holds product p with the single component x in state "install".
    for (const std::string& productId : parseSpaceSeparatedValues(formVar(arg, "product_list", 1024))) {
        TiXmlElement* product = new TiXmlElement("product");
        product->SetAttribute("id", productId);
        TiXmlElement* components = new TiXmlElement("components");
        product->LinkEndChild(components);
        for (const std::string& componentId :
             parseSpaceSeparatedValues(formVar(arg, productId + "_components", 2046))) {
            const std::string state = formVar(arg, productId + "_" + componentId, 64);
            // A component without a posted state is left out, yet its product is still sent,
            // possibly with an empty `components` element.
            if (state.empty()) {
                continue;
            }
            TiXmlElement* component = new TiXmlElement("component");
            component->SetAttribute("id", componentId);
            component->SetAttribute("state", state);
            components->LinkEndChild(component);
        }
        products->LinkEndChild(product);
    }
    request.LinkEndChild(products);
    answer = sendFormRequest(arg, &request);
}

void componentsPage(HandlerArg* arg, ComponentsPageMode mode)
{
    const ModeSettings& settings = modes[mode];
    PageTurn turn;
    // False means a response has already been sent, so nothing more may be written to this
    // request.
    if (!turn.exchange(arg, commandRequest(settings.command), componentsPost)) {
        return;
    }
    PageVariables& variables = turn.variables;
    // Points into turn.document, so turn must outlive its use. It is the first of a row of
    // siblings, and null after a failed exchange, in which case the loops below simply do nothing.
    const TiXmlElement* answer = turn.answer;
    setFrameVariables(variables);
    if (turn.status == "warning") {
        for (const TiXmlElement* element = answer; element != nullptr; element = element->NextSiblingElement()) {
            if (element->ValueStr() == "dependencies_info") {
                dependencyLists(element, variables);
                break;
            }
        }
    }
    variables["select_components_intro"] = Messages::getMessage(settings.intro);
    variables["back_button_visibility"] = settings.backButton;
    variables["header_class"] = settings.headerClass;
    variables["web_cancel_something"] = Messages::getMessage(settings.cancelText);
    variables["cancel_confirm"] = Messages::getMessage(settings.cancelConfirm);
    variables["show_legend"] = settings.legend;
    if (settings.updatesLegend != nullptr) {
        variables["show_legend_updates"] = settings.updatesLegend;
    }
    variables["var_updateComponentsMode"] = settings.updateMode;
    variables["var_updateComponentsByDefault"] = settings.updateByDefault;
    std::string entries;
    bool patchConfirm = false;
    bool patchSeen = false;
    for (const TiXmlElement* element = answer; element != nullptr; element = element->NextSiblingElement()) {
        if (element->ValueStr() == "products") {
            appendProductEntries(element, entries);
        } else if (element->ValueStr() == "reinstall_old_patch" && !patchSeen) {
            patchSeen = true;
            patchConfirm = toBool(attrOrEmpty(element, "needs_confirm"));
        }
    }
    // Without products this is "{\n}", still a complete empty object for the page's script.
    variables["var_products_config"] = "{\n" + entries + "}";
    if (turn.received) {
        variables["web_components_caption"] = Messages::getMessage(settings.caption);
    } else {
        // After a failed exchange there is no tree to choose from, so submitting is turned off; on
        // success the variable stays unset.
        variables["allow_submit"] = "disabled";
    }
    noteWizardPage(settings.address);
    if (isPost(arg) && !turn.received) {
        // A choice that failed (its package plan, say) is still the back
        // end's choice: Back shows it again on this page, to be changed.
        variables["back_address"] = settings.address;
        // Overrides the value set from the table above, which is "none" for the update and add
        // pages, so this must come after it.
        variables["back_button_visibility"] = "inline";
    } else {
        variables["back_address"] = previousWizardPage(settings.address, mode == componentsToInstall ? "/iup.html" : "/summary.html");
    }
    variables["show_unsafe_patch_confirm"] = patchConfirm ? "yes" : "no";
    variables["csrf_token"] = csrfToken();
    errorMessageBlock(variables, turn.messages, turn.errorText);
    sendPage(arg, componentsTemplate, componentsTemplateSize, variables);
}

// Entry points that take only the request and fix the mode, each serving one address of the table.
void selectComponentsPage(HandlerArg* arg)
{
    componentsPage(arg, componentsToInstall);
}

void updateComponentsPage(HandlerArg* arg)
{
    componentsPage(arg, componentsToUpdate);
}

void addComponentsPage(HandlerArg* arg)
{
    componentsPage(arg, componentsToAddOrRemove);
}

}  // namespace webpages
