#ifndef DRIVER_RCFILE_H
#define DRIVER_RCFILE_H

// The user's rc file (KEY=value lines presetting options) and the component
// options file (one [product] section of name=value lines per product). Both
// share one line syntax, read by parseRcLine.

#include "common/ComponentOptionsFile.h"

#include <iosfwd>
#include <string>
#include <vector>

class Options;
class error;

/// Reads the first rc file found into options. Throws `error`: err_rcfile_open
/// and the errors of the line and value parsers; pairs applied before an
/// error stay applied. Unknown and deprecated keys only warn.
void readRcFile(Options& options);

/// Reads ~/.morvane/options.ini into options.componentOptions. A missing file
/// is no error and an unreadable one only logged; throws `error` for a pair
/// before any section, a section header without "]" and the line parser's errors.
void readComponentOptionsIni(Options& options);

/// "yes"/"YES" and "no"/"NO"; throws `error` err_bool_val naming value and key otherwise.
bool parseBool(const std::string& key, const std::string& value);

/// The text as a positive int (optional sign, digits only); throws a copy of prepared otherwise.
int parseRetryCount(const std::string& text, const error& prepared);

/// $XDG_CONFIG_HOME/.morvanerc (default ~/.config/.morvanerc), then ~/.morvanerc.
std::vector<std::string> rcFileCandidates();

/// The first candidate that is a file owned by root, in a directory owned by
/// root, neither writable by group or others; a candidate that fails the
/// ownership test is skipped with a warning. Empty when there is none.
std::string findRcFile();

#endif
