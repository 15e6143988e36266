/*
 * Fills the placeholders of a catalog text with values in order; too many or too few values raise
 * nothing, and a text boost::format rejects comes back unformatted.
 */
#include "packages/MessageFormat.h"

#include "messages/Messages.h"

#include <boost/format.hpp>

std::string formatMessage(const char* key, std::initializer_list<std::string> values)
{
    const std::string& text = Messages::getMessage(key);
    try {
        boost::format f(text);
        f.exceptions(boost::io::all_error_bits ^ (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
        for (const std::string& value : values) {
            f % value;
        }
        return f.str();
    } catch (const boost::io::format_error&) {
        return text;
    }
}
