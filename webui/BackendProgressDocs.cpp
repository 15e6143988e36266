// The progress, preferences, log, locale and product icon documents.

#include "webui/BackendProtocol.h"

#include "catalog/BuildInfFile.h"
#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/SystemPaths.h"
#include "common/TextUtils.h"
#include "common/tinybind.h"
#include "messages/Messages.h"
#include "packages/SourceUrl.h"
#include "webui/BackendErrors.h"

#include <tinyxml.h>

#include <climits>

namespace {

/// The status word of a registry state; null for a state the page does not know.
const char* progressStatus(int state)
{
    switch (state) {
    case ProductsProgress::STATE_WAITING: return "waiting";
    case ProductsProgress::STATE_STARTED: return "started";
    case ProductsProgress::STATE_IN_PROGRESS: return "in_progress";
    case ProductsProgress::STATE_COMPLETED: return "completed";
    case ProductsProgress::STATE_FAILED: return "failed";
    default: return nullptr;
    }
}

TiXmlElement* productOfRelease(const Release& release)
{
    // The element has no parent yet; the caller must link it into a tree, which then owns it.
    auto* product = new TiXmlElement("product");
    product->SetAttribute("id", release.getProduct()->getId());
    product->SetAttribute("name", release.getProduct()->getName());
    product->SetAttribute("action", release.getUpdateModeName());
    product->SetAttribute("version", release.getVersionText());
    product->SetAttribute("codename", release.getCodename());
    return product;
}

/// Appends an `error` note to element of the request.
void addNote(TiXmlElement* element, const std::string& note)
{
    // The note is put into the request's own tree. It reaches the page because parsePreferences
    // copies the marked element into the answer.
    element->LinkEndChild(new TiXmlElement("error"))->LinkEndChild(new TiXmlText(note));
}

}  // namespace

void BackendProtocol::sendProgress(const std::string& console, bool finished, bool success,
                                   const BuildManager* catalog)
{
    ProductsProgress* registry = ProductsProgress::instance();
    if (registry == nullptr) {
        throw protocolError(__LINE__);
    }
    std::vector<ProductsProgress::ReleaseProgress> entries;
    registry->get_progress(entries);
    sendProgressEntries(entries, console, finished, success, catalog);
}

void BackendProtocol::sendProgressEntries(const std::vector<ProductsProgress::ReleaseProgress>& entries,
                                          const std::string& console, bool finished, bool success,
                                          const BuildManager* catalog)
{
    // Once the installation has ended, its outcome holds for every product.
    const char* const outcome = success ? "completed" : "failed";
    auto* products = new TiXmlElement("products");
    // Holds the list until it is complete. If the catalog check below throws, the list is freed
    // and the answer receives no partial `products`.
    std::unique_ptr<TiXmlElement> owner(products);
    for (const ProductsProgress::ReleaseProgress& entry : entries) {
        TiXmlElement* product = productOfRelease(*entry.release);
        products->LinkEndChild(product);
        TiXmlElement* progress = product->LinkEndChild(new TiXmlElement("progress"))->ToElement();
        // After the end the entry's own state is ignored: with finished true and success false, an
        // entry in STATE_COMPLETED is still sent as "failed".
        const char* status = finished ? outcome : progressStatus(entry.state);
        // An unknown state is logged and the `status` attribute left out; the product and its
        // percentage are still sent.
        if (status != nullptr) {
            progress->SetAttribute("status", status);
        } else {
            Log::Line(Log::notice) << "ERROR: Internal error: product progress state=" << entry.state;
        }
        progress->SetAttribute("percentage", entry.percent);
    }
    // The catalog is needed only when there are no entries, so a caller that has entries may pass
    // null.
    if (entries.empty()) {
        if (catalog == nullptr) {
            throw protocolError(__LINE__);
        }
        for (const auto& release : catalog->getReleases()) {
            if (!release->isSelected()) {
                continue;
            }
            TiXmlElement* product = productOfRelease(*release);
            products->LinkEndChild(product);
            TiXmlElement* progress = product->LinkEndChild(new TiXmlElement("progress"))->ToElement();
            progress->SetAttribute("status", finished ? outcome : "waiting");
            // No registry entry means no measured progress, so this stays 0 even when the status
            // is already "completed" or "failed".
            progress->SetAttribute("percentage", 0);
        }
    }
    // The root takes over ownership here. Linking before the next line also fixes the order:
    // `products` first, then `console`.
    root().LinkEndChild(owner.release());
    appendChild(root(), "console")->LinkEndChild(new TiXmlText(console));
}

void BackendProtocol::sendPreferences(const std::string& source, bool locked, const std::string& target,
                                      const Downloader::Proxy& proxy)
{
    auto* preferences = new TiXmlElement("preferences");
    root().LinkEndChild(preferences);
    TiXmlElement* sourceElement = appendChild(*preferences, "source");
    // The type is chosen in this order: the default update server, then an absolute path such as
    // /srv/dist as "local", and whatever is left as "mirror".
    if (source == paths::defaultUpdateServer) {
        sourceElement->SetAttribute("type", "quarn");
    } else if (isAbsolutePath(source)) {
        sourceElement->SetAttribute("type", "local");
    } else {
        sourceElement->SetAttribute("type", "mirror");
    }
    if (locked) {
        sourceElement->SetAttribute("locked", "true");
    }
    // The default server is named by its type alone. The other two carry their location in a
    // child, `source` with `path` or `mirror` with `src`, the same names parsePreferences reads.
    if (source != paths::defaultUpdateServer) {
        if (isAbsolutePath(source)) {
            appendChild(*sourceElement, "source")->SetAttribute("path", source);
        } else {
            appendChild(*sourceElement, "mirror")->SetAttribute("src", source);
        }
    }
    appendChild(*sourceElement, "target")->SetAttribute("path", target);
    TiXmlElement* proxyElement = appendChild(*preferences, "proxy");
    // An empty host is what marks the proxy as off; host, port and login are then left out.
    proxyElement->SetAttribute("use", proxy.host.empty() ? "false" : "true");
    if (!proxy.host.empty()) {
        proxyElement->SetAttribute("host", proxy.host);
        proxyElement->SetAttribute("port", proxy.port);
        if (!proxy.user.empty()) {
            TiXmlElement* auth = appendChild(*proxyElement, "auth");
            auth->SetAttribute("user", proxy.user);
            auth->SetAttribute("password", proxy.password);
        }
    }
}

// Fields are stored as they are read, so after a false result preferences may already hold some of
// the new values. A `source` or `proxy` element that is absent leaves its fields as they were.
bool BackendProtocol::parsePreferences(Preferences& preferences, TiXmlElement* element)
{
    if (element == nullptr) {
        throw protocolError(__LINE__);
    }
    // Counts the problems instead of stopping at the first, so one answer can carry notes for both
    // the source and the proxy.
    int bad = 0;
    if (TiXmlElement* source = element->FirstChildElement("source")) {
        try {
            const std::string type = tinybind::attribute(source, "type");
            if (type == "quarn") {
                preferences.source = paths::defaultUpdateServer;
            } else if (type == "mirror") {
                preferences.source = tinybind::attribute(tinybind::child(source, "mirror"), "src");
            } else if (type == "local") {
                preferences.source = tinybind::attribute(tinybind::child(source, "source"), "path");
            } else {
                // Reading goes on to the target after a wrong type. If `target` is missing as
                // well, the element gets a second note and bad becomes 2.
                addNote(source, type.empty() ? "Attribute 'type' is empty" : "Invalid source type: " + type);
                ++bad;
            }
            preferences.target = tinybind::attribute(tinybind::child(source, "target"), "path");
        } catch (const tinybind::err& e) {
            addNote(source, "XML error: " + e.message);
            ++bad;
        }
    }
    if (TiXmlElement* proxy = element->FirstChildElement("proxy")) {
        try {
            // Only the exact text "true" switches the proxy on. Unlike strictBool, "yes" is not
            // accepted here, and every other value, including an empty one, switches it off.
            if (tinybind::attribute(proxy, "use") == "true") {
                preferences.proxyHost = tinybind::attribute(proxy, "host");
                const long port = parseNumber(tinybind::attribute(proxy, "port"));
                // Where long is wider than int, the cast below would cut the number silently:
                // 4294970424 would turn into 3128.
                if (port < INT_MIN || port > INT_MAX) {
                    throw error() << Messages::getMessage("err_non_digit");
                }
                preferences.proxyPort = static_cast<int>(port);
                TiXmlElement* auth = proxy->FirstChildElement("auth");
                // There are three cases: `auth` with use "true" stores the login, `auth` with
                // another value clears it, and no `auth` at all keeps the stored one.
                if (auth != nullptr && tinybind::attribute(auth, "use") == "true") {
                    preferences.proxyUser = tinybind::attribute(auth, "user");
                    preferences.proxyPassword = tinybind::attribute(auth, "password");
                } else if (auth != nullptr) {
                    // An unticked login is switched off, not kept behind the box.
                    preferences.proxyUser.clear();
                    preferences.proxyPassword.clear();
                }
            } else {
                // An unticked proxy is switched off: later downloads go direct.
                preferences.proxyHost.clear();
                // The port keeps its value, since the empty host already turns the proxy off.
                preferences.proxyUser.clear();
                preferences.proxyPassword.clear();
            }
        } catch (const tinybind::err& e) {
            addNote(proxy, "XML error: " + e.message);
            ++bad;
        }
    }
    if (bad == 0) {
        return true;
    }
    setStatus("bad_values");
    // The element belongs to the request's document, so the answer needs a deep copy of its own.
    // The copy includes the notes added above.
    root().LinkEndChild(element->Clone());
    return false;
}

void BackendProtocol::sendLog(const std::string& text)
{
    appendChild(root(), "log")->LinkEndChild(new TiXmlText(text));
}

long BackendProtocol::parseCommandSize(TiXmlElement* requestRoot)
{
    const std::string size = tinybind::attribute(tinybind::child(requestRoot, "command"), "size");
    // A missing `command` raises tinybind::err in the line above; a `command` with an absent or
    // empty size ends in the internal error here.
    if (size.empty()) {
        throw protocolError(__LINE__);
    }
    return parseNumber(size);
}

BackendProtocol::ProductIconRequest BackendProtocol::parseProductIcon(TiXmlElement* requestRoot)
{
    tinybind::Element command = tinybind::child(requestRoot, "command");
    ProductIconRequest icon;
    // A missing product id comes through as empty text, whereas `enabled` must be present and a
    // valid boolean.
    icon.productId = tinybind::attribute(command, "prod_id");
    icon.enabled = strictBool(command.get(), "enabled");
    return icon;
}

std::string BackendProtocol::parseLocale(TiXmlElement* requestRoot)
{
    ElementHolder cursor;
    cursor.element = requestRoot;
    // The cursor is both input and result: it starts at the request's root, and a null element
    // afterwards means there was no match. Its text then goes into the error.
    findChildWithAttribute(cursor, "locale", "", "");
    if (cursor.element == nullptr) {
        throw requestError("Invalid 'set_locale' request: " + cursor.text);
    }
    return tinybind::attribute(cursor.element, "name");
}

// For the whole capture the escaping must come before the line breaks are turned into markup; the
// other way round, the "<br />" tags would be escaped too and show up as text.
std::string progressConsoleText(const std::string& output, bool delta)
{
    // The installer's output is plain text, not markup: both forms escape it.
    return delta ? htmlEscapeJs(output) : newlinesToBr(htmlEscape(output));
}
