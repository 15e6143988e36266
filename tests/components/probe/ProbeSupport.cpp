// What the probes that load a component tree share: reading package cache
// files as installed or available packages.

#include "../FakeConfigurator.h"
#include "ProbeCommands.h"

#include "common/Opsys.h"
#include "common/error.h"
#include "packages/Repository.h"
#include "packages/Source.h"
#include "packages/SourceSysStd.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

// "a,,b" gives "a", "" and "b", and ",a" gives "" and "a". Nothing follows the last comma in "a,",
// so it gives just "a"; an empty text gives no fields.
std::vector<std::string> splitCommaFields(const std::string& text)
{
    std::vector<std::string> items;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        items.push_back(item);
    }
    return items;
}

// Turns a failed read into an exception, so callers have no result to check. Duplicate handling is
// left to dups_add_all.
void readCache(Repository& repository, const std::string& path, Package::type_t type)
{
    if (!repository.addFromCacheFile(path, type, Repository::dups_add_all, nullptr)) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << "cannot open " << path;
    }
}

std::unique_ptr<Source> readInstalled(Repository& repository, bool system, const std::string& installed)
{
    std::unique_ptr<Source> source;
    // The system takes precedence: when both are given, the cache file is not read. The returned
    // pointer is null unless the system was used.
    if (system) {
        source = createSystemSource(repository, Opsys::get());
        repository.getBriefInfo();
    } else if (!installed.empty()) {
        readCache(repository, installed, Package::TYPE_SYSTEM);
    }
    return source;
}

void offerAvailable(comptest::FakeConfigurator& configurator, const std::string& available)
{
    if (available.empty()) {
        return;
    }
    // Package records outlive the repository that read them.
    Repository offered;
    // Read as updates, unlike the installed records, into a repository of their own, so the
    // caller's repository gains nothing directly from this file.
    readCache(offered, available, Package::TYPE_UPDATE);
    for (Package* p : offered.getPackages()) {
        configurator.offer(p);
    }
}
