#ifndef COMMON_TINYBIND_H
#define COMMON_TINYBIND_H

#include <tinyxml.h>

#include <cstddef>
#include <string>

/// Strict access to XML files over the TinyXML document model. Every lookup
/// either returns what it finds or throws a tinybind::err naming the missing
/// attribute, child or text with the element and its position, so that every
/// reader reports a defective input file in the same words.
namespace tinybind {

/// A failed load or lookup. Thrown by value and caught by reference; kept free
/// of virtual functions on purpose, so catching tinybind::err also catches the
/// two kinds below.
class err {
public:
    err(int code, const std::string& message) : code(code), message(message) {}

    /// -1 for a missing file or a directory; 0 for a lookup on an empty handle;
    /// 1 for a missing attribute, child or text and a wrong root element;
    /// otherwise TinyXML's error id.
    int code;
    std::string message;
};

/// A required child element is missing (code 1).
class notfound : public err {
public:
    notfound(const std::string& parentTag, const std::string& childName);
};

/// The file does not parse: TinyXML's error id and description, with the
/// position of the fault counted from 1 (0 when TinyXML knows none).
class parse_err : public err {
public:
    parse_err(int code, const std::string& message, int row, int col) : err(code, message), row(row), col(col) {}

    int row;
    int col;
};

/// Bounds that every document read from outside keeps. TinyXML parses,
/// copies and frees elements recursively and compares each attribute with
/// every earlier one of its element, so a hostile file must be refused before
/// TinyXML sees it; no real catalog comes near any of these.
constexpr int maxDepth = 256;
constexpr std::size_t maxDocumentBytes = 16 * 1024 * 1024;
constexpr std::size_t maxNodes = 500000;
constexpr int maxAttributes = 100;

/// Parses text (the content of an XML file or message) into document. Text
/// that is not valid UTF-8 (a NUL, or a byte order mark after the first
/// character, included), that is larger than maxDocumentBytes, holds more than
/// maxNodes nodes, nests elements deeper than maxDepth, gives an element more
/// than maxAttributes attributes or has an XML declaration of another shape
/// than name="value" pairs is refused before TinyXML sees it, the way TinyXML
/// would read it (character references that swallow markup included), in
/// time linear in its size. Throws parse_err for that and for every syntax
/// error TinyXML finds; document then holds what TinyXML made before the
/// error, never deeper than the bound.
void parse(TiXmlDocument& document, const std::string& text);

/// The refusals of parse on their own: text as TinyXML must be given it (line
/// ends made LF), or parse_err. What TinyXML then builds from it never nests
/// deeper than maxDepth elements.
std::string prepare(const std::string& text);

/// A parsed XML file. Construction loads the file, so a Document that exists
/// always holds a parsed document.
class Document : public TiXmlDocument {
public:
    /// Loads path. Throws err (code -1) when it does not exist or is a
    /// directory, parse_err when it cannot be read or does not parse (see
    /// parse).
    explicit Document(const std::string& path);
    ~Document() override;
};

/// A handle to one element of a document, or to none.
class Element {
public:
    Element(TiXmlElement* element = nullptr) : element(element) {}

    explicit operator bool() const { return element != nullptr; }
    TiXmlElement* get() const { return element; }
    TiXmlElement* operator->() const { return element; }
    TiXmlElement& operator*() const { return *element; }

private:
    TiXmlElement* element;
};

/// A cursor over the child elements of one element that have a given name,
/// or over all of them when the name is empty:
///     for (auto c = tinybind::findChild(e, "item"); c; c.next()) { use(*c); }
class Children {
public:
    Children(const std::string& name, Element first) : name(name), current(first) {}

    /// True while the cursor stands on an element.
    explicit operator bool() const { return static_cast<bool>(current); }
    Element operator*() const { return current; }
    TiXmlElement* operator->() const { return current.get(); }
    /// Moves to the next sibling element of the same name (of any name when the
    /// name is empty); afterwards the cursor may be exhausted.
    void next();

    std::string name;
    Element current;
};

/// The document's first child element. Throws err with the document's error id
/// and description when there is none, and err code 1 "Root element name not
/// match" when expectedName is not empty and differs from the element's tag.
Element root(TiXmlDocument& document, const std::string& expectedName);

/// An optional attribute: its value, or empty text when it is absent.
std::string attribute(Element element, const std::string& name);
/// A required attribute; throws err code 1 naming the attribute, the element
/// and the element's row and column when it is absent.
std::string requiredAttribute(Element element, const std::string& name);
/// " (row:R col:C)": the element's position, counted from 1 as an editor shows it.
std::string position(Element element);
/// The first child element of that name; throws notfound when there is none.
Element child(Element element, const std::string& name);
/// A cursor on the first child element of that name (any name when empty).
Children findChild(Element element, const std::string& name);
/// The element's only text node. An element with no text gives empty text when
/// optional, else throws err code 1; an element with two text nodes throws
/// err code 1.
std::string text(Element element, bool optional);

// Every lookup on an empty handle throws err code 0 "no element pointer".

}  // namespace tinybind

#endif
