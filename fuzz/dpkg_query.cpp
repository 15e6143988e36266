// What dpkg-query prints for the installed-system source of a Debian host:
// filtered to the records of installed packages and read record by record,
// repeated records dropped, as the brief read hands them to the repository.
#include "FuzzSupport.h"

#include "common/error.h"
#include "packages/InputScope.h"
#include "packages/Package.h"
#include "packages/RecordTwins.h"
#include "packages/SourceSysStd.h"

#include <cctype>
#include <cstdio>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::quiet();
    const InputScope scope;
    std::string records =
        SourceSysDeb::filterInstalled(std::string(reinterpret_cast<const char*>(data), size)) + "\n";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(::fmemopen(&records[0], records.size(), "r"),
                                                         &std::fclose);
    if (!stream) {
        return 0;
    }
    RecordTwins twins;
    int lineCounter = 0;
    try {
        for (int c; (c = std::fgetc(stream.get())) != EOF;) {
            if (std::isspace(c)) {
                continue;
            }
            std::ungetc(c, stream.get());
            Package::createFromCache(stream.get(), lineCounter, twins);
        }
    } catch (const error&) {
    }
    return 0;
}
