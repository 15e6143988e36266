#include "messages/MessageFormat.h"

#include "messages/Messages.h"

#include <boost/format.hpp>

namespace {

template <class Iterator>
std::string fill(const std::string& text, Iterator first, Iterator last)
{
    try {
        // The text is parsed with every check on, so a malformed one is caught
        // below; only the count of values is allowed to differ.
        boost::format f(text);
        f.exceptions(boost::io::all_error_bits ^ (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
        for (; first != last; ++first) {
            f % *first;
        }
        return f.str();
    } catch (const boost::io::format_error&) {
        return text;
    }
}

}  // namespace

std::string formatMessage(const char* key, std::initializer_list<std::string> values)
{
    return fill(Messages::getMessage(key), values.begin(), values.end());
}

std::string formatMessage(const char* key, const std::vector<std::string>& values)
{
    return fill(Messages::getMessage(key), values.begin(), values.end());
}

std::string formatText(const std::string& text, std::initializer_list<std::string> values)
{
    return fill(text, values.begin(), values.end());
}

std::string formatText(const std::string& text, const std::vector<std::string>& values)
{
    return fill(text, values.begin(), values.end());
}
