// The component options file, ~/.morvane/options.ini: its [product]
// sections of name=value entries, as the settings and the parameter manager
// read them.
#include "FuzzSupport.h"

#include "common/ComponentOptionsFile.h"
#include "common/error.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::quiet();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::size_t entries = 0;
    try {
        readComponentOptionsSections(
            in,
            [&](const std::string& productId, const std::string& name, const std::string& value, int) {
                entries += productId.size() + name.size() + value.size() + 1;
            },
            [&](int, const std::string& why) { entries += why.size(); });
    } catch (const error&) {
    }
    return 0;
}
