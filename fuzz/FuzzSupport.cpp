/*
 * Gives fuzz targets quiet logging, input splitting, a scratch directory and a check on XML
 * nesting. The scratch directory is made by the first scratch() call, which also registers its
 * removal, and later calls return the same path. checkXmlDepth() reports a tree that is too deep
 * by aborting, which ends the process on that input.
 */
#include "FuzzSupport.h"

#include "catalog/CatalogSettings.h"
#include "common/Log.h"
#include "common/tinybind.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace fuzzsupport {

void quiet()
{
    Log::consoleLevel = -1;
    Log::fileLevel = -1;
    Log::bufferLevel = -1;
    Log::captureLevel = -1;
    catalogSettings::extCatalogUrl = "http://127.0.0.1:9/feed";
}

std::vector<std::string> parts(const std::string& text, std::size_t count)
{
    static const std::string separator = "\n----\n";
    std::vector<std::string> result;
    std::string::size_type start = 0;
    // With count 2, "a\n----\nb\n----\nc" gives "a" and "b\n----\nc". The result has at least one
    // element, even for empty text or a count of 0.
    while (result.size() + 1 < count) {
        const std::string::size_type at = text.find(separator, start);
        if (at == std::string::npos) {
            break;
        }
        result.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    result.push_back(text.substr(start));
    return result;
}

namespace {

std::string makeScratch()
{
    char name[] = "/tmp/morvane-fuzz.XXXXXX";
    if (::mkdtemp(name) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    // The handler captures nothing, so it needs a static string. Constructed before std::atexit()
    // is called, the string is destroyed only after the handler has run.
    static std::string removal;
    removal = std::string("rm -rf '") + name + "'";
    std::atexit([] { (void)!std::system(removal.c_str()); });
    return name;
}

}  // namespace

const std::string& scratch()
{
    static const std::string dir = makeScratch();
    return dir;
}

void checkXmlDepth(const std::string& text)
{
    std::string prepared;
    try {
        prepared = tinybind::prepare(text);
    } catch (const tinybind::parse_err&) {
        return;  // refused before TinyXML saw it
    }
    TiXmlDocument document;
    document.Parse(prepared.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    // A list of pending nodes replaces recursion, so walking a deep tree does not use up the call
    // stack.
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
}

void put(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace fuzzsupport
