#ifndef DRIVER_USAGE_H
#define DRIVER_USAGE_H

#include <iosfwd>

/// The full usage of the long options (--help-options), on standard output or out.
void printUsage();
void printUsage(std::ostream& out);
/// The list of command words (help, --help, --usage), on standard output or out.
void printCommandList();
void printCommandList(std::ostream& out);

#endif
