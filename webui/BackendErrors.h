#ifndef WEBUI_BACKENDERRORS_H
#define WEBUI_BACKENDERRORS_H

#include "common/error.h"

#include <string>

/// The errors the document code raises. Its sources are split by document
/// kind, but the internal error names them all "BackendProtocol".
inline error protocolError(int line)
{
    return internalError("BackendProtocol", line);
}

/// A request the back end cannot read: error (classInternal, repeatNoAdvice,
/// stateStable, supportNeeded) with the text.
inline error requestError(const std::string& text)
{
    error e(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded);
    e << text;
    return e;
}

/// The text of the back end's refusal of a command that would change the
/// wizard while an installation is open (running, or ended and not yet
/// acknowledged). The web server shows its own words for it.
inline constexpr const char* installationOpenRefusal = "background installation task in progress";

#endif
