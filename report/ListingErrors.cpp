#include "report/ListingErrors.h"

#include "messages/Messages.h"

error upgradeListingError(const char* secondKey)
{
    error e(2, 1, 1, 2);
    e << Messages::getMessage("err_cmd_upgrade_no_smth") << Messages::getMessage(secondKey);
    return e;
}
