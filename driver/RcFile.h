#ifndef DRIVER_RCFILE_H
#define DRIVER_RCFILE_H

// The user's rc file (KEY=value lines presetting options) and the component
// options file (one [product] section of name=value lines per product). Both
// share one line syntax, read by parseRcLine.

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

/// Tells the line parser which names carry secrets: their values, and the
/// rest of a faulty line after the name, never appear in an error text.
typedef bool (*RcSecretName)(const std::string& name);

/// Reads the next KEY=value pair, skipping blank and comment lines. Answers
/// false (name and value empty) at the end of the stream. The value may be
/// made of words; a double-quoted word keeps "#" and blanks and takes a
/// backslash-escaped character literally. Throws `error` err_rc_param,
/// err_rc_line, err_rc_eqsign, err_rc_value or err_noquote_closed.
bool parseRcLine(std::istream& in, std::string& name, std::string& value, RcSecretName secret = nullptr);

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

/// ~/.morvane/options.ini of the effective user.
std::string componentOptionsIniPath();

#endif
