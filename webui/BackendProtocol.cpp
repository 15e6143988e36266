// The back end's answer document (status, warnings, errors, page changes, binary payloads) and
// the reading of a request document.

#include "webui/BackendProtocol.h"

#include "common/Log.h"
#include "common/error.h"
#include "common/tinybind.h"
#include "webui/BackendErrors.h"

#include <tinyxml.h>

#include <set>

namespace webuiSettings {
// Both functions are empty until assigned, and calling an empty std::function throws, so test them
// before the call.
std::function<bool()> isFeedbackUndecided;
std::function<void(bool enabled)> setFeedbackEnabled;
}  // namespace webuiSettings

BackendProtocol::BackendProtocol() = default;

// Defined here because the header only forward-declares TiXmlDocument, and deleting the owned
// answer needs the complete type.
BackendProtocol::~BackendProtocol() = default;

void BackendProtocol::reset()
{
    // The new document is complete before it replaces the old one. Element pointers taken from the
    // previous answer are invalid afterwards, while queued warnings are kept for the new one.
    auto fresh = std::make_unique<TiXmlDocument>();
    fresh->LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
    auto* top = new TiXmlElement("morvane");
    top->SetAttribute("status", "ok");
    fresh->LinkEndChild(top);
    answer = std::move(fresh);
}

TiXmlDocument& BackendProtocol::document()
{
    if (!answer) {
        throw protocolError(__LINE__);
    }
    // Done as late as possible, so warnings queued after the payload was appended still get into
    // this answer.
    finalizeStatus();
    return *answer;
}

TiXmlElement& BackendProtocol::root()
{
    TiXmlElement* top = answer ? answer->RootElement() : nullptr;
    if (top == nullptr) {
        throw protocolError(__LINE__);
    }
    return *top;
}

void BackendProtocol::setStatus(const char* status)
{
    root().SetAttribute("status", status);
}

TiXmlElement* BackendProtocol::appendChild(TiXmlElement& parent, const char* name)
{
    return parent.LinkEndChild(new TiXmlElement(name))->ToElement();
}

void BackendProtocol::finalizeStatus()
{
    if (warnings.empty()) {
        return;
    }
    const char* status = root().Attribute("status");
    const std::string current = status != nullptr ? status : "";
    // With any other status, such as "error" or "bad_values", the warnings stay queued for a later
    // answer. "warning" is let through so that warnings added after a first call can still join
    // the same answer.
    if ((current != "ok" && current != "warning") || !acceptsWarnings()) {
        return;
    }
    for (const std::string& text : warnings) {
        appendChild(root(), "warning")->LinkEndChild(new TiXmlText(text));
    }
    // Emptied so that a second call to document() does not append the same warnings again.
    warnings.clear();
    setStatus("warning");
}

bool BackendProtocol::acceptsWarnings()
{
    // Pages, icons, logs and empty answers are read by pages that show no
    // warnings; theirs wait for an answer that does.
    static const std::set<std::string> withoutWarnings{"", "page", "data", "log"};
    // Only the first child element decides; an answer without children is looked up as the empty
    // name.
    const TiXmlElement* first = root().FirstChildElement();
    return withoutWarnings.count(first != nullptr ? first->ValueStr() : std::string()) == 0;
}

void BackendProtocol::addWarning(const std::string& text)
{
    // Called only for its check: it raises the internal error when there is no answer.
    // addWarningText queues without that condition.
    root();
    addWarningText(text);
}

void BackendProtocol::addWarningText(const std::string& text)
{
    warnings.push_back(text);
}

void BackendProtocol::sendError(const std::string& message, const std::string& className)
{
    Log::Line(Log::debug) << "BackendProtocol::sendError: " << message;
    TiXmlElement& top = root();
    top.SetAttribute("status", "error");
    top.SetAttribute("error_message", message);
    top.SetAttribute("error_class", className);
}

void BackendProtocol::sendBadPage(const std::string& page)
{
    setStatus("bad_page");
    sendCurrentPage(page);
}

void BackendProtocol::sendCurrentPage(const std::string& page)
{
    appendChild(root(), "page")->SetAttribute("id", page);
}

void BackendProtocol::sendStartSelfUpgrade()
{
    setStatus("start_self_upgrade");
}

void BackendProtocol::sendPrepareSelfUpgrade()
{
    setStatus("prepare_self_upgrade");
}

void BackendProtocol::sendBinary(const std::string& bytes)
{
    if (bytes.empty()) {
        throw protocolError(__LINE__);
    }
    TiXmlElement* data = appendChild(root(), "data");
    data->SetAttribute("encoding", "base64");
    data->LinkEndChild(new TiXmlText(base64Lines(bytes)));
}

std::string base64Lines(const std::string& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // 57 bytes become 76 characters plus "\r\n", 78 in all; the extra 80 cover a last, shorter
    // line. For 100 bytes this reserves 158, and 138 are used.
    out.reserve(bytes.size() / 57 * 78 + 80);
    std::size_t line = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // Without the cast, a byte above 127 could be negative where char is signed and would
        // spill ones over the whole group.
        const unsigned a = static_cast<unsigned char>(bytes[i]);
        const unsigned b = left > 1 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const unsigned c = left > 2 ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        // Three bytes make 24 bits, read as four 6-bit indexes. The two bytes "Ma" give 19, 22 and
        // 4, hence "TWE", and "=" stands in for the missing third byte.
        const unsigned group = a << 16 | b << 8 | c;
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += left > 1 ? alphabet[group >> 6 & 63] : '=';
        out += left > 2 ? alphabet[group & 63] : '=';
        line += 4;
        // A shorter last line gets no line end, but 57 bytes fill the line exactly and so end with
        // "\r\n".
        if (line >= 76) {
            out += "\r\n";
            line = 0;
        }
    }
    return out;
}

// The returned root points into document, which must live as long as the root is used.
TiXmlElement* BackendProtocol::parseRequest(const std::string& text, TiXmlDocument& document)
{
    try {
        tinybind::parse(document, text);
    } catch (const tinybind::err&) {
        throw requestError("no XML root node in request package");
    }
    TiXmlElement* top = document.RootElement();
    if (top == nullptr) {
        throw requestError("no XML root node in request package");
    }
    if (top->ValueStr() != "request") {
        throw requestError("XML root node in request must have named 'request'.");
    }
    // Called only for its check: it throws when `command` is missing, and the result is not
    // needed.
    tinybind::child(top, "command");
    return top;
}

std::string BackendProtocol::commandName(TiXmlElement* requestRoot)
{
    return tinybind::attribute(tinybind::child(requestRoot, "command"), "value");
}

bool strictBool(TiXmlElement* element, const std::string& name)
{
    // The comparison is exact, so "True" or "1" is rejected like any other unknown text.
    const std::string value = tinybind::requiredAttribute(element, name);
    if (value == "true" || value == "yes") {
        return true;
    }
    if (value == "false" || value == "no") {
        return false;
    }
    throw tinybind::err(1, "There is incorrect boolean attribute '" + name + "' in element " + element->ValueStr() +
                               " (row:" + std::to_string(element->Row()) +
                               " col:" + std::to_string(element->Column()) + "). Must be 'true' or 'false'.");
}
