#include "driver/InstallSteps.h"

#include "common/Log.h"
#include "common/Opsys.h"
#include "packages/SourceSysStd.h"

#include <memory>

namespace driver {

namespace {
std::unique_ptr<Source> systemSource;
}

void createSystemPackagesSource(Repository& repository, bool warn)
{
    if (warn && systemSource) {
        Log::Line(0) << "Warning: system reader Source is already allocated";
        return;
    }
    systemSource.reset();
    systemSource = createSystemSource(repository, Opsys::get());
}

Source* systemPackagesSource()
{
    return systemSource.get();
}

void dropSystemPackagesSource()
{
    systemSource.reset();
}

}  // namespace driver
