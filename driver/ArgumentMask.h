#ifndef DRIVER_ARGUMENTMASK_H
#define DRIVER_ARGUMENTMASK_H

#include <string>
#include <vector>

/// The command line as it may be shown in the log, a mail or a report:
/// proxy passwords, component option values (which may be passwords) and the
/// passwords of addresses are replaced by "***" under every spelling the two
/// grammars accept.
std::vector<std::string> maskedArguments(int argc, const char* const* argv);
std::vector<std::string> maskedArguments(const std::vector<std::string>& argv);

#endif
