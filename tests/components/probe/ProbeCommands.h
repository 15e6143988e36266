#ifndef TESTS_COMPONENTS_PROBE_PROBECOMMANDS_H
#define TESTS_COMPONENTS_PROBE_PROBECOMMANDS_H

#include <string>
#include <vector>

/// components_probe params: the arguments after the command word; the exit code.
int paramsCommand(const std::vector<std::string>& args);

#endif
