// A patch description as an update server publishes it, read for a loaded
// build of quarn 12.0 through MicroUpdateManager, then listed as the
// releases listing shows it. The document also goes through the XML depth
// oracle.
#include "FuzzSupport.h"

#include "catalog/Build.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/error.h"
#include "common/tinybind.h"
#include "packages/FileFetcher.h"
#include "patches/MicroUpdateManager.h"
#include "patches/MUPatch.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::quiet();
    static FileFetcher fetcher(fuzzsupport::scratch() + "/", fuzzsupport::scratch() + "/fetched");
    static const std::shared_ptr<Build> build = [] {
        auto product = std::make_shared<Product>("quarn", "Quarn", false);
        // Kept for the whole session: a build points at its release only.
        static auto release = std::make_shared<Release>(product, "q12", "Quarn 12", "", "12.0", "0");
        return std::make_shared<Build>(release, "Linux", "Debian", "12", "x86_64", "", "", "b.inf3", "");
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzzsupport::checkXmlDepth(text);
    fuzzsupport::put(fuzzsupport::scratch() + "/patches.xml", text);
    MicroUpdateManager manager(&fetcher, nullptr);
    try {
        manager.parseUrl(build, "patches.xml");
    } catch (const tinybind::err&) {
        return 0;
    }
    std::size_t items = 0;
    for (const auto& patch : manager.getPatches("quarn", "12.0")) {
        items += patch->label().size() + patch->getItems().size();
    }
    (void)items;
    manager.offeredPatches("quarn", "12.0");
    manager.latestPatchVersion("quarn", "12.0");
    return 0;
}
