/*
 * Ties a package source to its repository and runs its two loading passes. The constructor sets
 * the serial before it registers the source, getBrief and getFull call the subclass hooks and set
 * their flags only after success, and the destructor withdraws the packages. A null repo means the
 * repository has gone, and repository() then throws.
 */
#include "packages/Source.h"

#include "common/error.h"
#include "packages/Package.h"
#include "packages/Repository.h"

#include <ostream>

namespace {

std::uint64_t nextSerial = 0;

}  // namespace

Source::Source(Repository& repository)
    : repo(&repository), briefLoaded(false), fullLoaded(false), serial(nextSerial++)
{
    repository.registerSource(this);
}

Source::~Source()
{
    // The repository may have gone first; it then forgot this source already.
    if (repo) {
        repo->unregisterSource(this);
        removeOwnPackages();
    }
}

Repository& Source::repository() const
{
    if (!repo) {
        throw MORVANE_INTERNAL_ERROR();
    }
    return *repo;
}

void Source::downloadPackage(Package*) {}

bool Source::isRemote() const
{
    return false;
}

void Source::printName(std::ostream& os) const
{
    os << "Package_source_" << static_cast<const void*>(this);
}

void Source::getBrief()
{
    if (!briefLoaded) {
        doGetBrief();
        briefLoaded = true;
    }
}

void Source::getFull()
{
    getBrief();
    if (!fullLoaded) {
        doGetFull();
        fullLoaded = true;
    }
}

void Source::removeOwnPackages()
{
    Repository& r = repository();
    // Packages are only marked inside the loop and purged after it, so the list does not change
    // while it is walked.
    for (Package* p : r.getPackages()) {
        if (p->getSource() == this) {
            p->setType(Package::TYPE_REMOVED);
        }
    }
    r.purgeRemoved();
}

std::ostream& operator<<(std::ostream& os, const Source& source)
{
    source.printName(os);
    return os;
}
