/*
 * Builds a repository-class error from a message key and returns it, leaving the throw to the
 * caller.
 */
#include "packages/PackageErrors.h"

#include "messages/MessageFormat.h"

namespace packageErrors {

error repositoryError(const char* key)
{
    error e(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded);
    e << formatMessage(key);
    return e;
}

}  // namespace packageErrors
