#ifndef COMMON_COMPONENTOPTIONSFILE_H
#define COMMON_COMPONENTOPTIONSFILE_H

// The line syntax that the user's rc file and the component options file
// share, and the reader of the component options file's sections. The options
// read the file when they are built; the parameter manager reads it again to
// merge what it saves with what is already there.

#include <functional>
#include <iosfwd>
#include <string>

/// Tells the line parser which names carry secrets: their values, and the
/// rest of a faulty line after the name, never appear in an error text.
typedef bool (*RcSecretName)(const std::string& name);

/// Reads the next KEY=value pair, skipping blank and comment lines. Answers
/// false (name and value empty) at the end of the stream. The value may be
/// made of words; a double-quoted word keeps "#" and blanks, reads a
/// backslash, "x" and two hexadecimal digits as that byte, and takes any other
/// backslash-escaped character literally. Throws `error` err_rc_param,
/// err_rc_line, err_rc_eqsign, err_rc_value or err_noquote_closed.
bool parseRcLine(std::istream& in, std::string& name, std::string& value, RcSecretName secret = nullptr);

/// Whether name can be read back by parseRcLine as an entry's name: a
/// letter, then letters, digits and "_".
bool isRcName(const std::string& name);

/// One entry of the component options file: its section's product id, its
/// name, its value and the number (from 1) of its line.
using ComponentOptionSink = std::function<void(const std::string& productId, const std::string& name,
                                               const std::string& value, int line)>;
/// A line of the component options file that cannot be used: its number
/// (from 1) and why, with nothing of its value but a name.
using ComponentOptionFault = std::function<void(int line, const std::string& why)>;

/// Reads the sections of a component options file from in, handing every
/// entry to sink in file order. A header's product id is every character
/// between "[" and "]" on its line, blanks included; blank lines and lines
/// that begin with "#" are skipped. A line that cannot be used (no pair by
/// the syntax of parseRcLine, a pair before any header, a header without
/// "]") is handed to fault, when given, and left out; the entries after a
/// header without "]" are left out with it. Never throws for the content.
void readComponentOptionsSections(std::istream& in, const ComponentOptionSink& sink,
                                  const ComponentOptionFault& fault = nullptr);

/// ~/.morvane/options.ini of the effective user (get_home_dir).
std::string componentOptionsIniPath();

/// The warning about a line of the component options file that is not
/// used: its number, the file, that the next save drops it, and why.
std::string ignoredOptionLineWarning(int line, const std::string& why);

#endif
