// A request document of the web wizard's back end, as the web server hands
// it over: the envelope, the command's name, every command body reader and
// the log line made of it. The document also goes through the XML depth
// oracle.
#include "FuzzSupport.h"

#include "common/error.h"
#include "common/tinybind.h"
#include "webui/BackendProtocol.h"
#include "webui/SecretRedaction.h"

#include <tinyxml.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::quiet();
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzzsupport::checkXmlDepth(text);
    redactForLog(text);
    TiXmlDocument document;
    TiXmlElement* request = nullptr;
    try {
        request = BackendProtocol::parseRequest(text, document);
        BackendProtocol::commandName(request);
    } catch (const error&) {
        return 0;
    } catch (const tinybind::err&) {
        return 0;
    }
    BackendProtocol protocol;
    protocol.reset();
    // Each reader on its own, as the command would call it.
    const std::function<void()> readers[] = {
        [&] { protocol.parseProductSelection(request); },
        [&] { protocol.parseComponentSelection(request); },
        [&] {
            bool confirm = false;
            protocol.parseReinstallOldPatch(request, confirm);
        },
        [&] { protocol.parseExamine(request, {}); },
        [&] { protocol.parseComponentParams(request); },
        [&] {
            BackendProtocol::Preferences preferences;
            TiXmlElement* element = request->FirstChildElement("preferences");
            if (element != nullptr) {
                protocol.parsePreferences(preferences, element);
            }
        },
        [&] { BackendProtocol::parseCommandSize(request); },
        [&] { BackendProtocol::parseProductIcon(request); },
        [&] { BackendProtocol::parseLocale(request); },
    };
    for (const auto& read : readers) {
        try {
            read();
        } catch (const error&) {
        } catch (const tinybind::err&) {
        }
    }
    protocol.document();
    return 0;
}
