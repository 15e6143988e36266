// The catalog files of an installation source read through BuildManager: up
// to three documents, separated by a "----" line: products.inf3, the product
// file p.inf3 and the add-on file a.inf3 (the names a vendor list gives them).
// products.inf3 may also be a single product file or build description. Each
// document also goes through the XML depth oracle.
#include "FuzzSupport.h"

#include "catalog/BuildManager.h"
#include "common/NeedSelfUpgrade.h"
#include "common/error.h"
#include "common/tinybind.h"
#include "packages/FileFetcher.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::quiet();
    const std::string source = fuzzsupport::scratch() + "/source";
    const std::string target = fuzzsupport::scratch() + "/target";
    static const bool made = [&] {
        return std::system(("mkdir -p '" + source + "' '" + target + "'").c_str()) == 0;
    }();
    (void)made;
    const std::vector<std::string> files =
        fuzzsupport::parts(std::string(reinterpret_cast<const char*>(data), size), 3);
    const char* const names[] = {"products.inf3", "p.inf3", "a.inf3"};
    for (const std::string& file : files) {
        fuzzsupport::checkXmlDepth(file);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string path = source + "/" + names[i];
        if (i < files.size()) {
            fuzzsupport::put(path, files[i]);
        } else {
            std::remove(path.c_str());
        }
    }
    try {
        FileFetcher fetcher(source + "/", target);
        BuildManager catalog(&fetcher, "");
    } catch (const error&) {
    } catch (const tinybind::err&) {
    } catch (const SelfUpgrade::NeedSelfUpgrade&) {
    }
    return 0;
}
