#include "common/tinybind.h"

#include "common/fileops.h"

#include <sstream>

namespace {

void requireElement(tinybind::Element element)
{
    if (!element) {
        throw tinybind::err(0, "no element pointer");
    }
}

/// " (row:R col:C)" of an element, counted from 1 as an editor shows them.
std::string position(const TiXmlElement& element)
{
    std::ostringstream os;
    os << " (row:" << element.Row() << " col:" << element.Column() << ")";
    return os.str();
}

TiXmlElement* firstChildElement(TiXmlElement& parent, const std::string& name)
{
    return name.empty() ? parent.FirstChildElement() : parent.FirstChildElement(name);
}

}  // namespace

tinybind::notfound::notfound(const std::string& parentTag, const std::string& childName)
    : err(1, "There is no child element '" + childName + "' in tag '" + parentTag + "'")
{
}

tinybind::Document::Document(const std::string& path) : TiXmlDocument(path)
{
    if (!fileops::exists(path)) {
        throw err(-1, "File " + path + " not exists");
    }
    if (fileops::is_directory(path)) {
        throw err(-1, path + " is directory, xml file expected.");
    }
    if (!LoadFile()) {
        // TinyXML's ErrorRow and ErrorCol already count from 1.
        throw parse_err(ErrorId(), ErrorDesc(), ErrorRow(), ErrorCol());
    }
}

tinybind::Document::~Document() = default;

void tinybind::Children::next()
{
    if (current) {
        current = name.empty() ? current->NextSiblingElement() : current->NextSiblingElement(name);
    }
}

tinybind::Element tinybind::root(TiXmlDocument& document, const std::string& expectedName)
{
    TiXmlElement* element = document.FirstChildElement();
    if (element == nullptr) {
        throw err(document.ErrorId(), document.ErrorDesc());
    }
    if (!expectedName.empty() && element->ValueStr() != expectedName) {
        throw err(1, "Root element name not match");
    }
    return element;
}

std::string tinybind::attribute(Element element, const std::string& name)
{
    requireElement(element);
    const std::string* value = element->Attribute(name);
    return value != nullptr ? *value : std::string();
}

std::string tinybind::requiredAttribute(Element element, const std::string& name)
{
    requireElement(element);
    const std::string* value = element->Attribute(name);
    if (value == nullptr) {
        throw err(1, "There is no attribute '" + name + "' in element " + element->ValueStr() + position(*element));
    }
    return *value;
}

tinybind::Element tinybind::child(Element element, const std::string& name)
{
    requireElement(element);
    TiXmlElement* found = element->FirstChildElement(name);
    if (found == nullptr) {
        throw notfound(element->ValueStr(), name);
    }
    return found;
}

tinybind::Children tinybind::findChild(Element element, const std::string& name)
{
    requireElement(element);
    return Children(name, firstChildElement(*element, name));
}

std::string tinybind::text(Element element, bool optional)
{
    requireElement(element);
    const TiXmlText* found = nullptr;
    for (const TiXmlNode* node = element->FirstChild(); node != nullptr; node = node->NextSibling()) {
        const TiXmlText* textNode = node->ToText();
        if (textNode == nullptr) {
            continue;
        }
        if (found != nullptr) {
            throw err(1, "There is not only text node in element '" + element->ValueStr() + "'" + position(*element));
        }
        found = textNode;
    }
    if (found != nullptr) {
        return found->ValueStr();
    }
    if (optional) {
        return std::string();
    }
    throw err(1, "Text node not found in element '" + element->ValueStr() + "'" + position(*element));
}
