#ifndef PACKAGES_MESSAGEFORMAT_H
#define PACKAGES_MESSAGEFORMAT_H

#include <initializer_list>
#include <string>

/// The catalog text of key with its "%s" places filled in order. A text with
/// fewer or more places than values (a translation gone wrong, a key not yet
/// in the catalog) is formatted as far as it goes instead of failing, so that
/// a message can never hide the failure it reports.
std::string formatMessage(const char* key, std::initializer_list<std::string> values = {});

#endif
