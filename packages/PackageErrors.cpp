#include "packages/PackageErrors.h"

#include "messages/MessageFormat.h"

namespace packageErrors {

error repositoryError(const char* key)
{
    error e(1, 1, 1, 3);
    e << formatMessage(key);
    return e;
}

}  // namespace packageErrors
