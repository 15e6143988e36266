/*
 * Builds the wizard's summary page from the back end's list of releases. Once the session gate
 * lets the request through, each product of the answer becomes a table row, and building the rows
 * also collects the operation flags. Those flags then decide which operation tiles are links and
 * how the components tile is worded, so the rows must be built before the tiles. Errors, a lost
 * connection and a pending self-upgrade skip the rows and still give a page, with messages in
 * place of products.
 */
#include "webpages/SummaryPage.h"

#include "common/Opsys.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "httpd/zuhttpd.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "webpages/BackendPages.h"
#include "webpages/PageTemplates.h"
#include "webpages/ProductIcons.h"
#include "webpages/Sessions.h"
#include "webpages/WizardTrail.h"

#include <tinyxml.h>

#include <cstdlib>
#include <sstream>

using zuhttpd::HandlerArg;

namespace webpages {

namespace {

// Bits that productRow ORs together over all products; one product that offers an operation is
// enough to enable its tile. For example, 2 | 8 = 10 enables the update and component tiles but
// leaves the install tile disabled.
enum OperationFlags {
    canInstallOrUpgrade = 1,
    hasUpdates = 2,
    hasMissingComponents = 4,
    canRemoveComponents = 8,
};

// The newest release seen so far for one kind of action. The present flag, not an empty version,
// tells that nothing has been offered yet.
struct Candidate {
    bool present = false;
    std::string codename;
    std::string version;
    std::string details;
};

/// Takes the release when there is no candidate yet or it is newer; a tie
/// keeps the earlier one.
void offer(Candidate& candidate, const TiXmlElement* release)
{
    const std::string version = attrOrEmpty(release, "version");
    if (candidate.present && compareVersionTexts(version, candidate.version) <= 0) {
        return;
    }
    candidate.present = true;
    candidate.codename = attrOrEmpty(release, "codename");
    candidate.version = version;
    candidate.details = attrOrEmpty(release, "details_url");
}

// Name, codename and version are escaped here, so callers pass plain text. The details link
// appears only when linkAddress gives a non-empty address.
std::string candidateText(const std::string& name, const Candidate& candidate)
{
    std::string text = "<span>" + htmlEscape(name) + " ";
    if (!candidate.codename.empty()) {
        text += htmlEscape(candidate.codename) + " ";
    }
    text += htmlEscape(candidate.version);
    const std::string details = linkAddress(candidate.details);
    if (!details.empty()) {
        text += " <a href=\"" + details + "\" target=\"_blank\">" + Messages::getMessage("web_prodversion_details") +
                "</a>";
    }
    return text + "</span>";
}

/// One product's row (empty when the product has none), adding to flags.
std::string productRow(const TiXmlElement* product, int& flags)
{
    const char* name = product->Attribute("name");
    // A product without a name gives no row and leaves the flags as they were.
    if (name == nullptr) {
        return std::string();
    }
    const std::string id = attrOrEmpty(product, "id");
    const char* current = product->Attribute("current_version");
    // A product counts as installed by the mere presence of current_version. The test also guards
    // the later uses of current, which is null otherwise.
    const bool installed = current != nullptr;
    std::string site;
    std::string installedCodename;
    Candidate upgrade;
    Candidate update;
    bool updatesForInstalled = false;
    for (const TiXmlElement* child = product->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (child->ValueStr() == "product_site") {
            site = attrOrEmpty(child, "src");
            continue;
        }
        if (child->ValueStr() != "releases") {
            continue;
        }
        for (const TiXmlElement* release = child->FirstChildElement("release"); release != nullptr;
             release = release->NextSiblingElement("release")) {
            const char* action = release->Attribute("action");
            const char* version = release->Attribute("version");
            // One release lacking any of these four attributes drops the whole product's row, not
            // just that release.
            if (release->Attribute("id") == nullptr || action == nullptr || version == nullptr ||
                release->Attribute("codename") == nullptr) {
                return std::string();
            }
            const bool isInstalled = installed && compareVersionTexts(version, current) == 0;
            if (isInstalled) {
                installedCodename = attrOrEmpty(release, "codename");
            }
            const std::string what = action;
            // Upgrades compete for one candidate and updates for another, so a row can name two
            // releases. An update of the installed version itself is no candidate: it only sets
            // updatesForInstalled, which becomes a separate note. With 2.0 installed, an update
            // entry for 2.0 gives the note, while one for 2.1 is offered as a release.
            if (what == "upgrade") {
                flags |= canInstallOrUpgrade;
                offer(upgrade, release);
            } else if (what == "update") {
                flags |= hasUpdates;
                if (isInstalled) {
                    updatesForInstalled = true;
                } else {
                    offer(update, release);
                }
            }
            if ((what == "update" || what == "up2date") && isInstalled) {
                const std::string missing = attrOrEmpty(release, "num_of_not_installed_components");
                char* end = nullptr;
                // The whole attribute must be a positive number to count: "3" sets the flag, while
                // "0", "3x" and an empty text do not.
                const long count = std::strtol(missing.c_str(), &end, 10);
                if (!missing.empty() && *end == '\0' && count > 0) {
                    flags |= hasMissingComponents;
                }
                if (attrIsTrue(release, "uninstall_support")) {
                    flags |= canRemoveComponents;
                }
            }
        }
    }
    // The row starts only after the loop, because its heading needs the installed codename, which
    // is known once the releases have been read.
    std::string row = "<tr>\n<th>";
    if (installed) {
        row += "<div class=\"product\" style=\"background-image: url('" + productIconAddress(id, true) + "');\">" +
               htmlEscape(name);
        if (!installedCodename.empty()) {
            row += " " + htmlEscape(installedCodename);
        }
        row += "<span>" + Messages::getMessage("web_product_version") + " " + htmlEscape(current) + "</span></div>";
    } else {
        // A product that is not installed enables the install tile by itself, even when none of
        // its releases carries the action "upgrade".
        flags |= canInstallOrUpgrade;
        row += "<div class=\"product disabled\" style=\"background-image: url('" + productIconAddress(id, false) +
               "');\">" + htmlEscape(name) + "<span class=\"status\">" +
               Messages::getMessage("web_product_not_installed") + "</span></div>";
    }
    row += "</th>\n<td>";
    // The notes and candidates share one cell, so line breaks go only between parts that are both
    // there: upgrade and update, then candidates and the note on the installed version.
    const bool anyCandidate = upgrade.present || update.present;
    if (anyCandidate) {
        row += "<span class=\"note\">" + Messages::getMessage("web_product_upgrade_avail") + "</span>";
    }
    if (upgrade.present) {
        row += candidateText(name, upgrade);
    }
    if (upgrade.present && update.present) {
        row += "<br/>";
    }
    if (update.present) {
        row += candidateText(name, update);
    }
    if (updatesForInstalled) {
        if (anyCandidate) {
            row += "<br/>";
        }
        row += "<span class=\"note\">" + Messages::getMessage("web_product_update_avail") + "</span>";
    }
    // The product's site is linked only while the product is not installed.
    const std::string siteLink = linkAddress(site);
    if (!installed && !siteLink.empty()) {
        row += "<a href=\"" + siteLink + "\" target=\"_blank\">" + Messages::getMessage("web_product_details") +
               "</a>";
    }
    return row + "</td>\n</tr>\n";
}

// Plain text, not markup: the caller escapes it before putting it into a message.
std::string systemText()
{
    std::ostringstream text;
    text << *Opsys::get();
    return text.str();
}

/// Whether the back end's error is the failed download of the installer's
/// required build, which the wizard's clear starts again.
bool selfUpgradeFailed(const std::string& errorText)
{
    // The error is recognised by its beginning, compared with the message text as getMessage gives
    // it now. An empty message would match every error, so it is ruled out first.
    const std::string lead = Messages::getMessage("err_self_upgrade_failed");
    return !lead.empty() && errorText.compare(0, lead.size(), lead) == 0;
}

// Fills either the link's opening and closing tags or the disabled status, never both; the
// variables of the other case are not set.
void setTile(PageVariables& variables, bool enabled, const char* address, const char* link, const char* end,
             const char* status)
{
    if (enabled) {
        variables[link] = std::string("<a href=\"") + address + "\">";
        variables[end] = "</a>";
    } else {
        variables[status] = " disabled";
    }
}

}  // namespace

void summaryPage(HandlerArg* arg)
{
    // False means that the gate has answered the request or is still waiting for more of it, so
    // nothing may be sent here.
    if (!sessionGate(arg)) {
        return;
    }
    PageVariables variables;
    std::vector<std::string> messages;
    std::string errorText;
    std::string status;
    TiXmlDocument document;
    TiXmlElement* answer = nullptr;
    bool skipProducts = false;
    try {
        answer = processPage(arg, document, releasesListRequest(), status, messages, nullptr);
    } catch (const error& e) {
        // The page is still sent, with the error text. Skipping the products also keeps the
        // message about no available releases from appearing beside the error.
        errorText = e.text();
        skipProducts = true;
    }
    // While the self-upgrade is under way the page reloads itself after 5 seconds, and each reload
    // asks the back end again. The locale travels in the address, where the session gate reads it;
    // it is percent-encoded for the query first and then escaped for the HTML attribute.
    if (status == "prepare_self_upgrade" || status == "start_self_upgrade") {
        std::string notice = "<h2 style=\"margin-top: 10%; margin-bottom: 10%; text-align: center;\">" +
                             Messages::getMessage(status == "prepare_self_upgrade" ? "web_selfupgrade_prepare"
                                                                                   : "web_selfupgrade_ready") +
                             "</h2>\n";
        selfUpgradeNotice(notice);
        messages.push_back(notice);
        variables["meta_refresh"] = "<meta http-equiv=\"refresh\" content=\"5; url='/summary.html?locale=" +
                                    htmlEscape(percentEncode(Messages::getLocale())) + "'\">";
        skipProducts = true;
    }
    // For these two statuses this function sends no page of its own.
    if (status == "redirect" || status == "bad_page") {
        return;
    }
    setFrameVariables(variables);
    int flags = 0;
    // The flags stay 0 without a connection, so all the tiles come out disabled below the warning.
    if (status == "no_connect") {
        messages.push_back("<div class=\"msg-warning\">" + Messages::getMessage("web_warn_server") +
                           "<br/><a href=\"#\">" + Messages::getMessage("web_try_reconnect") + "</a>" +
                           Messages::getMessage("web_warn_server_or") + "<a href=\"preferences.html\">" +
                           Messages::getMessage("web_check_settings") + "</a>" +
                           Messages::getMessage("web_warn_server_end") + "</div>");
    } else if (!skipProducts) {
        std::string rows;
        // The search starts at answer itself and goes on through its siblings; only the first
        // "products" element is used. A null answer simply gives no rows.
        for (const TiXmlElement* element = answer; element != nullptr; element = element->NextSiblingElement()) {
            if (element->ValueStr() != "products") {
                continue;
            }
            for (const TiXmlElement* product = element->FirstChildElement("product"); product != nullptr;
                 product = product->NextSiblingElement("product")) {
                rows += productRow(product, flags);
            }
            break;
        }
        variables["products_summary"] = rows;
        if (!rows.empty()) {
            variables["web_products_summary"] = Messages::getMessage("web_products_summary");
        } else {
            // The text is markup of its own: it must begin with a tag to
            // be shown as such; the system's name in it is text.
            messages.push_back("<span>" + formatMessage("web_releases_no_avail", {htmlEscape(systemText())}) +
                               "</span>");
        }
    }
    // Every path that skipped the products arrives here with flags still 0, which disables all the
    // tiles.
    setTile(variables, flags & canInstallOrUpgrade, "iup.html", "iu_product_link", "iu_operation_link_end",
            "iu_operation_status");
    setTile(variables, flags & (hasMissingComponents | canRemoveComponents), "add_components.html",
            "a_component_link", "ac_operation_link_end", "ac_operation_status");
    setTile(variables, flags & hasUpdates, "update_components.html", "u_component_link", "uc_operation_link_end",
            "uc_operation_status");
    // The wording promises removal only when some installed release supports it; with nothing but
    // missing components the tile speaks of adding alone.
    const bool removal = flags & canRemoveComponents;
    variables["web_add_remove_components"] =
        Messages::getMessage(removal ? "web_add_remove_components" : "web_add_components");
    variables["web_add_remove_components_rem"] =
        Messages::getMessage(removal ? "web_add_remove_components_rem" : "web_add_components_rem");
    errorMessageBlock(variables, messages, errorText);
    // The retry link is appended after the message block has been prepared, so it follows whatever
    // error_message already holds.
    if (selfUpgradeFailed(errorText)) {
        variables["error_message"] += "<p class=\"retry\"><a class=\"button\" href=\"clear.html\" "
                                      "id=\"retry_self_upgrade\">" +
                                      Messages::getMessage("web_try_reconnect") + "</a></p>\n";
    }
    // Reached only when the summary page itself is about to be sent; requests that returned early
    // are not noted here.
    noteWizardPage("/summary.html");
    sendPage(arg, summaryTemplate, summaryTemplateSize, variables);
}

}  // namespace webpages
