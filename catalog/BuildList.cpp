#include "catalog/BuildList.h"

#include "catalog/Build.h"
#include "common/Log.h"
#include "common/Opsys.h"

std::shared_ptr<Build> BuildList::getBestBuild(const Opsys& os) const
{
    Log::Line(Log::debug) << "DEBUG: BuildList::getBestBuild for " << *os;
    std::shared_ptr<Build> best;
    for (const auto& build : builds) {
        if (!build->isCompatible(os)) {
            Log::Line(Log::debug) << "DEBUG: " << *build << " is not compatible";
            continue;
        }
        // A later build made for exactly this version and environment wins
        // over a build that only matches by the vendor's version rule.
        if (!best || (build->getOsVersion() == os->version && build->getEnvironment() == os->environment)) {
            best = build;
        }
    }
    return best;
}
