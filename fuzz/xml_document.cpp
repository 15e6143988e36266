// Any XML document through the bounded reader. Whatever the reader lets
// TinyXML parse must not nest deeper than the bound: see
// fuzzsupport::checkXmlDepth.
#include "FuzzSupport.h"

#include "common/tinybind.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::quiet();
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzzsupport::checkXmlDepth(text);
    TiXmlDocument document;
    try {
        tinybind::parse(document, text);
    } catch (const tinybind::parse_err&) {
    }
    return 0;
}
