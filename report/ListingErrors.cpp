/*
 * Joins two message texts into one user error and returns it; throwing is left to the caller.
 */
#include "report/ListingErrors.h"

#include "messages/Messages.h"

error upgradeListingError(const char* secondKey)
{
    error e(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe);
    e << Messages::getMessage("err_cmd_upgrade_no_smth") << Messages::getMessage(secondKey);
    return e;
}
