/*
 * Fills message placeholders through boost::format, whose error exceptions are switched off before
 * the text is parsed.
 */
#include "catalog/CatalogText.h"

#include "messages/Messages.h"

#include <boost/format.hpp>

std::string catalogText(const char* key, std::initializer_list<std::string> values)
{
    boost::format f;
    f.exceptions(boost::io::no_error_bits);
    f.parse(Messages::getMessage(key));
    for (const std::string& value : values) {
        f % value;
    }
    return f.str();
}
