// One request to the status server, answered from the shared progress record.
// Run it inside tests/sandbox/nsbox: it attaches the record.
#include "FuzzSupport.h"

#include "report/StatusServer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::quiet();
    buildStatusResponse(std::string(reinterpret_cast<const char*>(data), size), true);
    statusServerStop = 0;
    return 0;
}
