#ifndef DRIVER_USAGE_H
#define DRIVER_USAGE_H

#include <iosfwd>

struct CommandDescription;

/// The full usage of the long options (--help-options), on standard output or out.
void printUsage();
void printUsage(std::ostream& out);
/// The list of command words (help, --help, --usage), on standard output or out.
void printCommandList();
void printCommandList(std::ostream& out);
/// The option groups of a command's help: each after an empty line, with its
/// caption, then one entry per option, the descriptions in one column and
/// wrapped by display width to lines of terminalWidth columns.
void printOptionGroups(std::ostream& out, const CommandDescription& description, int terminalWidth);

#endif
