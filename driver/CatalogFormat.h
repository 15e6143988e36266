#ifndef DRIVER_CATALOGFORMAT_H
#define DRIVER_CATALOGFORMAT_H

#include <string>
#include <vector>

namespace driver {

/// The catalog text of key with its placeholders filled in order. A text
/// with fewer or more placeholders than arguments is formatted as far as it
/// goes instead of failing, so a translation can never turn a message into a crash.
std::string catalogFormat(const char* key, const std::vector<std::string>& arguments);

}  // namespace driver

#endif
