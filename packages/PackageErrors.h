#ifndef PACKAGES_PACKAGEERRORS_H
#define PACKAGES_PACKAGEERRORS_H

#include "common/error.h"

/// Helpers shared by the package model's sources for raising catalog errors.
namespace packageErrors {

/// An `error` of the repository class (1, 1, 1, 3) carrying the catalog text of key.
error repositoryError(const char* key);

}  // namespace packageErrors

#endif
