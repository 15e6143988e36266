// What the yum installation script prints for a solve run, read into the
// installed packages the transaction would remove, which become removers.
#include "FuzzSupport.h"

#include "install/InstallYum.h"
#include "packages/Repository.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::quiet();
    Repository repository;
    for (const std::string& name : InstallYum::removalsOf(std::string(reinterpret_cast<const char*>(data), size))) {
        repository.addRemoverFor(name);
    }
    return 0;
}
