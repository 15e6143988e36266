#ifndef PACKAGES_PACKAGEERRORS_H
#define PACKAGES_PACKAGEERRORS_H

#include "common/error.h"

/// Helpers shared by the package model's sources for raising catalog errors.
namespace packageErrors {

/// An `error` (classRepository, repeatNoAdvice, stateStable, supportNeeded)
/// carrying the catalog text of key.
error repositoryError(const char* key);

}  // namespace packageErrors

#endif
