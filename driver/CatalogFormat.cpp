/*
 * Fills the placeholders of a catalog text through boost::format with its format errors silenced.
 */
#include "driver/CatalogFormat.h"

#include "messages/Messages.h"

#include <boost/format.hpp>

namespace driver {

std::string catalogFormat(const char* key, const std::vector<std::string>& arguments)
{
    boost::format f;
    // Has to come before parse, which could otherwise throw on a malformed text.
    f.exceptions(boost::io::no_error_bits);
    f.parse(Messages::getMessage(key));
    for (const std::string& argument : arguments) {
        f % argument;
    }
    return f.str();
}

}  // namespace driver
