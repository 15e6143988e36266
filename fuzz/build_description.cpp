// A build description file read whole by BuildInfFile, and through the XML
// depth oracle.
#include "FuzzSupport.h"

#include "catalog/BuildInfFile.h"
#include "common/NeedSelfUpgrade.h"
#include "common/error.h"
#include "common/tinybind.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::quiet();
    const std::string path = fuzzsupport::scratch() + "/build.inf3";
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzzsupport::checkXmlDepth(text);
    fuzzsupport::put(path, text);
    try {
        BuildInfFile file(path, "build.inf3");
    } catch (const error&) {
    } catch (const tinybind::err&) {
    } catch (const SelfUpgrade::NeedSelfUpgrade&) {
    }
    return 0;
}
