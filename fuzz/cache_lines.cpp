// Package records in the cache line format, read one after another as the
// repository reads a headers file or the system packages cache.
#include "FuzzSupport.h"

#include "common/error.h"
#include "packages/InputScope.h"
#include "packages/Package.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::quiet();
    if (size == 0) {
        return 0;
    }
    const InputScope scope;
    std::FILE* file = ::fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (file == nullptr) {
        return 0;
    }
    int lineCounter = 0;
    try {
        for (int c; (c = std::fgetc(file)) != EOF;) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                continue;
            }
            std::ungetc(c, file);
            Package::createFromCache(file, lineCounter);
        }
    } catch (const error&) {
    }
    std::fclose(file);
    return 0;
}
