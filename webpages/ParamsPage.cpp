/*
 * Turns the back end's XML description of component settings into an HTML form with its own
 * script, and turns the posted form back into a set_component_params request. For the page, the
 * products element is walked recursively; a setting adds markup, an entry in a hidden list and,
 * where it controls others, a script function, each to its own page variable. The post relies on
 * those hidden lists: product_list names the products, the field made of a product id and
 * "_parameters" names its settings, and product id, "_" and setting id name the value. Both
 * directions must therefore build these names alike. Values that arrive empty are looked up in a
 * fresh back end answer before the request goes out.
 */
#include "webpages/ParamsPage.h"

#include "common/TextUtils.h"
#include "httpd/zuhttpd.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "webpages/BackendPages.h"
#include "webpages/HttpAnswers.h"
#include "webpages/PageTemplates.h"
#include "webpages/Sessions.h"
#include "webpages/WizardTrail.h"

#include <tinyxml.h>

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

using zuhttpd::HandlerArg;

namespace webpages {

namespace {

/// What the page shows of one `setting`: id, label, value and error text.
struct SettingItems {
    std::string id;
    std::string label;
    std::string value;
    std::string error;
    // Set by the presence of an error element, even one with empty text, so it cannot be told from
    // error alone.
    bool hasError = false;
};

// Takes the first name child and the first error child and ignores later ones of the same kind.
// Elements such as settings or choice are skipped here; the render methods read them from the
// setting itself.
SettingItems readSettingItems(const TiXmlElement* setting)
{
    SettingItems items;
    items.id = attrOrEmpty(setting, "id");
    items.value = attrOrEmpty(setting, "value");
    bool labelled = false;
    for (const TiXmlElement* child = setting->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (child->ValueStr() == "name" && !labelled) {
            items.label = firstText(child);
            labelled = true;
        } else if (child->ValueStr() == "error" && !items.hasError) {
            items.error = firstText(child);
            items.hasError = true;
        }
    }
    // Covers both a missing name element and one with empty text, so that a row is not left
    // without a label.
    if (items.label.empty()) {
        items.label = items.id;
    }
    return items;
}

/// Why a refused value was refused, for under its field. The back end's
/// text names a reason only where the parameter's definition gives a
/// message or its kind checks for one; otherwise the field's kind tells
/// what it takes, or, at the least, which value could not be set.
std::string refusalReason(const std::string& type, const SettingItems& items)
{
    // Without a message of its own the text starts with the reason's separator.
    std::string reason = trim(items.error);
    // For example "- too long" becomes "too long". Comparing from position 0 is fine for an empty
    // or one-character text too, because compare shortens the range to what is there.
    if (reason.compare(0, 2, "- ") == 0) {
        reason = trim(reason.substr(2));
    }
    if (!reason.empty()) {
        return reason;
    }
    // Kinds without an entry, such as string, path or enum, fall through to the general message at
    // the end.
    static const std::pair<const char*, const char*> formats[] = {
        {"integer", "err_non_digit"},     {"float", "err_not_float_number"}, {"email", "err_not_email"},
        {"domain-name", "err_not_domain"}, {"host-name", "err_not_hostname"},  {"url", "err_not_url"},
    };
    for (const auto& format : formats) {
        if (type == format.first) {
            return Messages::getMessage(format.second);
        }
    }
    // A refused secret is not shown again, not even in the reason.
    if (type == "password") {
        return Messages::getMessage("param_password_validation_failed");
    }
    // This message quotes the value, so the password case has to return before it. The text is
    // still unescaped here; row escapes it when it writes the error line.
    return formatMessage("err_param_invalid", {items.label, items.value});
}

// These kinds share one plain text input, so the browser does not check a number or an address; a
// wrong entry is sent and comes back as an error element. A new kind must be added here or get a
// branch in renderSetting, otherwise it is listed for the post but no field is drawn.
bool isTextType(const std::string& type)
{
    static const char* const textTypes[] = {"integer", "string",    "float", "email",
                                            "domain-name", "host-name", "path",  "url"};
    for (const char* name : textTypes) {
        if (type == name) {
            return true;
        }
    }
    return false;
}

/// Builds the page's form body, its field lists and its script from an answer.
class ParamsView {
public:
    // Keeps only a reference, so the variables must outlive the view. The methods append to what
    // the variables already hold and do not clear them.
    explicit ParamsView(PageVariables& variables) : variables(variables) {}

    /// False when a product has no name: the answer cannot be shown.
    bool renderProducts(const TiXmlElement* products);

private:
    void renderProduct(const TiXmlElement* product);
    void renderComponent(const TiXmlElement* component, const std::string& productId);
    void renderSettings(const TiXmlElement* settings, const std::string& productId);
    void renderSetting(const TiXmlElement* setting, const std::string& productId);
    void row(const SettingItems& items, const std::string& control);
    void renderBoolean(const TiXmlElement* setting, const SettingItems& items, const std::string& productId);
    void renderEnum(const TiXmlElement* setting, const SettingItems& items, const std::string& productId);
    void appendDisableStatements(const TiXmlElement* settings, std::string& code, const std::string& productId);

    // The visible form body, which grows in document order. The hidden lists and the script parts
    // are separate variables, so one visit to a setting can add to several places of the page
    // without disturbing the order here.
    std::string& out() { return variables["components_settings"]; }

    PageVariables& variables;
};

bool ParamsView::renderProducts(const TiXmlElement* products)
{
    for (const TiXmlElement* product = products->FirstChildElement("product"); product != nullptr;
         product = product->NextSiblingElement("product")) {
        // Only an absent attribute counts; an empty name passes. Products before this one are
        // already in the variables when false is returned, so the caller must drop the page, as
        // componentParamsPage does by sending an error page instead.
        if (product->Attribute("name") == nullptr) {
            return false;
        }
        renderProduct(product);
    }
    return true;
}

// Opens a hidden input, lets the settings below add their ids to its value, and closes it after
// the last component. A product "web" with the settings port and mode gives a field web_parameters
// with the value "port mode ". Nothing but ids may be added to parameter_lists in between, or the
// attribute is broken.
void ParamsView::renderProduct(const TiXmlElement* product)
{
    const char* id = product->Attribute("id");
    const char* name = product->Attribute("name");
    // Leaves before any output, so a product without an id appears neither on the page nor in
    // product_list, and the post does not mention it.
    if (id == nullptr || name == nullptr) {
        return;
    }
    out() += "      <h3>" + htmlEscape(name) + "</h3>\n";
    variables["product_list"] += htmlEscape(id) + " ";
    variables["parameter_lists"] +=
        "        <input type=\"hidden\" name=\"" + htmlEscape(std::string(id) + "_parameters") + "\" value=\"";
    if (const TiXmlElement* settings = product->FirstChildElement("settings")) {
        out() += "      <fieldset class=\"no-legend\">\n";
        renderSettings(settings, id);
        out() += "      </fieldset>\n";
    }
    if (const TiXmlElement* components = product->FirstChildElement("components")) {
        for (const TiXmlElement* component = components->FirstChildElement("component"); component != nullptr;
             component = component->NextSiblingElement("component")) {
            renderComponent(component, id);
        }
    }
    variables["parameter_lists"] += "\" />\n";
}

// The component's id serves only as a legend when there is no description. Field names carry the
// product id and the setting id, so setting ids have to differ across all components of one
// product.
void ParamsView::renderComponent(const TiXmlElement* component, const std::string& productId)
{
    const char* id = component->Attribute("id");
    if (id == nullptr) {
        return;
    }
    std::string legend = attrOrEmpty(component, "description");
    if (legend.empty()) {
        legend = id;
    }
    const TiXmlElement* settings = component->FirstChildElement("settings");
    // Checked before the fieldset is opened, so a component without settings leaves no empty
    // frame.
    if (settings == nullptr) {
        return;
    }
    out() += "      <fieldset>\n        <legend>" + htmlEscape(legend) + "</legend>\n";
    renderSettings(settings, productId);
    out() += "      </fieldset>\n";
}

// Groups are flattened: their settings appear in place, without a frame or heading. Together with
// renderSetting, renderBoolean and renderEnum this forms a recursion, so dependents may themselves
// have dependents to any depth. Other elements are passed over.
void ParamsView::renderSettings(const TiXmlElement* settings, const std::string& productId)
{
    for (const TiXmlElement* child = settings->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (child->ValueStr() == "setting") {
            renderSetting(child, productId);
        } else if (child->ValueStr() == "group") {
            renderSettings(child, productId);
        }
    }
}

// Writes control as it stands, since it is finished markup; the caller must have escaped every
// value inside it. Label and error text are plain text and are escaped here.
void ParamsView::row(const SettingItems& items, const std::string& control)
{
    out() += std::string("        <div class=\"") + (items.hasError ? "label form-error" : "label") +
             "\">\n          <span class=\"field-name\">" + htmlEscape(items.label) +
             "</span>\n          <span class=\"field-value\">" + control + "</span>\n        </div>\n";
    if (items.hasError) {
        out() += "        <div class=\"form-error-description\">" + htmlEscape(items.error) + "</div>\n";
    }
}

// Replaces the raw error text by a readable reason, lists the id for the post, then draws the
// control for the kind. A setting without a type or an id is left out of both the page and the
// list.
void ParamsView::renderSetting(const TiXmlElement* setting, const std::string& productId)
{
    const char* typeText = setting->Attribute("type");
    if (typeText == nullptr || setting->Attribute("id") == nullptr) {
        return;
    }
    const std::string type = typeText;
    SettingItems items = readSettingItems(setting);
    if (items.hasError) {
        items.error = refusalReason(type, items);
    }
    if (type != "static-text") {
        // Listed, hence posted (empty when the page has no field for it).
        variables["parameter_lists"] += htmlEscape(items.id) + " ";
    }
    // Already escaped for use in attributes. The boolean and enum branches get the raw ids
    // instead, because they need the same name in script text as well, which is escaped
    // differently.
    const std::string field = htmlEscape(productId + "_" + items.id);
    if (isTextType(type)) {
        row(items, "<input class=\"input-text\" type=\"text\" name=\"" + field + "\" id=\"" + field + "\" value=\"" +
                       htmlEscape(items.value) + "\" />");
    } else if (type == "password") {
        // The stored secret stays on the server: an untouched field is posted
        // empty and the post sends the stored value in its place.
        row(items, "<input class=\"input-text\" type=\"password\" name=\"" + field + "\" id=\"" + field +
                       "\" value=\"\" autocomplete=\"new-password\" />");
    } else if (type == "hidden") {
        out() += "        <input type=\"hidden\" name=\"" + field + "\" value=\"" + htmlEscape(items.value) + "\" />\n";
    } else if (type == "static-text") {
        // A copy with the flag cleared, so that row writes neither the error mark nor the error
        // line for a value the user cannot edit.
        SettingItems shown = items;
        shown.hasError = false;
        row(shown, "<span class=\"param\">" + htmlEscape(items.value) + "</span>");
    } else if (type == "boolean") {
        renderBoolean(setting, items, productId);
    } else if (type == "enum") {
        renderEnum(setting, items, productId);
    }
}

// Draws the box and, when the setting has dependents, a script function that switches them, a
// first call of that function, and the dependents' own rows. For product "web" and setting
// "use-ssl" the field is web_use-ssl and the function handleClick_web_use_2dssl, because a hyphen
// cannot stand in a function name.
void ParamsView::renderBoolean(const TiXmlElement* setting, const SettingItems& items, const std::string& productId)
{
    const std::string field = productId + "_" + items.id;
    const std::string function = "handleClick_" + scriptNameOf(field);
    const TiXmlElement* dependents = setting->FirstChildElement("settings");
    std::string control = "<input class=\"chbox\" type=\"checkbox\" name=\"" + htmlEscape(field) + "\" id=\"" +
                          htmlEscape(field) + "\" value=\"true\"";
    // Only the exact text "true" ticks the box; an empty value or "1" leaves it clear.
    if (items.value == "true") {
        control += " checked=\"\"";
    }
    if (dependents != nullptr) {
        control += " onclick=\"" + function + "(this)\"";
    }
    row(items, control + " />");
    if (dependents == nullptr) {
        return;
    }
    // dstatus is the disabled state to give the dependents, hence the reverse of the tick: ticked
    // gives false. The closing brace is added only after appendDisableStatements has filled in the
    // body.
    std::string code = "function " + function + "(ctl)\n{\n\tif(ctl.checked) { dstatus = false; } else { dstatus = true }\n\n";
    appendDisableStatements(dependents, code, productId);
    variables["checking_code"] += code + "}\n";
    // checking_code holds the definitions and this variable the calls that bring the dependents in
    // line with the value the form starts with. The element is passed explicitly because no click
    // supplies it here.
    variables["initial_recheck_code"] +=
        "\t" + function + "(document.getElementById('" + jsStringEscape(field) + "'));\n";
    // The rows are drawn even when the box is clear. Browsers do not post disabled fields, but
    // their ids stay in the parameter list, so componentParamsPost meets them as empty values.
    renderSettings(dependents, productId);
}

// Adds one statement for each setting with an id. It goes down through groups, as renderSettings
// does, but not into the settings below a dependent, which belong to that dependent's own
// function.
void ParamsView::appendDisableStatements(const TiXmlElement* settings, std::string& code, const std::string& productId)
{
    for (const TiXmlElement* child = settings->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (child->ValueStr() == "group") {
            appendDisableStatements(child, code, productId);
        } else if (child->ValueStr() == "setting" && child->Attribute("id") != nullptr) {
            // Hidden and read-only settings have no element with that id.
            code += "\tsetDisabled('" + jsStringEscape(productId + "_" + child->Attribute("id")) + "', dstatus);\n";
        }
    }
}

// Draws the list of choices, then a block for each choice that has settings, with a script
// function that shows the block of the chosen value. The block ids are written once in the script
// and once in the markup and must match: field name, "_" and choice id.
void ParamsView::renderEnum(const TiXmlElement* setting, const SettingItems& items, const std::string& productId)
{
    const std::string field = productId + "_" + items.id;
    const std::string function = "handleClick_" + scriptNameOf(field);
    // Only choices with settings are kept, in document order. The element pointers belong to the
    // answer's document, which must live until the blocks are written below.
    std::vector<std::pair<std::string, const TiXmlElement*>> branches;
    std::string options;
    for (const TiXmlElement* choice = setting->FirstChildElement("choice"); choice != nullptr;
         choice = choice->NextSiblingElement("choice")) {
        const char* id = choice->Attribute("id");
        // Nothing has been written to the body or script yet, so one choice without an id leaves
        // the whole list undrawn rather than half finished.
        if (id == nullptr) {
            return;
        }
        // Compares text, since value is a std::string. If no choice matches, no option is marked
        // and the browser starts with the first one.
        options += "              <option value=\"" + htmlEscape(id) + "\"" +
                   (items.value == id ? " selected=\"true\"" : "") + ">" +
                   htmlEscape(firstText(choice->FirstChildElement("name"))) + "</option>\n";
        if (const TiXmlElement* settings = choice->FirstChildElement("settings")) {
            branches.emplace_back(id, settings);
        }
    }
    row(items, "\n            <select name=\"" + htmlEscape(field) + "\" id=\"" + htmlEscape(field) + "\" onclick=\"" +
                   function + "()\" onchange=\"" + function + "()\">\n" + options +
                   "            </select>\n          ");
    // Called and defined even when no choice has settings; the function body is then empty, and
    // the handlers named in the select still find it.
    variables["initial_recheck_code"] += "\t" + function + "();\n";
    std::string code = "function " + function + "()\n{\n";
    if (!branches.empty()) {
        code += "\tvar ctlval = document.getElementById('" + jsStringEscape(field) + "').value;\n";
        // All blocks are hidden before one is shown, so the previous choice need not be
        // remembered. With blocks for fast and slow in web_mode, choosing slow hides web_mode_fast
        // and web_mode_slow and then shows web_mode_slow.
        for (const auto& branch : branches) {
            code += "\tdocument.getElementById('" + jsStringEscape(field + "_" + branch.first) +
                    "').style.display='none';\n";
        }
        // A value without a block of its own only hides the others.
        code += "\tvar chosen = document.getElementById('" + jsStringEscape(field + "_") +
                "' + ctlval);\n\tif (chosen !== null) { chosen.style.display='block'; }\n";
    }
    variables["checking_code"] += code + "}\n";
    // Blocks start hidden, and the first call of the function reveals the chosen one. Hidden this
    // way, fields are still posted, so settings of choices that were not chosen reach the back end
    // too.
    for (const auto& branch : branches) {
        out() += "        <div style=\"display: none\" id=\"" + htmlEscape(field + "_" + branch.first) + "\">\n";
        renderSettings(branch.second, productId);
        out() += "        </div>\n";
    }
}

/// What a field that comes back empty stands for, by product id and setting
/// id: a password the stored value (the page never shows it), a boolean
/// "false" (an unticked box is not posted at all).
typedef std::map<std::pair<std::string, std::string>, std::string> EmptyFieldValues;

// Goes into every child element whatever its name, and so finds settings below components, groups,
// choices and other settings alike. If an id occurs twice in a product, emplace keeps the first
// value.
void collectEmptyFieldValues(const TiXmlElement* element, const std::string& productId, EmptyFieldValues& values)
{
    for (const TiXmlElement* child = element->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (child->ValueStr() == "setting" && child->Attribute("id") != nullptr) {
            const std::string type = attrOrEmpty(child, "type");
            const auto key = std::make_pair(productId, attrOrEmpty(child, "id"));
            if (type == "password") {
                values.emplace(key, attrOrEmpty(child, "value"));
            } else if (type == "boolean") {
                values.emplace(key, "false");
            }
        }
        collectEmptyFieldValues(child, productId, values);
    }
}

/// Asks the back end once for the parameters; nothing when its answer cannot
/// be read (the empty values are then sent as they are).
EmptyFieldValues emptyFieldValues()
{
    // The values are copied into the map, so nothing refers to the local document after the
    // return. An error raised by the request is not caught here and ends the post before anything
    // is sent.
    EmptyFieldValues values;
    TiXmlDocument document;
    document.Parse(backendRequest(commandRequest("get_components_settings")).c_str());
    const TiXmlElement* root = document.RootElement();
    if (root == nullptr || root->ValueStr() != "morvane") {
        return values;
    }
    const std::string status = attrOrEmpty(root, "status");
    if (status != "ok" && status != "warning" && status != "bad_values") {
        return values;
    }
    const TiXmlElement* products = root->FirstChildElement("products");
    // A missing products element starts the loop with null, which leaves the map empty.
    for (const TiXmlElement* product = products != nullptr ? products->FirstChildElement("product") : nullptr;
         product != nullptr; product = product->NextSiblingElement("product")) {
        collectEmptyFieldValues(product, attrOrEmpty(product, "id"), values);
    }
    return values;
}

}  // namespace

// The cast to unsigned char matters where char is signed: a byte such as 0xc3 would otherwise be
// widened to a negative number and printed with too many digits. The buffer holds exactly "_", two
// digits and the end mark. "a.b" becomes "a_2eb".
std::string scriptNameOf(const std::string& field)
{
    std::string name;
    for (char ch : field) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
            name += ch;
        } else {
            char code[4];
            std::snprintf(code, sizeof code, "_%02x", c);
            name += code;
        }
    }
    return name;
}

// Rebuilds the tree of products and settings from the hidden lists, fills in what empty fields
// stand for, and sends it. Nested settings come out flat under their product, since the lists hold
// only ids.
void componentParamsPost(HandlerArg* arg, std::string& answer)
{
    TiXmlElement request("request");
    // LinkEndChild hands each new element to its parent, so the whole tree is freed with request
    // at the end of the function and must not be deleted by hand.
    TiXmlElement* command = new TiXmlElement("command");
    command->SetAttribute("value", "set_component_params");
    request.LinkEndChild(command);
    TiXmlElement* products = new TiXmlElement("products");
    request.LinkEndChild(products);
    // Points into the request tree and owns nothing; valid as long as request is.
    std::vector<TiXmlElement*> emptyValues;
    for (const std::string& productId : parseSpaceSeparatedValues(formVar(arg, "product_list", 1024))) {
        TiXmlElement* product = new TiXmlElement("product");
        product->SetAttribute("id", productId);
        products->LinkEndChild(product);
        TiXmlElement* settings = new TiXmlElement("settings");
        product->LinkEndChild(settings);
        for (const std::string& settingId :
             parseSpaceSeparatedValues(formVar(arg, productId + "_parameters", 2046))) {
            TiXmlElement* setting = new TiXmlElement("setting");
            setting->SetAttribute("id", settingId);
            const std::string value = formVar(arg, productId + "_" + settingId, 2046);
            setting->SetAttribute("value", value);
            settings->LinkEndChild(setting);
            if (value.empty()) {
                emptyValues.push_back(setting);
            }
        }
    }
    // One question to the back end serves all empty fields, and a form with every field filled
    // asks nothing.
    if (!emptyValues.empty()) {
        const EmptyFieldValues stood = emptyFieldValues();
        for (TiXmlElement* setting : emptyValues) {
            // Two steps up, from setting over settings to product, as the loop above nested them;
            // a change of that nesting must be followed here.
            const TiXmlElement* product = setting->Parent()->Parent()->ToElement();
            const auto found = stood.find(std::make_pair(attrOrEmpty(product, "id"), attrOrEmpty(setting, "id")));
            // Other kinds are not in the map and stay empty, which is how a user clears a text
            // field.
            if (found != stood.end()) {
                setting->SetAttribute("value", found->second);
            }
        }
    }
    answer = sendFormRequest(arg, &request);
}

void componentParamsPage(HandlerArg* arg)
{
    PageTurn turn;
    // The function is handed over for the case of a post; on false the handler leaves without
    // sending a page itself.
    if (!turn.exchange(arg, commandRequest("get_components_settings"), componentParamsPost)) {
        return;
    }
    PageVariables& variables = turn.variables;
    setFrameVariables(variables);
    ParamsView view(variables);
    // Searches the answer's sibling elements and renders only the first products element.
    for (const TiXmlElement* element = turn.answer; element != nullptr; element = element->NextSiblingElement()) {
        if (element->ValueStr() != "products") {
            continue;
        }
        if (!view.renderProducts(element)) {
            sendInternalErrorPage(arg, Messages::getMessage("web_err_pl_responce_no_prodname"));
            return;
        }
        break;
    }
    if (turn.received) {
        variables["web_params_caption"] = Messages::getMessage("web_components_params");
        variables["web_params_note"] = Messages::getMessage("web_params_note");
    } else {
        // Without an answer there is nothing to send.
        variables["allow_submit"] = "disabled";
    }
    noteWizardPage("/cp.html");
    variables["back_address"] = previousWizardPage("/cp.html", "/iup.html");
    variables["csrf_token"] = csrfToken();
    errorMessageBlock(variables, turn.messages, turn.errorText);
    sendPage(arg, paramsTemplate, paramsTemplateSize, variables);
}

}  // namespace webpages
