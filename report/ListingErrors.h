#ifndef REPORT_LISTINGERRORS_H
#define REPORT_LISTINGERRORS_H

#include "common/error.h"

/// The error that ends a listing printed for the upgrade command when it
/// names no release: the common first sentence followed directly by the
/// advice of secondKey ("err_cmd_upgrade_no_release" or "err_cmd_upgrade_no_product").
error upgradeListingError(const char* secondKey);

#endif
