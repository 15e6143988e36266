#include "packages/InputScope.h"

#include "packages/Dependency.h"
#include "packages/StringPool.h"

InputScope::InputScope()
{
    // Kept for the process once made: made now, outside the scope.
    Dependency::dummyMasterPackage();
    internString("");
    inputScope::markRecords();
    inputScope::markStorage();
    inputScope::markNames();
    inputScope::markVersions();
    inputScope::markFileEntries();
}

InputScope::~InputScope()
{
    // The records and the tables point into the storage: they let go first.
    inputScope::releaseRecords();
    inputScope::releaseFileEntries();
    inputScope::releaseVersions();
    inputScope::releaseNames();
    inputScope::releaseStorage();
}
