#include "support/SampleCatalog.h"

#include "common/TextUtils.h"

#include <unistd.h>

#include <stdexcept>

namespace testsupport {

namespace {

const std::string tool = std::string(MORVANE_SOURCE_DIR) + "/scripts/sample-catalog";

std::string checked(const std::string& what, const std::string& command)
{
    const RunResult result = sh(command + " 2>&1");
    if (result.exitCode != 0) {
        throw std::runtime_error(what + " failed (exit " + std::to_string(result.exitCode) + "): " + result.out);
    }
    return result.out;
}

}  // namespace

SampleCatalog::SampleCatalog()
{
    const std::string prepared = SAMPLE_CATALOG_DIR;
    if (::access((prepared + "/served/products.inf3").c_str(), R_OK) != 0) {
        throw std::runtime_error("the served sample catalog is missing: build the target sample_catalog");
    }
    checked("copying the sample catalog", "cp -a " + shellQuote(prepared) + "/. " + shellQuote(copy.path()));
    server = std::make_unique<LoopbackServer>(std::vector<std::string>{"--root", served()});
    if (insideSandbox()) {
        checked("making the stand-in apt's source", tool + " use-system " + shellQuote(url()) + " " +
                                                        shellQuote(copy.path()));
    }
}

void SampleCatalog::publish(const std::string& release, const std::string& component, const std::string& name,
                            const std::string& version) const
{
    const std::string deb = trim(checked("building " + name, tool + " package " + shellQuote(name) + " " +
                                                                 shellQuote(version) + " " +
                                                                 shellQuote(copy / "debs")));
    checked("publishing " + deb, tool + " publish " + shellQuote(copy.path()) + " " + shellQuote(release) + " " +
                                     shellQuote(component) + " " + shellQuote(deb));
}

}  // namespace testsupport
