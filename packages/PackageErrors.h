#ifndef PACKAGES_PACKAGEERRORS_H
#define PACKAGES_PACKAGEERRORS_H

#include "common/error.h"

#include <string>

/// Helpers shared by the package model's sources for raising catalog errors.
namespace packageErrors {

/// The catalog text of key passed through the placeholder formatter with no
/// argument, as every text without placeholders is used.
std::string catalogText(const char* key);

/// An `error` of the repository class (1, 1, 1, 3) carrying the catalog text of key.
error repositoryError(const char* key);

}  // namespace packageErrors

#endif
