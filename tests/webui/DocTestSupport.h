#ifndef TESTS_WEBUI_DOCTESTSUPPORT_H
#define TESTS_WEBUI_DOCTESTSUPPORT_H

#include "webui/BackendProtocol.h"

#include "support/TestSupport.h"

#include <tinyxml.h>

#include <sstream>
#include <string>

namespace webuitest {

/// The answer's root as printed, without the declaration.
inline std::string answerRoot(BackendProtocol& protocol)
{
    std::ostringstream os;
    os << protocol.root();
    return os.str();
}

inline std::string withoutLastNewline(std::string text)
{
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

/// The golden file of that name, without its final line feeds.
inline std::string golden(const std::string& name)
{
    return withoutLastNewline(testsupport::readFile(std::string(WEBUI_DATA) + "/golden/" + name));
}

}  // namespace webuitest

#endif
