#include "common/tinybind.h"

#include "common/TextUtils.h"
#include "common/Utf8.h"
#include "common/fileops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <sstream>
#include <utility>
#include <vector>

namespace {

void requireElement(tinybind::Element element)
{
    if (!element) {
        throw tinybind::err(0, "no element pointer");
    }
}

TiXmlElement* firstChildElement(TiXmlElement& parent, const std::string& name)
{
    return name.empty() ? parent.FirstChildElement() : parent.FirstChildElement(name);
}

/// Walks a document the way TinyXML's parser does, step for step but without
/// recursion and without building anything, to learn how deep TinyXML would
/// nest and how many nodes it would make. The walk must never end before
/// TinyXML does: TinyXML keeps every element it made before an error, and a
/// tree deep enough overflows the stack while it is built or freed. So the
/// walk reads each construct as TinyXML does, quirks included:
/// - a character reference "&#" reaches to the next ";", wherever that is,
///   and swallows everything between when the digits just before the ";" fit,
///   a quote, a "<" or whole tags included;
/// - content ends at any "</", which must be "</", the element's name, white
///   space and ">";
/// - "<!" and "<?" nodes other than comments, CDATA and declarations end at
///   the first ">", quotes or not; a start tag is "<" right before a letter,
///   "_" or any byte from 127 up, and anything else after "<" is such a node.
/// Where the walk stops, TinyXML has failed. Where the two could read a
/// construct differently (an XML declaration of an unusual shape), the
/// document is refused. Every step moves forward, so the walk takes linear
/// time.
class ShapeCheck {
public:
    explicit ShapeCheck(const std::string& text) : text(text), n(text.size()) {}

    void run()
    {
        const std::size_t invalid = invalidUtf8At(text);
        if (invalid != std::string::npos) {
            refuse(text[invalid] == '\0' ? "NUL character in document" : "Invalid UTF-8 text", invalid);
        }
        // TinyXML reads a leading byte order mark as white space; anywhere else it was refused above.
        std::size_t i = startsWith(0, "\xEF\xBB\xBF") ? 3 : 0;
        while (i != std::string::npos) {
            i = skipSpace(i);
            if (i >= n) {
                return;
            }
            if (text[i] != '<') {
                if (open.empty()) {
                    return;  // between top-level nodes TinyXML ends the document at anything but "<"
                }
                i = characters(i, '<');
                if (i != std::string::npos) {
                    --i;  // the "<" that ended the text starts the next node
                }
            } else if (!open.empty() && startsWith(i, "</")) {
                i = endTag(i);
            } else {
                i = node(i);
            }
        }
    }

private:
    [[noreturn]] void refuse(const std::string& what, std::size_t at) const
    {
        int row = 0;
        int col = 0;
        std::string message = what;
        if (at != std::string::npos) {
            row = 1;
            col = 1;
            for (std::size_t k = 0; k < at; ++k) {
                if (text[k] == '\n') {
                    ++row;
                    col = 1;
                } else {
                    ++col;
                }
            }
            message += " (row:" + std::to_string(row) + " col:" + std::to_string(col) + ")";
        }
        throw tinybind::parse_err(TiXmlBase::TIXML_ERROR_PARSING_ELEMENT, message, row, col);
    }

    void countNode(std::size_t at)
    {
        if (++nodes > tinybind::maxNodes) {
            refuse("Document holds more than " + std::to_string(tinybind::maxNodes) + " nodes", at);
        }
    }

    static bool isSpace(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

    // TinyXML takes every byte from 127 up as a letter.
    static bool nameStart(char c)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 127 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
    }

    static bool nameChar(char c)
    {
        return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    static bool isHexDigit(char c) { return hexDigitValue(c) >= 0; }

    bool startsWith(std::size_t i, const char* prefix) const
    {
        return text.compare(i, std::char_traits<char>::length(prefix), prefix) == 0;
    }

    bool startsWithNoCase(std::size_t i, const char* prefix) const
    {
        for (; *prefix != '\0'; ++prefix, ++i) {
            if (i >= n || std::tolower(static_cast<unsigned char>(text[i])) != *prefix) {
                return false;
            }
        }
        return true;
    }

    std::size_t skipSpace(std::size_t i) const
    {
        while (i < n && isSpace(text[i])) {
            ++i;
        }
        return i;
    }

    std::size_t skipName(std::size_t i) const
    {
        while (i < n && nameChar(text[i])) {
            ++i;
        }
        return i;
    }

    /// The offset after the first end found from i on; npos without one.
    std::size_t after(std::size_t i, const char* end) const
    {
        const std::size_t at = text.find(end, i);
        return at == std::string::npos ? at : at + std::char_traits<char>::length(end);
    }

    /// A node that starts with "<" at i, sorted as TinyXML sorts it; the
    /// offset after it, npos where TinyXML ends or fails.
    std::size_t node(std::size_t i)
    {
        countNode(i);
        if (startsWithNoCase(i, "<?xml")) {
            return declaration(i);
        }
        if (startsWith(i, "<!--")) {
            return after(i + 4, "-->");
        }
        if (startsWith(i, "<![CDATA[")) {
            return after(i + 9, "]]>");  // no references inside
        }
        if (!startsWith(i, "<!") && i + 1 < n && nameStart(text[i + 1])) {
            return startTag(i);
        }
        return after(i + 1, ">");
    }

    /// Characters of a text or a quoted attribute value from i up to end:
    /// the offset after end, npos where TinyXML fails (no end, a character
    /// reference it cannot read, nothing after the end).
    std::size_t characters(std::size_t i, char end) const
    {
        while (i < n && text[i] != end) {
            i = text[i] == '&' ? reference(i) : i + 1;
            if (i == std::string::npos) {
                return i;
            }
        }
        return i + 1 < n ? i + 1 : std::string::npos;
    }

    /// A reference at i ("&..."): the offset after it, npos where TinyXML
    /// fails. Only a numeric one can hold markup: TinyXML takes it to the next
    /// ";" and reads the digits backwards from there to the last "x" (hex) or
    /// "#" (decimal), so whatever lies before those digits is swallowed.
    std::size_t reference(std::size_t i) const
    {
        if (i + 2 >= n || text[i + 1] != '#') {
            return i + 1;  // a named reference or a lone "&" holds no markup
        }
        const bool hex = text[i + 2] == 'x';
        if (hex && i + 3 >= n) {
            return std::string::npos;
        }
        const std::size_t semicolon = text.find(';', i + (hex ? 3 : 2));
        if (semicolon == std::string::npos) {
            return semicolon;
        }
        const char mark = hex ? 'x' : '#';
        for (std::size_t k = semicolon - 1; text[k] != mark; --k) {
            if (!(hex ? isHexDigit(text[k]) : isDigit(text[k]))) {
                return std::string::npos;
            }
        }
        return semicolon + 1;
    }

    /// "</" at i in the content of the innermost open element: the offset
    /// after it when it closes that element, npos where TinyXML fails. Like
    /// TinyXML, the name must follow "</" but may itself be followed by more
    /// name characters only to fail.
    std::size_t endTag(std::size_t i)
    {
        const auto [start, length] = open.back();
        if (text.compare(i + 2, length, text, start, length) != 0) {
            return std::string::npos;
        }
        i = skipSpace(i + 2 + length);
        if (i >= n || text[i] != '>') {
            return std::string::npos;
        }
        open.pop_back();
        return i + 1;
    }

    /// A start tag at i: its attributes, and one level deeper unless it is
    /// empty ("/>"). npos where TinyXML fails.
    std::size_t startTag(std::size_t tag)
    {
        std::size_t i = skipName(tag + 1);
        const std::size_t nameLength = i - (tag + 1);
        int attributes = 0;
        while (true) {
            i = skipSpace(i);
            if (i >= n) {
                return std::string::npos;
            }
            if (text[i] == '/') {
                return i + 1 < n && text[i + 1] == '>' ? i + 2 : std::string::npos;
            }
            if (text[i] == '>') {
                if (open.size() >= static_cast<std::size_t>(tinybind::maxDepth)) {
                    refuse("Elements nested deeper than " + std::to_string(tinybind::maxDepth) + " levels", tag);
                }
                open.emplace_back(tag + 1, nameLength);
                return i + 1;
            }
            if (!nameStart(text[i])) {
                return std::string::npos;
            }
            if (++attributes > tinybind::maxAttributes) {
                refuse("Element with more than " + std::to_string(tinybind::maxAttributes) + " attributes", tag);
            }
            countNode(i);
            i = skipSpace(skipName(i));
            if (i >= n || text[i] != '=') {
                return std::string::npos;
            }
            i = skipSpace(i + 1);
            if (i >= n) {
                return std::string::npos;
            }
            if (text[i] == '"' || text[i] == '\'') {
                i = characters(i + 1, text[i]);
                if (i == std::string::npos) {
                    return i;
                }
                continue;
            }
            // An unquoted value runs to white space or the tag's end, without references; a quote in it fails.
            while (i < n && !isSpace(text[i]) && text[i] != '/' && text[i] != '>') {
                if (text[i] == '"' || text[i] == '\'') {
                    return std::string::npos;
                }
                ++i;
            }
        }
    }

    /// An XML declaration at i. TinyXML reads quoted values only after the
    /// names it knows and skips the rest of a declaration word by word, so the
    /// only shape that both read alike is accepted: white space, then
    /// name="value" pairs (plain values: letters, digits and ".:/+_-") each
    /// after white space, and "?>" or ">".
    std::size_t declaration(std::size_t start)
    {
        std::size_t i = start + 5;
        while (true) {
            const std::size_t before = i;
            i = skipSpace(i);
            if (i < n && text[i] == '>') {
                return i + 1;
            }
            if (startsWith(i, "?>")) {
                return i + 2;
            }
            if (i == before || i >= n || !isAsciiNameStart(text[i])) {
                refuse("Error parsing Declaration.", start);
            }
            i = skipSpace(skipAsciiName(i));
            if (i >= n || text[i] != '=') {
                refuse("Error parsing Declaration.", start);
            }
            i = skipSpace(i + 1);
            if (i >= n || (text[i] != '"' && text[i] != '\'')) {
                refuse("Error parsing Declaration.", start);
            }
            const char quote = text[i++];
            while (i < n && isPlainValueChar(text[i])) {
                ++i;
            }
            if (i >= n || text[i] != quote) {
                refuse("Error parsing Declaration.", start);
            }
            ++i;
        }
    }

    static bool isAsciiNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

    std::size_t skipAsciiName(std::size_t i) const
    {
        while (i < n && (isAsciiNameStart(text[i]) || (text[i] >= '0' && text[i] <= '9') || text[i] == '-' ||
                         text[i] == '.' || text[i] == ':')) {
            ++i;
        }
        return i;
    }

    static bool isPlainValueChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::char_traits<char>::find(".:/+_-", 6, c) != nullptr;
    }

    const std::string& text;
    const std::size_t n;
    std::size_t nodes = 0;
    /// The open elements, innermost last: where each name starts, and its length.
    std::vector<std::pair<std::size_t, std::size_t>> open;
};

/// The file's content, at most one byte past the document bound.
bool readBounded(const std::string& path, std::string& content)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    content.clear();
    char buffer[65536];
    bool ok = true;
    while (content.size() <= tinybind::maxDocumentBytes) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return ok;
}

/// Frees the nodes of document without recursion, children before parents.
void clearFlat(TiXmlDocument& document)
{
    TiXmlNode* node = document.FirstChild();
    while (node != nullptr) {
        if (node->FirstChild() != nullptr) {
            node = node->FirstChild();
            continue;
        }
        TiXmlNode* parent = node->Parent();
        TiXmlNode* next = node->NextSibling();
        parent->RemoveChild(node);
        node = next != nullptr ? next : (parent != &document ? parent : nullptr);
    }
}

/// The shape check keeps TinyXML within the depth bound; should a document
/// ever slip past it with a tree deeper than that, the tree is freed here,
/// without recursion, and the document refused, so that no reader walks it.
void refuseTooDeep(TiXmlDocument& document)
{
    // Elements count from 1 below the document; their text lies one deeper.
    const int deepest = tinybind::maxDepth + 1;
    std::vector<std::pair<const TiXmlNode*, int>> pending = {{&document, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > deepest) {
            const int row = node->Row();
            const int col = node->Column();
            clearFlat(document);
            throw tinybind::parse_err(TiXmlBase::TIXML_ERROR_PARSING_ELEMENT,
                                      "Elements nested deeper than " + std::to_string(tinybind::maxDepth) +
                                          " levels (row:" + std::to_string(row) + " col:" + std::to_string(col) + ")",
                                      row, col);
        }
        for (const TiXmlNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
            pending.push_back({child, depth + 1});
        }
    }
}

}  // namespace

std::string tinybind::prepare(const std::string& text)
{
    if (text.size() > maxDocumentBytes) {
        throw parse_err(TiXmlBase::TIXML_ERROR_PARSING_ELEMENT,
                        "Document larger than " + std::to_string(maxDocumentBytes / (1024 * 1024)) + " MiB", 0, 0);
    }
    // Line ends as TinyXML's own file loading leaves them: CR LF and CR become LF. The shape check reads the
    // very text TinyXML reads.
    std::string normalized;
    normalized.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            normalized += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            normalized += text[i];
        }
    }
    ShapeCheck(normalized).run();
    return normalized;
}

void tinybind::parse(TiXmlDocument& document, const std::string& text)
{
    document.Parse(prepare(text).c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    refuseTooDeep(document);
    if (document.Error()) {
        // TinyXML's ErrorRow and ErrorCol already count from 1.
        throw parse_err(document.ErrorId(), document.ErrorDesc(), document.ErrorRow(), document.ErrorCol());
    }
}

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
    std::string content;
    if (!readBounded(path, content)) {
        throw parse_err(TIXML_ERROR_OPENING_FILE, "Failed to open file", 0, 0);
    }
    parse(*this, content);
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
        throw err(1, "There is no attribute '" + name + "' in element " + element->ValueStr() + position(element));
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

std::string tinybind::position(Element element)
{
    requireElement(element);
    std::ostringstream os;
    os << " (row:" << element->Row() << " col:" << element->Column() << ")";
    return os.str();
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
            throw err(1, "There is not only text node in element '" + element->ValueStr() + "'" + position(element));
        }
        found = textNode;
    }
    if (found != nullptr) {
        return found->ValueStr();
    }
    if (optional) {
        return std::string();
    }
    throw err(1, "Text node not found in element '" + element->ValueStr() + "'" + position(element));
}
