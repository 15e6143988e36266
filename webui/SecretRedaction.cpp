#include "webui/SecretRedaction.h"

#include "common/TextUtils.h"
#include "common/tinybind.h"

#include <tinyxml.h>

#include <memory>
#include <cctype>
#include <sstream>

namespace {

const char* const hidden = "***";

void hideAttribute(TiXmlElement& element, const char* name)
{
    if (element.Attribute(name) != nullptr) {
        element.SetAttribute(name, hidden);
    }
}

/// Hides the secrets of element and everything below it; inRequest tells
/// that the element belongs to a request document.
void hideSecrets(TiXmlElement& element, bool inRequest)
{
    hideAttribute(element, "password");
    hideAttribute(element, "session_id");
    if (element.ValueStr() == "setting") {
        const char* type = element.Attribute("type");
        if (inRequest || (type != nullptr && std::string(type) == "password")) {
            hideAttribute(element, "value");
        }
        if (type != nullptr && std::string(type) == "password") {
            hideAttribute(element, "default");
        }
    }
    for (TiXmlElement* child = element.FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        hideSecrets(*child, inRequest);
    }
}

/// Without a document the names tell nothing of the element types, so every
/// quoted value after a name that could hold a secret goes, up to its closing
/// quote or, for an unterminated one, to the end.
std::string hideQuotedSecrets(const std::string& text)
{
    static const char* const names[] = {"password", "session_id", "value", "default"};
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        for (const char* name : names) {
            const std::string key(name);
            const bool startsWord = i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) ||
                                                text[i - 1] == '_' || text[i - 1] == '-');
            if (!startsWord || text.compare(i, key.size(), key) != 0) {
                continue;
            }
            std::size_t j = i + key.size();
            while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) {
                ++j;
            }
            if (j >= text.size() || text[j] != '=') {
                continue;
            }
            ++j;
            while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) {
                ++j;
            }
            if (j >= text.size() || (text[j] != '"' && text[j] != '\'')) {
                continue;
            }
            const std::size_t close = text.find(text[j], j + 1);
            out += key + "=\"***\"";
            i = close == std::string::npos ? text.size() : close + 1;
            replaced = true;
            break;
        }
        if (!replaced) {
            out += text[i++];
        }
    }
    return out;
}

bool isRequest(const TiXmlNode& node)
{
    const TiXmlDocument* document = node.GetDocument();
    const TiXmlElement* root = document != nullptr ? document->RootElement() : node.ToElement();
    return root != nullptr && root->ValueStr() == "request";
}

}  // namespace

std::string printForLog(const TiXmlNode& node)
{
    const bool inRequest = isRequest(node);
    std::unique_ptr<TiXmlNode> copy(node.Clone());
    if (TiXmlElement* element = copy->ToElement()) {
        hideSecrets(*element, inRequest);
    } else {
        for (TiXmlElement* e = copy->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
            hideSecrets(*e, inRequest);
        }
    }
    std::ostringstream os;
    os << *copy;
    // Source addresses travel with their user and password wherever they stand.
    return redactUrlPassword(os.str());
}

std::string redactForLog(const std::string& text)
{
    TiXmlDocument document;
    try {
        tinybind::parse(document, text);
        return printForLog(document);
    } catch (const tinybind::err&) {
        return redactUrlPassword(hideQuotedSecrets(text));
    }
}
