#include "FuzzSupport.h"

#include "catalog/CatalogSettings.h"
#include "common/Log.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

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

void put(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace fuzzsupport
