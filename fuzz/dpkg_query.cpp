// What dpkg-query prints for the installed-system source of a Debian host:
// filtered to the records of installed packages and read into a repository,
// as the brief read does.
#include "FuzzSupport.h"

#include "common/error.h"
#include "packages/Repository.h"
#include "packages/SourceSysStd.h"

#include <cstdio>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::quiet();
    std::string records =
        SourceSysDeb::filterInstalled(std::string(reinterpret_cast<const char*>(data), size)) + "\n";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(::fmemopen(&records[0], records.size(), "r"),
                                                         &std::fclose);
    if (!stream) {
        return 0;
    }
    Repository repository;
    try {
        repository.addFromCache(stream.get(), Package::TYPE_SYSTEM, Repository::dups_add_all, nullptr);
        repository.findProviders("dpkg");
    } catch (const error&) {
    }
    return 0;
}
