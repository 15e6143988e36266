#ifndef DRIVER_USAGE_H
#define DRIVER_USAGE_H

#include <iosfwd>

struct CommandDescription;

/// The full usage of the long options (--help-options), laid out to lines of
/// terminalWidth columns (80 when not above 0): a line that does not fit is
/// broken between words, and its further rows begin under its description.
void printUsage(std::ostream& out, int terminalWidth);
/// The list of command words (help, --help, --usage), the commands'
/// descriptions in one column, laid out to lines of terminalWidth columns.
void printCommandList(std::ostream& out, int terminalWidth);
/// The option groups of a command's help: each after an empty line, with its
/// caption, then one entry per option, the descriptions in one column and
/// wrapped by display width to lines of terminalWidth columns.
void printOptionGroups(std::ostream& out, const CommandDescription& description, int terminalWidth);

#endif
