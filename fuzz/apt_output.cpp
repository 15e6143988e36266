// What apt-get prints for a dry run of an installation, read line by line
// into the packages apt adds and removes, as the Debian installer reads it.
#include "FuzzSupport.h"

#include "common/TextUtils.h"
#include "common/error.h"
#include "install/InstallDeb.h"
#include "packages/InputScope.h"
#include "packages/Repository.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::quiet();
    const InputScope scope;
    std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
    Repository repository(fuzzsupport::providesOfOneInput);
    AptDryRun dryRun(repository);
    try {
        for (std::string line; std::getline(lines, line);) {
            dryRun.read(trim(line));
        }
    } catch (const error&) {
    }
    return 0;
}
