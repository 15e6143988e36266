// What the yum installation script prints for a solve run, read into the
// installed packages the transaction would remove, which become removers.
#include "FuzzSupport.h"

#include "common/error.h"
#include "install/InstallYum.h"
#include "packages/InputScope.h"
#include "packages/Repository.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::quiet();
    const InputScope scope;
    Repository repository(fuzzsupport::providesOfOneInput);
    try {
        for (const std::string& name : InstallYum::removalsOf(std::string(reinterpret_cast<const char*>(data), size))) {
            // A name that does not read as a package name fails the resolution with its error.
            repository.addRemoverFor(name);
        }
    } catch (const error&) {
    }
    return 0;
}
