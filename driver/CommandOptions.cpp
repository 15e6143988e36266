// The command-word grammar: a command word, its selector words, then the
// options of that command, parsed with boost.program_options. The selector
// words are only stored here; their meaning depends on the product catalog.

#include "driver/CommandOptions.h"

#include "common/Opsys.h"
#include "common/OutputMode.h"
#include "common/error.h"
#include "driver/Options.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"

#include <boost/format.hpp>
#include <boost/program_options/errors.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>

#include <map>
#include <vector>

namespace po = boost::program_options;

namespace {

// Values that the usage texts of the commands show in their examples.
const char* const exampleVersion = "12.5.30";
const char* const exampleReleaseId = "QUARN_12_5_30";

// Both pointer types take no arguments, so a row or handler is called simply as
// (this->*pointer)(). A handler reads what it needs from the Options fields and from
// parsedOptions.
typedef po::options_description (Options::*GroupBuilder)();
typedef void (Options::*CommandHandler)();

/// One row of the command table.
struct CommandInfo {
    // Null for a command without options of its own; describeCommand tests for this before calling
    // it.
    GroupBuilder group;
    const char* syntax;
    // Still holds its format placeholders here; describeCommand passes it through formatUsage
    // before anyone sees it.
    std::string usage;
};

// Builds one usage text from a mix of catalog keys and separators. A piece counts as a separator
// when its first character is a newline, so {"usage_cmd_list", "\n\n", "usage_selector"} gives two
// looked-up texts with a blank line between them.
std::string joinTexts(std::initializer_list<const char*> keys)
{
    std::string text;
    for (const char* key : keys) {
        // Separators are written as themselves, catalog keys are looked up.
        text += (key[0] == '\n') ? std::string(key) : Messages::getMessage(key);
    }
    return text;
}

/// The command table; the usage texts follow the current locale.
std::map<std::string, CommandInfo> buildCommandTable()
{
    // add and remove share this syntax and the same option group; only their usage texts differ.
    const char* const addRemoveSyntax = "[PRODUCT] --components COMPONENTS";
    // The keys must match those of the handlers map in parseCommand. A word found only here is
    // rejected there, and a word found only there is rejected by describeCommand.
    std::map<std::string, CommandInfo> table;
    table["install"] = {&Options::installCommandOptions,
                        "[SELECTOR ...] [(--preset PRESET [--with COMPONENTS] [--without COMPONENTS] | "
                        "--components COMPONENTS)]",
                        joinTexts({"usage_cmd_install", "\n\n", "usage_components", "\n", "usage_selector", "\n",
                                   "usage_cmd_install_tail"})};
    table["upgrade"] = {&Options::upgradeCommandOptions, "SELECTOR ...",
                        joinTexts({"usage_cmd_upgrade", "\n\n", "usage_selector", "\n", "usage_cmd_upgrade_tail"})};
    // The syntax string is display text and defines nothing: --repatch comes from patchOptions,
    // not from the update group.
    table["update"] = {&Options::updateCommandOptions, "[PRODUCT] [--repatch] [--panel-only]",
                       joinTexts({"usage_cmd_update", "\n\n", "usage_product", "\n", "usage_cmd_update_tail"})};
    table["add"] = {&Options::addRemoveCommandOptions, addRemoveSyntax,
                    joinTexts({"usage_cmd_add", "\n\n", "usage_components", "\n", "usage_product", "\n",
                               "usage_cmd_add_remove_tail"})};
    table["remove"] = {&Options::addRemoveCommandOptions, addRemoveSyntax,
                       joinTexts({"usage_cmd_remove", "\n\n", "usage_components", "\n", "usage_product", "\n",
                                  "usage_cmd_add_remove_tail"})};
    table["list"] = {&Options::listCommandOptions, "[SELECTOR ...] [(--presets | --components [--options])]",
                     joinTexts({"usage_cmd_list", "\n\n", "usage_selector", "\n", "usage_cmd_list_tail"})};
    table["list-all"] = {nullptr, "", joinTexts({"usage_cmd_list_all"})};
    table["help"] = {nullptr, "[COMMAND] [--verbose | -v]", joinTexts({"usage_cmd_help"})};
    table["version"] = {nullptr, "", joinTexts({"usage_cmd_version"})};
    return table;
}

// Returns the error instead of throwing it, so that the callers' own throw statements show where
// control leaves. Both parseCommand and describeCommand use it.
error unknownCommand(const std::string& word)
{
    return error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
           << formatMessage("err_opt_unknown_command", {word});
}

/// The usage text with the default product, the example version and the example release id.
std::string formatUsage(const std::string& text)
{
    // The text is parsed as a format string, so a literal percent sign in a catalog text has to be
    // doubled.
    boost::format f(text);
    // Most texts use fewer than the three values.
    f.exceptions(boost::io::all_error_bits ^ boost::io::too_many_args_bit);
    // The order is fixed by the catalog texts: product first, version second, release id third.
    // Surplus values are ignored, but a text that asks for a fourth one still throws.
    f % Options::defaultProductId % exampleVersion % exampleReleaseId;
    return f.str();
}

/// A list of texts: several words per occurrence, and any number of occurrences.
po::typed_value<std::vector<std::string>>* listValue(const char* valueName)
{
    // A multitoken option takes all following words up to the next option or "--". In "add
    // --components a b prod" the word prod becomes a component, so a product has to stand before
    // the option. The raw pointer is owned by the option it is added to.
    return po::value<std::vector<std::string>>()->multitoken()->value_name(valueName);
}

/// A value-less switch stored into field; absent, the field keeps the value
/// that the rc file, the environment or the options file gave it.
po::typed_value<bool>* fieldSwitch(bool* field)
{
    // The field is read when the description is built, so earlier sources must have been applied
    // by then. po::notify later writes the result back to the field. A switch can only turn the
    // field on: a field that is already true stays true.
    return po::bool_switch(field)->default_value(*field);
}

// True only if the user typed the option. A switch is present in the map even when absent from the
// command line, because it has a default, so a plain lookup would not do.
bool given(const po::variables_map& parsed, const char* name)
{
    const po::variables_map::const_iterator it = parsed.find(name);
    return it != parsed.end() && !it->second.defaulted();
}

}  // namespace

// Unlike given, this returns the effective value, defaults included. Ask it only about options
// declared as bool, since as<bool>() throws for another type: "components" is a switch for list
// but a word list for install and add.
bool switchSet(const po::variables_map& parsed, const char* name)
{
    const po::variables_map::const_iterator it = parsed.find(name);
    return it != parsed.end() && it->second.as<bool>();
}

// Sets the width of the combined set only; the groups made by group() carry the terminal width
// themselves.
CommandDescription::CommandDescription() : options(helpLineLength, minimumDescriptionWidth) {}

// Records the group twice: options is the combined set that the parser matches against, groups
// keeps each group separate and in the order added. An option that must be accepted but not listed
// goes into options alone, as describeCommand does with "no-daemon".
void CommandDescription::add(const po::options_description& group)
{
    options.add(group);
    groups.push_back(group);
}

// Counts only options the user typed. A switch that is on through its default never causes a
// conflict, so a setting from the rc file cannot make a valid command line fail.
void checkConflicting(const po::variables_map& parsed, const char* first, const char* second)
{
    if (given(parsed, first) && given(parsed, second)) {
        throw po::error(formatMessage("err_opt_conflict", {first, second}));
    }
}

// Works in one direction: --with needs --preset, but --preset alone is fine.
void checkRequires(const po::variables_map& parsed, const char* option, const char* required)
{
    if (given(parsed, option) && !given(parsed, required)) {
        throw po::error(formatMessage("err_opt_requires", {option, required}));
    }
}

namespace {

/// An empty group with a caption from the catalog, as wide as the terminal.
po::options_description group(const char* captionKey, int terminalWidth)
{
    // terminalWidth must be positive, because the cast would turn a negative value into a huge
    // width.
    return po::options_description(Messages::getMessage(captionKey), static_cast<unsigned>(terminalWidth),
                                   minimumDescriptionWidth);
}

}  // namespace

po::options_description Options::addRemoveCommandOptions()
{
    po::options_description g = group("usage_hdr_command_opts", terminalWidth);
    // required() is enforced by po::notify, not while parsing. parseCommandArguments skips notify
    // when help is asked for, so "add --help" works without --components.
    g.add_options()
        ("components", listValue("name ...")->required(), usageText("usage_opt_addremove_components"))
        ("dry-run", po::bool_switch(), usageText("usage_opt_dry_run"));
    return g;
}

po::options_description Options::updateCommandOptions()
{
    po::options_description g = group("usage_hdr_command_opts", terminalWidth);
    g.add_options()
        ("panel-only", po::bool_switch(), usageText("usage_opt_update_panel_only"))
        ("dry-run", po::bool_switch(), usageText("usage_opt_dry_run"));
    return g;
}

po::options_description Options::upgradeCommandOptions()
{
    po::options_description g = group("usage_hdr_command_opts", terminalWidth);
    g.add_options()("dry-run", po::bool_switch(), usageText("usage_opt_dry_run"));
    return g;
}

po::options_description Options::installCommandOptions()
{
    // The rules between these options, such as --preset against --components, cannot be declared
    // here; onCommandInstall checks them after parsing. The values are not bound to fields and
    // stay in parsedOptions.
    po::options_description g = group("usage_hdr_command_opts", terminalWidth);
    g.add_options()
        ("preset", po::value<std::string>(), usageText("usage_opt_install_preset"))
        ("with", listValue("name ..."), usageText("usage_opt_install_with"))
        ("without", listValue("name ..."), usageText("usage_opt_install_without"))
        ("components", listValue("name ..."), usageText("usage_opt_install_components"))
        ("options", listValue("name=value ..."), usageText("usage_opt_install_options"))
        ("dry-run", po::bool_switch(), usageText("usage_opt_dry_run"));
    return g;
}

po::options_description Options::listCommandOptions()
{
    // "components" is a plain switch here, although install uses the same name for a list of
    // words. That works because a description is built for one command at a time. Only "options"
    // is bound to a field.
    po::options_description g = group("usage_hdr_command_opts", terminalWidth);
    g.add_options()
        ("presets", po::bool_switch(), usageText("usage_opt_list_presets"))
        ("components", po::bool_switch(), usageText("usage_opt_list_components"))
        ("options", fieldSwitch(&showOptions), usageText("usage_opt_list_options"));
    return g;
}

// The options refer to fields of this object and one notifier captures this, so the returned
// description must not be notified after the Options object is gone.
po::options_description Options::downloadOptions(bool full)
{
    po::options_description g = group("usage_hdr_download_opts", terminalWidth);
    // The notifiers run in po::notify, after the whole line has been parsed. The one for --source
    // runs only if the option was given; the one for --tries also runs for the default, so a count
    // inherited from an earlier source is checked as well. The number is stored in tries before
    // the check.
    g.add_options()("source",
                    po::value<std::string>()->notifier([this](const std::string& text) { setSourceFromText(text); }),
                    usageText("usage_opt_source"))(
        "target", po::value<std::string>(&target),
        usageText("usage_opt_target"))("tries", po::value<int>(&tries)->default_value(tries)->notifier([](int value) {
        requirePositive(value, error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                                   << formatMessage("err_retry_arg", {"--tries"}));
    }),
                                       usageText("usage_opt_tries"));
    if (full) {
        g.add_options()("ext-catalog-url", po::value<std::string>(&extCatalogUrl), usageText("usage_opt_ext"));
    }
    return g;
}

po::options_description Options::proxyOptions()
{
    // No defaults are set, so an option that is not given is missing from the map and notify
    // leaves its field, with any earlier value, untouched.
    po::options_description g = group("usage_hdr_proxy_opts", terminalWidth);
    g.add_options()
        ("proxy-host", po::value<std::string>(&proxy.host), usageText("usage_opt_proxy_host"))
        ("proxy-port", po::value<int>(&proxy.port), usageText("usage_opt_proxy_port"))
        ("proxy-user", po::value<std::string>(&proxy.user), usageText("usage_opt_proxy_user"))
        ("proxy-password", po::value<std::string>(&proxy.password), usageText("usage_opt_proxy_pass"));
    return g;
}

po::options_description Options::environmentOptions(bool showDetectedSystem)
{
    // Detecting the system here would fix it before these very overrides are
    // stored, so only help output, which parses nothing, asks for it.
    Opsys::opsys_rep detected;
    if (showDetectedSystem) {
        // Copied, because the rows below refer to the members of this local until the loop has
        // finished.
        detected = *Opsys::get();
    }
    const struct {
        const char* name;
        std::string* field;
        const std::string& detectedValue;
        const char* descriptionKey;
    } rows[] = {
        {"override-os-name", &opsysOverrides.name, detected.name, "usage_opt_override_os_name"},
        {"override-os-vendor", &opsysOverrides.vendor, detected.vendor, "usage_opt_override_os_vendor"},
        {"override-os-version", &opsysOverrides.version, detected.version, "usage_opt_override_os_version"},
        {"override-os-arch", &opsysOverrides.arch, detected.arch, "usage_opt_override_os_arch"},
        {"override-environment", &opsysOverrides.environment, detected.environment, "usage_opt_override_env"},
    };
    po::options_description g = group("usage_hdr_env_opts", terminalWidth);
    for (const auto& row : rows) {
        po::typed_value<std::string>* value = po::value<std::string>(row.field);
        // The first argument is the value stored when the option is absent, the second only the
        // text shown as the default. If the field holds A and the detected value is B, the help
        // shows B while the field would still get A.
        value->default_value(*row.field, showDetectedSystem ? row.detectedValue : *row.field);
        g.add_options()(row.name, value, usageText(row.descriptionKey));
    }
    return g;
}

po::options_description Options::patchOptions(bool full)
{
    po::options_description g = group("usage_hdr_patch_opts", terminalWidth);
    g.add_options()("repatch", fieldSwitch(&reinstallPatch), usageText("usage_opt_repatch"));
    if (full) {
        g.add_options()("skip-patch", fieldSwitch(&skipPatch), usageText("usage_opt_skip_patch"));
    }
    return g;
}

po::options_description Options::skipOptions(bool full)
{
    po::options_description g = group("usage_hdr_skip_opts", terminalWidth);
    g.add_options()("skip-components-check", fieldSwitch(&skipComponentsCheck), usageText("usage_opt_skip_examine"));
    if (full) {
        g.add_options()
            ("skip-gpg-check", fieldSwitch(&skipGpgCheck), usageText("usage_opt_skip_gpg"))
            ("skip-cleanup", fieldSwitch(&skipCleanup), usageText("usage_opt_skip_cleanup"))
            ("disable-self-upgrade", fieldSwitch(&disableSelfUpgrade), usageText("usage_opt_no_self_upgrade"));
    }
    return g;
}

po::options_description Options::generalOptions(bool full)
{
    // "help" has no value and no default, so it is in the map only when typed, which is what
    // parseCommandArguments tests. "verbose" has no default either; its implicit value 1 applies
    // when it is given without a level.
    po::options_description g = group("usage_hdr_general_opts", terminalWidth);
    g.add_options()
        ("help", usageText("usage_opt_help"))
        ("xml", fieldSwitch(&xmlOutput), usageText("usage_opt_xml"))
        ("debug", fieldSwitch(&debug), usageText("usage_opt_debug"))
        ("truncate-log", fieldSwitch(&truncateLog), usageText("usage_opt_truncate_log"))
        ("separate-logs", fieldSwitch(&separateLogs), usageText("usage_opt_separate_log"))
        ("email", po::value<std::string>(&notifyEmail), usageText("usage_opt_email"));
    if (full) {
        g.add_options()
            ("verbose,v", po::value<unsigned long>(&verbose)->implicit_value(1), usageText("usage_opt_verbose"))
            ("completion,c", po::bool_switch(), usageText("usage_opt_completion"));
    }
    return g;
}

// The smaller set for the help and version commands, which get none of the other shared groups.
// That is why "disable-self-upgrade" is repeated here from skipOptions, and why "help --xml" is
// rejected as an unknown option.
po::options_description Options::helpGeneralOptions(bool full)
{
    po::options_description g = group("usage_hdr_general_opts", terminalWidth);
    g.add_options()("help", usageText("usage_opt_help"));
    if (full) {
        g.add_options()
            ("debug", fieldSwitch(&debug), usageText("usage_opt_debug"))
            ("verbose,v", po::value<unsigned long>(&verbose)->implicit_value(1), usageText("usage_opt_verbose"))
            ("completion,c", po::bool_switch(), usageText("usage_opt_completion"))
            ("disable-self-upgrade", fieldSwitch(&disableSelfUpgrade), usageText("usage_opt_no_self_upgrade"));
    }
    return g;
}

// Names for the words without a dash, so that the positional description can map them to fields.
// The command word is parsed a second time here: parseCommand has already taken it from argv[1],
// and since that is the first positional, both give the same word.
po::options_description Options::commandPositionals()
{
    po::options_description g;
    g.add_options()
        ("command", po::value<std::string>(&commandWord)->required())
        ("selector", po::value<std::vector<std::string>>(&selectorWords));
    return g;
}

// Without a selector to receive it, a second word is an error: "list-all foo" fails in the parser.
po::options_description Options::commandOnlyPositionals()
{
    po::options_description g;
    g.add_options()("command", po::value<std::string>(&commandWord)->required());
    return g;
}

// Assembles the options, syntax and usage of one command for either help output or parsing; level
// decides how much is included. Help and parsing share this code so that they cannot drift apart.
// The options are bound to this object's fields, so notifying a parse made with the result changes
// them. Throws for a word that is not in the table.
CommandDescription Options::describeCommand(const std::string& word, unsigned long level, bool showDetectedSystem)
{
    // Rebuilt on each call, so that the texts match the locale in force now.
    const std::map<std::string, CommandInfo> table = buildCommandTable();
    const std::map<std::string, CommandInfo>::const_iterator row = table.find(word);
    if (row == table.end()) {
        throw unknownCommand(word);
    }
    CommandDescription description;
    if (row->second.group != nullptr) {
        description.add((this->*row->second.group)());
    }
    description.syntax = row->second.syntax;
    description.usage = formatUsage(row->second.usage);

    const bool listing = word == "list" || word == "list-all";
    if (word != "help" && word != "version") {
        if (level == helpBrief) {
            // Brief help shows just the command's own group, but the syntax line of update names
            // --repatch, so the patch group is added for it.
            if (word == "update") {
                description.add(patchOptions());
            }
            description.verboseHint = Messages::getMessage("usage_verbose");
        } else {
            // helpParse must not rank below helpFull, or options such as --skip-patch would appear
            // in the full help and yet be refused on the command line.
            const bool full = level >= helpFull;
            description.add(downloadOptions(full));
            description.add(proxyOptions());
            description.add(environmentOptions(showDetectedSystem));
            // list and list-all never get the patch options, so "list --repatch" is an error. For
            // install and upgrade they are left out at helpCommon only: hidden there, but still
            // accepted when parsing.
            if (!listing && !(level == helpCommon && (word == "upgrade" || word == "install"))) {
                description.add(patchOptions(full));
            }
            // Here the listing commands lose the group at helpCommon only; at the higher levels,
            // parsing included, they have it.
            if (!(listing && level == helpCommon)) {
                description.add(skipOptions(full));
            }
            description.add(generalOptions(full));
        }
    } else {
        description.add(helpGeneralOptions(level >= helpFull));
        if (level == helpBrief) {
            description.verboseHint = Messages::getMessage("usage_verbose");
        }
    }

    if (level >= helpParse) {
        if (word != "help" && word != "version" && !listing) {
            // The long option of a working run, accepted here too, so that a
            // program reading the XML report can keep the run in the
            // foreground and learn how it ended; not shown in the help.
            po::options_description foreground;
            foreground.add_options()("no-daemon", fieldSwitch(&noDaemon));
            // Added to options directly and not through add(), which would also put it among the
            // groups.
            description.options.add(foreground);
        }
        // The first word is the command. A count of -1 sends all remaining words to selector:
        // "install a b" gives the command install and the selectors a and b.
        if (word == "version" || word == "list-all") {
            description.add(commandOnlyPositionals());
            description.positional.add("command", 1);
        } else {
            description.add(commandPositionals());
            description.positional.add("command", 1).add("selector", -1);
        }
    }
    return description;
}

namespace {

// The arguments after the program name, with "-v" and "--verbose" given
// alone spelt "--verbose=1": the parser would otherwise take the next word
// as the level ("help -v install"). Words after "--" are left alone.
std::vector<std::string> verboseAlone(int argc, char** argv)
{
    // A null argument becomes an empty string, since building a std::string from a null pointer is
    // undefined.
    std::vector<std::string> args;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        if (arg == "--") {
            // The "--" itself stays in the list, because the parser needs it to treat the
            // following words as positional too.
            options = false;
        } else if (options && (arg == "-v" || arg == "--verbose")) {
            // A level therefore has to be attached, as in "--verbose=2". In "-v 2" the 2 is left
            // over as a separate word.
            arg = "--verbose=1";
        }
        args.push_back(arg);
    }
    return args;
}

}  // namespace

// Runs in a fixed order: take the command word, find its handler, parse and notify, then let the
// handler turn the result into a run mode or action. The handlers rely on the fields and
// parsedOptions being filled by then.
void Options::parseCommand(int argc, char** argv)
{
    // The caller must already have established that the first argument is a command word; anything
    // else is an internal error, not a user error.
    if (argc < 2 || argv[1] == nullptr || argv[1][0] == '-') {
        throw internalError("Options", 1815);
    }
    commandWord = argv[1];
    // A component that the product lacks is an error of the command, not a warning.
    strict = true;

    static const std::map<std::string, CommandHandler> handlers = {
        {"install", &Options::onCommandInstall}, {"upgrade", &Options::onCommandUpgrade},
        {"update", &Options::onCommandUpdate},   {"add", &Options::onCommandAddRemove},
        {"remove", &Options::onCommandAddRemove}, {"list", &Options::onCommandList},
        {"list-all", &Options::onCommandListAll}, {"help", &Options::onCommandHelp},
        {"version", &Options::onCommandVersion},
    };
    // Looked up before parsing, so that a mistyped command is reported as such and not through
    // some complaint about its options.
    const std::map<std::string, CommandHandler>::const_iterator handler = handlers.find(commandWord);
    if (handler == handlers.end()) {
        throw unknownCommand(commandWord);
    }
    parsedOptions = std::make_shared<po::variables_map>();
    // False means that --help was given and the run mode is already set; running the handler would
    // overwrite it.
    if (parseCommandArguments(argc, argv, *parsedOptions)) {
        (this->*handler->second)();
    }
}

// Parses into the map and, unless help was requested, applies the values to the fields. Returns
// whether the command's handler should run.
bool Options::parseCommandArguments(int argc, char** argv, po::variables_map& parsed)
{
    // Kept in a named variable because the parser's result points to description.options until
    // po::store has read it.
    const CommandDescription description = describeCommand(commandWord, helpParse);
    po::store(po::command_line_parser(verboseAlone(argc, argv))
                  .options(description.options)
                  .positional(description.positional)
                  .run(),
              parsed);
    // Tested before notify, which would throw for a missing required option and run the notifiers.
    // A line with --help only has to be parseable, not complete.
    if (parsed.count("help") == 0) {
        po::notify(parsed);
        return true;
    }
    // Without notify no field has been written, so the level, which the help depends on, is copied
    // by hand. commandWord was set in parseCommand and still names the command to explain.
    if (parsed.count("verbose") != 0) {
        verbose = parsed["verbose"].as<unsigned long>();
    }
    setRunMode("help", modeCommandHelp);
    return false;
}

void Options::onCommandInstall()
{
    // With these three checks "--preset p --with a" passes, while "--with a" alone and
    // "--components a --with b" are refused. They throw before any action has been set.
    checkConflicting(*parsedOptions, "preset", "components");
    checkRequires(*parsedOptions, "with", "preset");
    checkRequires(*parsedOptions, "without", "preset");
    // A dry run takes the action that shows the packages and leaves statusPrefix alone; only a
    // real installation sets it.
    if (switchSet(*parsedOptions, "dry-run")) {
        setAction(commandWord.c_str(), actionShowPackages);
    } else {
        setAction(commandWord.c_str(), actionInstall);
        statusPrefix = "install_";
    }
    command = 1;
}

void Options::onCommandUpgrade()
{
    // The action depends on the selectors, which need the catalog.
    setRunMode(commandWord.c_str(), modeCommandLine);
    command = 3;
}

void Options::onCommandUpdate()
{
    // The switch only selects the action; unlike install and add, statusPrefix is left as it is in
    // both cases.
    setAction(commandWord.c_str(), switchSet(*parsedOptions, "dry-run") ? actionShowPackages : actionInstall);
    command = 2;
}

// Serves both add and remove; the word passed to setAction is what tells them apart here. No check
// for --components is needed, because it is required and notify has already thrown if it was
// missing.
void Options::onCommandAddRemove()
{
    if (switchSet(*parsedOptions, "dry-run")) {
        setAction(commandWord.c_str(), actionShowPackages);
    } else {
        setAction(commandWord.c_str(), actionInstall);
        statusPrefix = "install_";
    }
    command = 4;
}

void Options::onCommandList()
{
    checkConflicting(*parsedOptions, "presets", "components");
    // Concerns a typed --options only: if showOptions was already on from an earlier source, "list
    // --presets" still passes.
    checkConflicting(*parsedOptions, "presets", "options");
    // The action depends on the selectors, which need the catalog.
    runMode = modeCommandLine;
}

void Options::onCommandListAll()
{
    setAction("list-all", actionShowAllReleases);
}

void Options::onCommandHelp()
{
    // Exactly one word, as in "help install", asks about that command; none or several lead to the
    // general usage. Here the command in question is in selectorWords, while for "install --help"
    // it is in commandWord, although both set the same mode.
    setRunMode("help", selectorWords.size() == 1 ? modeCommandHelp : modeUsage);
}

void Options::onCommandVersion()
{
    setRunMode("version", modeVersion);
}
