// Any XML document through the bounded reader. Whatever the reader lets
// TinyXML parse must not nest deeper than the bound: TinyXML's depth on the
// tree it built (also when it stopped at an error) is checked without
// recursion.
#include "FuzzSupport.h"

#include "common/tinybind.h"

#include <cstdlib>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::quiet();
    TiXmlDocument document;
    try {
        tinybind::parse(document, std::string(reinterpret_cast<const char*>(data), size));
    } catch (const tinybind::parse_err& e) {
        if (e.message.rfind("Elements nested deeper", 0) == 0 || e.message.rfind("Invalid UTF-8", 0) == 0) {
            return 0;  // refused before TinyXML saw it
        }
    }
    std::vector<std::pair<const TiXmlNode*, int>> pending = {{&document, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        // Elements count from 1 below the document; their text one deeper.
        if (depth > tinybind::maxDepth + 1) {
            std::abort();
        }
        for (const TiXmlNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
            pending.push_back({child, depth + 1});
        }
    }
    return 0;
}
