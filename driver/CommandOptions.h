#ifndef DRIVER_COMMANDOPTIONS_H
#define DRIVER_COMMANDOPTIONS_H

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/positional_options.hpp>
#include <boost/program_options/variables_map.hpp>

#include <string>
#include <vector>

/// The help lays the options of a command out as on a terminal of this many
/// columns, with the descriptions at least this wide.
const unsigned helpLineLength = 80;
const unsigned minimumDescriptionWidth = 40;

/// One command word at one help level: what it accepts and how its help reads.
struct CommandDescription {
    CommandDescription();

    /// Adds an option group to options and to groups.
    void add(const boost::program_options::options_description& group);

    /// Every option of the command, its groups in help order.
    boost::program_options::options_description options;
    /// The option groups one by one, for the help layout.
    std::vector<boost::program_options::options_description> groups;
    /// The positional words; empty below the parse level.
    boost::program_options::positional_options_description positional;
    /// The words after the command word in the help's usage line.
    std::string syntax;
    /// What the command does, with examples.
    std::string usage;
    /// Empty, or the hint that more options exist at a higher help level.
    std::string verboseHint;
};

/// True when the switch is among the parsed options and set.
bool switchSet(const boost::program_options::variables_map& parsed, const char* name);
/// Raises the option-parsing error err_opt_conflict when both options were given.
void checkConflicting(const boost::program_options::variables_map& parsed, const char* first, const char* second);
/// Raises the option-parsing error err_opt_requires when option was given without required.
void checkRequires(const boost::program_options::variables_map& parsed, const char* option, const char* required);

#endif
