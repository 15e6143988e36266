#include "packages/PackageErrors.h"

#include "messages/Messages.h"

#include <boost/format.hpp>

namespace packageErrors {

std::string catalogText(const char* key)
{
    const std::string& text = Messages::getMessage(key);
    try {
        return boost::str(boost::format(text));
    } catch (const boost::io::format_error&) {
        // A translation with a stray '%' must not hide the failure it reports.
        return text;
    }
}

error repositoryError(const char* key)
{
    error e(1, 1, 1, 3);
    e << catalogText(key);
    return e;
}

}  // namespace packageErrors
