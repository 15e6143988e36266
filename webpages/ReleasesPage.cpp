/*
 * Builds the two wizard pages that list products with the releases offered for them, and turns the
 * posted choice into a back end request. releasesPage hands releasesPost to the page exchange as
 * its form handler, then walks the answer and lets a ReleasesView write one table row per offered
 * product. Rows, script fragments and notices all collect in the same PageVariables, which the
 * template is filled from at the end. Control names written into the rows, such as "rel_" plus the
 * product id, are the ones releasesPost reads back, so both sides must change together.
 */
#include "webpages/ReleasesPage.h"

#include "common/TextUtils.h"
#include "httpd/zuhttpd.h"
#include "messages/Messages.h"
#include "webpages/BackendPages.h"
#include "webpages/PageTemplates.h"
#include "webpages/ProductIcons.h"
#include "webpages/Sessions.h"
#include "webpages/WizardTrail.h"

#include <tinyxml.h>

#include <vector>

using zuhttpd::HandlerArg;

namespace webpages {

namespace {

// One release that productRow offers for a product. The installation types are filled in only for
// products that are not installed yet.
struct ReleaseRecord {
    std::string id;
    std::string version;
    std::string name;
    std::string displayTag;
    bool selected = false;
    // Runs parallel to typeDescriptions: typeScripts uses one index for both, so they must be
    // filled in pairs.
    std::vector<std::string> typeNames;
    std::vector<std::string> typeDescriptions;
    /// The type the back end says was chosen last; empty for the first.
    std::string chosenType;

    // The name replaces the version when there is one: version "2.0" with tag "beta" reads "2.0
    // (beta)".
    std::string label() const
    {
        std::string text = name.empty() ? version : name;
        if (!displayTag.empty()) {
            text += " (" + displayTag + ")";
        }
        return text;
    }
};

/// The first selected record; without one, the newest (the earlier among equals).
const ReleaseRecord& defaultRelease(const std::vector<ReleaseRecord>& records)
{
    for (const ReleaseRecord& record : records) {
        if (record.selected) {
            return record;
        }
    }
    // The list must not be empty here; productRow returns early when it is. The result refers into
    // the list, so the list must not change while it is in use.
    const ReleaseRecord* best = &records.front();
    for (const ReleaseRecord& record : records) {
        if (compareVersionTexts(record.version, best->version) > 0) {
            best = &record;
        }
    }
    return *best;
}

/// A product id in a script string inside an HTML attribute.
std::string attributeJs(const std::string& text)
{
    // The browser undoes the HTML escaping first and then parses the script, so the script
    // escaping has to be the inner one.
    return htmlEscape(jsStringEscape(text));
}

// Gathers what the rows of one page leave behind. It only refers to the variables of the page
// turn, which must outlive it, while the flags tell releasesPage which message fits when no row
// was written.
struct ReleasesView {
    PageVariables& variables;
    bool consent = false;
    bool productsSeen = false;
    /// A product without a row has newer releases that the tiers hide.
    bool newerBeyondTiers = false;

    void productRow(const TiXmlElement* product);
    void typeScripts(const std::vector<ReleaseRecord>& records);
};

// Writes the cases of two script switches: one fills the type list for a release, the other sets
// the description for a release and type. The code around them has to provide instTypes and
// prodId.
void ReleasesView::typeScripts(const std::vector<ReleaseRecord>& records)
{
    std::string& choose = variables["install_type_choose"];
    std::string& describe = variables["install_type_desc_set"];
    for (const ReleaseRecord& record : records) {
        if (record.typeNames.empty()) {
            continue;
        }
        const std::string release = jsStringEscape(record.id);
        choose += "    case '" + release + "':\n";
        for (std::size_t i = 0; i < record.typeNames.size(); ++i) {
            const std::string name = jsStringEscape(record.typeNames[i]);
            // The last two Option arguments are defaultSelected and selected, so a chosen type
            // "full" becomes new Option('full', 'full', false, true). The other types leave them
            // out.
            const std::string chosen = record.typeNames[i] == record.chosenType ? ", false, true" : "";
            choose += "        instTypes.options[instTypes.options.length] = new Option('" + name + "', '" + name +
                      "'" + chosen + ");\n";
            // The description is shown as text, whatever characters it holds.
            describe += "    case '" + release + "_" + name + "':\n        document.getElementById(prodId + "
                        "'_itypes_desc').innerHTML = '" + jsStringEscape(htmlEscape(record.typeDescriptions[i])) +
                        "';\n        break;\n";
        }
        choose += "        break;\n";
    }
}

// Works in two passes: first it collects the releases worth offering from the product's "releases"
// elements, then it writes the row and its script fragments. A product left without an offer adds
// nothing to the page.
void ReleasesView::productRow(const TiXmlElement* product)
{
    const char* idText = product->Attribute("id");
    const char* nameText = product->Attribute("name");
    const char* current = product->Attribute("current_version");
    // The presence of current_version alone decides between an upgrade row and a row for a new
    // installation.
    const bool installed = current != nullptr;
    std::string installedCodename;
    std::vector<ReleaseRecord> records;
    for (const TiXmlElement* releases = product->FirstChildElement("releases"); releases != nullptr;
         releases = releases->NextSiblingElement("releases")) {
        for (const TiXmlElement* release = releases->FirstChildElement("release"); release != nullptr;
             release = release->NextSiblingElement("release")) {
            const char* id = release->Attribute("id");
            const char* version = release->Attribute("version");
            const char* codename = release->Attribute("codename");
            if (id == nullptr || version == nullptr || codename == nullptr) {
                continue;
            }
            if (installed) {
                // With 2.5 installed and 2.4, 2.5 and 2.6 listed, only 2.6 is offered. The entry
                // for 2.5 still matters, since it supplies the codename shown beside the product
                // name.
                const int order = compareVersionTexts(version, current);
                if (order == 0) {
                    installedCodename = codename;
                }
                if (order <= 0) {
                    continue;
                }
            }
            ReleaseRecord record;
            record.id = id;
            record.version = version;
            record.name = attrOrEmpty(release, "name");
            record.displayTag = attrOrEmpty(release, "display_tag");
            record.selected = attrIsTrue(release, "selected");
            // Upgrades carry no types, so their rows never get the type list or the preview box.
            if (!installed) {
                if (const TiXmlElement* types = release->FirstChildElement("installation_types")) {
                    for (const TiXmlElement* type = types->FirstChildElement("type"); type != nullptr;
                         type = type->NextSiblingElement("type")) {
                        const char* typeName = type->Attribute("name");
                        const char* description = type->Attribute("description");
                        // Both attributes are required, which keeps the two lists equally long.
                        if (typeName != nullptr && description != nullptr) {
                            record.typeNames.push_back(typeName);
                            record.typeDescriptions.push_back(description);
                            if (attrIsTrue(type, "selected")) {
                                // If several types are marked selected, the last one wins.
                                record.chosenType = typeName;
                            }
                        }
                    }
                }
            }
            records.push_back(record);
        }
    }
    if (idText == nullptr || nameText == nullptr || records.empty()) {
        // The flag is only ever raised, so a later product cannot clear what an earlier one
        // reported.
        newerBeyondTiers = newerBeyondTiers || (installed && attrIsTrue(product, "newer_beyond_tiers"));
        return;
    }
    const std::string id = idText;
    const std::string htmlId = htmlEscape(id);
    const std::string jsId = jsStringEscape(id);
    const ReleaseRecord& chosen = defaultRelease(records);
    // When the preselected release has installation types, the row is fixed: its checkbox is
    // disabled, the release appears as plain text and its select is hidden. A script can still
    // read the checked state of a disabled box.
    const bool fixed = !chosen.typeNames.empty();

    variables["recheck_calls"] += "    prodSelect('" + jsId + "');\n";
    // Each product adds a script block that appends its id when its box is checked, so "a" and "b"
    // give "a b". Spaces are what releasesPost splits selected_products on.
    variables["recheck_submit_code"] += "    if (document.getElementById('checker_" + jsId +
                                        "').checked) {\n        submitDisabled = false;\n"
                                        "        if (selectedProducts !== '') {\n"
                                        "            selectedProducts += ' ';\n        }\n"
                                        "        selectedProducts += '" + jsId + "';\n    }\n";

    std::string options;
    for (const ReleaseRecord& record : records) {
        // Addresses are compared, not contents, so exactly one option is marked selected even when
        // two records look the same.
        options += "<option value=\"" + htmlEscape(record.id) + "\"" + (&record == &chosen ? " selected" : "") + ">" +
                   htmlEscape(record.label()) + "</option>";
    }
    std::string row = "<tr id=\"row_" + htmlId + "\">\n<td class=\"select\"><input type=\"checkbox\" class=\"chbox\"" +
                      (attrIsTrue(product, "selected") ? " checked" : "") + (fixed ? " disabled" : "") + " value=\"" +
                      htmlId + "\" id=\"checker_" + htmlId + "\" onclick=\"prodSelect('" + attributeJs(id) +
                      "')\"></td>\n<td>";
    // Installed products show the enabled icon, the others the disabled one.
    row += "<div class=\"product\" style=\"background-image: url('" + productIconAddress(id, installed) + "');\"><b>" +
           htmlEscape(nameText) + "</b>";
    if (!installedCodename.empty()) {
        row += " " + htmlEscape(installedCodename);
    }
    if (installed) {
        row += "<br/>" + Messages::getMessage("web_product_version") + " " + htmlEscape(current);
    }
    row += "</div>\n<div class=\"select-product-install\"><table>\n";
    // Browsers do not submit disabled controls. Until a script enables this select, no release
    // arrives for the product and releasesPost skips it. Hiding it, as fixed rows do, does not
    // keep it from being submitted.
    const std::string select = "<select disabled name=\"rel_" + htmlId + "\" id=\"rels_" + htmlId + "\"";
    if (installed) {
        row += "<tr><th>" + Messages::getMessage("web_upgrade_to") + "</th><td>" + select + ">" + options +
               "</select></td></tr>\n";
    } else {
        row += "<tr><th>" + Messages::getMessage("web_install_version") + "</th><td colspan=\"2\">";
        if (fixed) {
            row += "<label>" + htmlEscape(chosen.label()) + "</label>";
        }
        row += select + (fixed ? " hidden" : "") + ">" + options + "</select></td></tr>\n";
    }
    if (fixed) {
        // The type list is written without options, because the cases from typeScripts add them in
        // the browser. The id of the description cell must match the one those cases look up, the
        // product id followed by "_itypes_desc".
        row += "<tr><th>" + Messages::getMessage("web_installation_type") + "</th><td><select disabled name=\"itypes_" +
               htmlId + "\" id=\"itypes_" + htmlId + "\" onclick=\"setITypeDesc('" + attributeJs(id) +
               "')\" onchange=\"setITypeDesc('" + attributeJs(id) + "')\"></select></td>"
               "<td class=\"preview\"><label><input type=\"checkbox\" class=\"chbox\" disabled value=\"true\" "
               "name=\"preview_" + htmlId + "\" id=\"preview_" + htmlId + "\"> " +
               Messages::getMessage("web_preview_components") +
               "</label></td></tr>\n<tr class=\"type-description\"><th>&nbsp;</th><td colspan=\"2\" id=\"" + htmlId +
               "_itypes_desc\">Install the most used components</td></tr>\n";
        typeScripts(records);
        // Comes after the prodSelect call added above for the same product, so the script runs the
        // two in that order.
        variables["recheck_calls"] += "    setInstallationTypes('" + jsId + "');\n";
    }
    row += "</table></div></td>\n</tr>\n";
    // releasesPage takes a non-empty products_list as the sign that there is something to choose.
    variables["products_list"] += row;
}

// Lists products that would work better with another version of a partner product. Entries lacking
// an attribute are left out, while the intro and closing words are written even if no entry
// remains. Values from the back end are escaped; the message texts go in as they are.
std::string bestWithNotice(const TiXmlElement* info)
{
    std::string items;
    for (const TiXmlElement* product = info->FirstChildElement("product"); product != nullptr;
         product = product->NextSiblingElement("product")) {
        const char* description = product->Attribute("description");
        const char* version = product->Attribute("version");
        // Only the first partner of a product is looked at.
        const TiXmlElement* partner = product->FirstChildElement("bestwith");
        if (description == nullptr || version == nullptr || partner == nullptr) {
            continue;
        }
        const char* partnerDescription = partner->Attribute("description");
        const char* partnerVersion = partner->Attribute("version");
        const char* insteadOf = partner->Attribute("instead_of");
        if (partnerDescription == nullptr || partnerVersion == nullptr || insteadOf == nullptr) {
            continue;
        }
        items += "<li>" + htmlEscape(description) + " v." + htmlEscape(version) +
                 Messages::getMessage("web_works_better") + htmlEscape(partnerDescription) + " v." +
                 htmlEscape(partnerVersion) + ".<br/>" + Messages::getMessage("web_instead_of") +
                 htmlEscape(partnerDescription) + " v." + htmlEscape(insteadOf) + "</li>\n";
    }
    return "<div class=\"msg-warning\"><p>" + Messages::getMessage("web_bestwith_intro") + "</p>\n<ul>\n" + items +
           "</ul>\n" + Messages::getMessage("web_bestwith_outtro") + "</div>\n";
}

}  // namespace

// Turns the posted form into a request holding a command and a products element. The command's
// value is set last, because it depends on whether some product came with an installation type.
void releasesPost(HandlerArg* arg, std::string& answer)
{
    TiXmlElement request("request");
    TiXmlElement* command = new TiXmlElement("command");
    // The request owns the element from here on, yet the pointer stays valid for setting the value
    // later.
    request.LinkEndChild(command);
    TiXmlElement* products = new TiXmlElement("products");
    request.LinkEndChild(products);
    // Browsers send nothing for an unchecked box, so the hidden customer_feedback_required field
    // tells a refusal, sent as "false", from a form that never asked, where the attribute is left
    // out.
    if (formVar(arg, "customer_feedback_required", 1024) == "1") {
        products->SetAttribute("customer_feedback_enabled",
                               formVar(arg, "customer_feedback_enabled", 1024) == "1" ? "true" : "false");
    }
    bool anyType = false;
    for (const std::string& id : parseSpaceSeparatedValues(formVar(arg, "selected_products", 1024))) {
        const std::string release = formVar(arg, "rel_" + id, 64);
        const std::string type = formVar(arg, "itypes_" + id, 64);
        const std::string preview = formVar(arg, "preview_" + id, 16);
        // An id without a release is passed over before its element is created, so nothing has to
        // be freed.
        if (release.empty()) {
            continue;
        }
        TiXmlElement* product = new TiXmlElement("product");
        product->SetAttribute("id", id);
        product->SetAttribute("release_id", release);
        if (!type.empty()) {
            product->SetAttribute("installation_type", type);
            anyType = true;
        }
        // An unchecked or disabled preview box arrives as no value and is sent as "false".
        product->SetAttribute("customize", preview == "true" ? "true" : "false");
        products->LinkEndChild(product);
    }
    // One product with a type is enough to make the whole request a type selection, even if the
    // others have none.
    command->SetAttribute("value", anyType ? "installation_type_selection" : "product_selection");
    answer = sendFormRequest(arg, &request);
}

// Both wizard pages run through here; the mode changes only the caption and the address noted for
// the wizard. The product rows must be written before the messages are chosen, and the messages
// added before errorMessageBlock puts them on the page.
void releasesPage(HandlerArg* arg, ReleasesPageMode mode)
{
    PageTurn turn;
    if (!turn.exchange(arg, releasesListRequest(), releasesPost)) {
        return;
    }
    PageVariables& variables = turn.variables;
    std::vector<std::string>& messages = turn.messages;
    const TiXmlElement* answer = turn.answer;
    setFrameVariables(variables);
    ReleasesView view{variables};
    // The notice about better matching versions is looked for only when the back end answered with
    // a warning.
    if (turn.status == "warning") {
        for (const TiXmlElement* element = answer; element != nullptr; element = element->NextSiblingElement()) {
            if (element->ValueStr() == "bestwith_info") {
                variables["bestwith_notice"] = bestWithNotice(element);
                break;
            }
        }
    }
    for (const TiXmlElement* element = answer; element != nullptr; element = element->NextSiblingElement()) {
        if (element->ValueStr() != "products") {
            continue;
        }
        view.consent = attrIsTrue(element, "customer_feedback_required");
        for (const TiXmlElement* product = element->FirstChildElement("product"); product != nullptr;
             product = product->NextSiblingElement("product")) {
            view.productsSeen = true;
            view.productRow(product);
        }
        // Only the first products element is used.
        break;
    }
    // Without rows the reason is narrowed down in order: no products came at all, newer releases
    // exist but are hidden, or nothing newer is left to offer. Testing the hidden releases last
    // would report such products as already installed.
    if (!variables["products_list"].empty()) {
        variables["page_caption"] =
            Messages::getMessage(mode == releasesToInstall ? "web_select_products" : "web_select_installation_types");
    } else if (!view.productsSeen) {
        messages.push_back(Messages::getMessage("releases_reporter_list_empty"));
    } else if (view.newerBeyondTiers) {
        messages.push_back(Messages::getMessage("web_products_newer_beyond_tiers"));
    } else {
        messages.push_back(Messages::getMessage("web_products_allready_installed"));
    }
    variables["csrf_token"] = csrfToken();
    errorMessageBlock(variables, messages, turn.errorText);
    // The question is asked only when the back end requires it and at least one product was
    // listed. The box starts checked, and the hidden field beside it lets releasesPost notice when
    // it was cleared.
    if (view.productsSeen && view.consent) {
        variables["customer_feedback_block"] =
            "<label for=\"customer_feedback_enabled\"><div class=\"customer_feedback_block\">"
            "<input type=\"hidden\" name=\"customer_feedback_required\" value=\"1\">"
            "<input type=\"checkbox\" id=\"customer_feedback_enabled\" name=\"customer_feedback_enabled\" value=\"1\" "
            "checked> " +
            Messages::getMessage("web_customer_feedback") + "</div></label><br/>\n";
    }
    noteWizardPage(mode == releasesToInstall ? "/iup.html" : "/installation_types.html");
    sendPage(arg, releasesTemplate, releasesTemplateSize, variables);
}

void iupPage(HandlerArg* arg)
{
    releasesPage(arg, releasesToInstall);
}

// Shows the same list as iupPage, under the caption for choosing installation types.
void installationTypesPage(HandlerArg* arg)
{
    releasesPage(arg, installationTypes);
}

}  // namespace webpages
