/*
 * Builds a plan of five packages against a repository holding two system packages, then checks the
 * new, update and removal counts DlgPackages has once constructed. No page runs: the subclass only
 * fills in run().
 */
#include "console/DlgPackages.h"
#include "packages/Package.h"
#include "packages/Repository.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Ownership moves into Repository::keepForever, so callers hold a plain pointer and must not
// delete it.
Package* record(const std::string& name, const std::string& version, char type)
{
    Package* package = Repository::keepForever(std::make_unique<Package>(name, version));
    package->setType(type);
    return package;
}

/// The model alone, without a page to show.
class Counts : public DlgPackages {
public:
    using DlgPackages::DlgPackages;
    int run() override { return DLG_DONE; }
};

}  // namespace

TEST(PackagePageCounts, EachPackageCountsOnceOrNotAtAll)
{
    Repository repository;
    repository.addPackage(record("same", "1.0", Package::TYPE_SYSTEM), nullptr);
    repository.addPackage(record("older", "1.0", Package::TYPE_SYSTEM), nullptr);
    Package* remover = record("remover", "1", Package::TYPE_DUMMY);
    // This obsolete is what makes the dummy a removal. The plan updates "older" as well, and each
    // of the two entries still counts under its own heading.
    remover->addObsolete("older");
    const std::vector<const Package*> plan = {
        record("same", "1.0", Package::TYPE_BUILD),    // reinstalled in the same version: an update
        record("older", "2.0", Package::TYPE_UPDATE),  // an update
        record("fresh", "1.0", Package::TYPE_BUILD),   // new
        remover,                                       // a removal
        record("nothing", "1", Package::TYPE_DUMMY),   // a dummy without obsoletes: nowhere
    };
    const Counts counts(plan, &repository);
    EXPECT_EQ(counts.newCount, 1);
    EXPECT_EQ(counts.updateCount, 2);
    EXPECT_EQ(counts.removeCount, 1);
}
