/*
 * Builds the one settings object of a run and guards it against contradictory options.
 * saveArguments() has to run before the first instance() call, which constructs the object from
 * the saved argv. The constructor layers the configuration sources, cleans the arguments and hands
 * them to one of two parsers. Conflicts between repeated choices are caught in the setters, which
 * remember the option that made the earlier choice; conflicts between different settings are left
 * to checkConsistency(), once all values are in.
 */
#include "driver/Options.h"

#include "common/ConsoleText.h"
#include "common/Log.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "common/SystemPaths.h"
#include "driver/RcFile.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"

#include <boost/program_options/variables_map.hpp>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

const char* const Options::defaultProductId = "quarn";
int Options::savedArgc = 0;
char** Options::savedArgv = nullptr;
// Stays null until a web wizard back end installs its function; checkConsistency() turns a null
// pointer into an error when a certificate is needed.
std::string (*Options::webCertificateMaker)() = nullptr;

namespace {

Options* theInstance = nullptr;

// Returns the error instead of throwing it, so that the throw stays visible in the setters.
error overrideError(const char* newOption, const std::string& oldOption)
{
    return error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
           << formatMessage("err_cmd_override", {newOption, oldOption});
}

/// The argument with the direction marks around its option name dropped: an
/// option copied out of right-to-left help text brings the invisible mark
/// along. A value after "=" keeps its marks, and so does every argument after
/// a lone "--" or one that is no option.
std::string withoutMarksAroundOption(const std::string& argument)
{
    const std::string trimmed = trimDirectionMarks(argument);
    // The test looks at the trimmed text but hands back the untouched argument, so a plain value
    // keeps marks that may belong to it.
    if (trimmed.empty() || trimmed[0] != '-') {
        return argument;
    }
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos) {
        return trimmed;
    }
    // The marks before "=" end the name; those after it begin the value.
    return trimDirectionMarks(argument.substr(0, equals)) + argument.substr(equals);
}

}  // namespace

// Stores the pointer, not a copy, so argv must stay valid for the first instance() call and for
// webDaemonArguments().
void Options::saveArguments(int argc, char** argv)
{
    savedArgc = argc;
    savedArgv = argv;
}

Options* Options::instance()
{
    if (theInstance == nullptr) {
        try {
            // theInstance is set only after the constructor returns. Code that the constructor
            // reaches must therefore use the object it is given, since calling instance() there
            // would start another construction.
            theInstance = new Options(savedArgc, savedArgv);
        } catch (...) {
            // Later callers still need settings while the run reports the failure.
            theInstance = makeDefault().release();
            throw;
        }
    }
    return theInstance;
}

// The source is set here and not in setDefaults(), so calling setDefaults() again leaves the
// source as it is.
Options::Options(DefaultsOnly) : source(paths::defaultUpdateServer)
{
    setDefaults();
}

std::unique_ptr<Options> Options::makeDefault()
{
    return std::unique_ptr<Options>(new Options(DefaultsOnly()));
}

// Delegating first puts every default in place, so a source that sets only some values leaves the
// rest defined.
Options::Options(int argc, char** argv) : Options(DefaultsOnly())
{
    try {
        readRcFile(*this);
    } catch (error& e) {
        e.wrap(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_rc_syntax");
        throw;
    }
    readEnvironment();
    readComponentOptionsIni(*this);

    std::vector<std::string> words;
    bool options = true;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
        std::string word = argv[i];
        // argv[0] is the program name and is kept as it is. The word "--" is still cleaned itself,
        // then ends the cleaning for all that follow.
        if (i > 0 && options) {
            word = withoutMarksAroundOption(word);
            options = word != "--";
        }
        words.push_back(word);
    }
    std::vector<char*> arguments;
    // The pointers refer to the buffers inside words, so they are taken only once words has
    // stopped growing. They die with the constructor, and a parser must copy what it wants to
    // keep.
    for (std::string& word : words) {
        arguments.push_back(&word[0]);
    }
    // Ends the array with a null pointer as in a real argv; count does not include it.
    arguments.push_back(nullptr);
    const int count = static_cast<int>(words.size());
    // No argument at all, or a first one starting with "-", selects the long-option grammar. An
    // empty first argument has the terminating zero as its first character and so goes to the
    // command-word grammar.
    if (count < 2 || arguments[1][0] == '-') {
        parseLegacy(count, arguments.data());
    } else {
        parseCommand(count, arguments.data());
    }
    // With a command word these two steps wait for interpretSelectors(), because the selector
    // words can still change the action.
    if (commandWord.empty()) {
        applyWebSecretTiers();
        checkConsistency();
    }
}

void Options::setDefaults()
{
    runMode = modeConsole;
    action = actionNone;
    command = 0;
    useUpdates = true;
    target = get_home_dir();
    // Adds the separator only when it is missing: "/home/u" gives "/home/u/nordavine", and "/"
    // gives "/nordavine".
    if (!endsWith(target, "/")) {
        target += "/";
    }
    target += "nordavine";
    launchBrowser = true;
    withoutSsl = false;
    interactionModeGiven = false;
    truncateLog = false;
    separateLogs = false;
    strict = false;
    debug = false;
    noDaemon = false;
    downloadOnly = false;
    skipCleanup = false;
    disableSelfUpgrade = false;
    showHiddenComponents = false;
    skipComponentsCheck = false;
    forceRemovePackagesTree = false;
    showOptions = false;
    removeEverything = false;
    interactiveUninstall = false;
    reinstallPatch = false;
    skipPatch = false;
    skipGpgCheck = false;
    verbose = 0;
    tries = 3;
    tierFilter = splitAt("stable,release,current", ',');
    tierFilterIsDefault = true;
    // A width of 0 means that no terminal width is known, so 80 columns are assumed.
    const int columns = terminalColumns();
    terminalWidth = columns != 0 ? columns : 80;
}

// Runs after the rc file, so a variable that is set replaces the file's value, even with an empty
// text. Debugging can only be switched on here, not off.
void Options::readEnvironment()
{
    // Presence counts, not the value: an empty QUARN_INSTALLER_DEBUG switches debugging on.
    if (std::getenv("QUARN_INSTALLER_DEBUG") != nullptr) {
        debug = true;
    }
    if (const char* page = std::getenv("ZU_WEB_UI_DEFAULT_PAGE_OVERRIDE")) {
        defaultWebPage = page;
    }
    if (const char* cookie = std::getenv("MORVANE_STATUS_COOKIE")) {
        statusCookie = cookie;
    }
}

void Options::setRunMode(const char* optionName, int mode)
{
    if (mode == modeMirror && runMode == modeMirror) {
        return;
    }
    // Repeating the same mode is refused as well, except for the mirror mode handled above.
    if (runMode != modeConsole) {
        throw overrideError(optionName, runModeOption);
    }
    runMode = mode;
    runModeOption = optionName;
}

// Writes the run mode directly instead of through setRunMode(), which would refuse a second action
// option because the first has already left the console mode.
void Options::setAction(const char* optionName, int newAction)
{
    runMode = modeCommandLine;
    runModeOption = optionName;
    // A dry run of an installation stays a dry run, in either order.
    if ((newAction == actionShowPackages && action == actionInstall) ||
        (newAction == actionInstall && action == actionShowPackages)) {
        // actionOption keeps naming the first of the two options, so a later conflict is reported
        // against that one.
        action = actionShowPackages;
        return;
    }
    // Giving the same action twice passes.
    if (action != actionNone && action != newAction) {
        throw overrideError(optionName, actionOption);
    }
    action = newAction;
    actionOption = optionName;
}

void Options::setProductOperation(const std::string& productId, const char* optionName, int operation)
{
    // The lookup creates the entry for a new product with opNone, which is why a first operation
    // is always accepted.
    ProductRequest& request = productRequests[productId];
    if (request.operation != ProductRequest::opNone && request.operation != operation) {
        throw overrideError(optionName, operationOption);
    }
    request.operation = operation;
    operationOption = optionName;
}

void Options::addSelector(const char*, int kind, const std::string& productId, const std::string& releaseId)
{
    OptionsSelector selector;
    selector.kind = kind;
    if (kind == OptionsSelector::kindReleaseId) {
        if (releaseId.empty()) {
            throw internalError("Options", 115);
        }
        selector.productId = productId;
        selector.releaseId = releaseId;
    } else {
        // Only the latest and current kinds fall back to the default product; a release id
        // selector keeps an empty product id as given.
        selector.productId = productId.empty() ? defaultProductId : productId;
    }
    selectors.push_back(selector);
}

void Options::setUserInteractionMode(const char* optionName, const std::string& value)
{
    if (value == "textUI") {
        runMode = modeConsole;
    } else if (value == "webUI") {
        runMode = modeWeb;
    } else {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << "Invalid argument for option --" << optionName << "=" << value;
    }
    runModeOption = optionName;
    // Needed because "textUI" leaves runMode at its default value, which alone could not show that
    // the user chose it.
    interactionModeGiven = true;
}

void Options::setTierFilter(const std::vector<std::string>& tiers)
{
    tierFilter = tiers;
    // Marks the filter as chosen, even if it equals the default, so applyWebSecretTiers() leaves
    // it alone.
    tierFilterIsDefault = false;
}

void Options::setTierFilterText(const std::string& text)
{
    tierFilter.clear();
    // Without the split, empty text is sure to leave an empty list, which means no filter.
    if (!text.empty()) {
        tierFilter = splitAt(text, ',');
    }
    tierFilterIsDefault = false;
}

void Options::applyWebSecretTiers()
{
    // Drops "current" from the default tiers. The call below clears the default flag, so running
    // this twice changes nothing more.
    if (tierFilterIsDefault && !getEnv("WEB_SECRET").empty()) {
        setTierFilterText("stable,release");
    }
}

void Options::setComponentOption(const std::string& productId, const std::string& text)
{
    std::istringstream in(text);
    std::string name;
    std::string value;
    // Component options carry passwords: a faulty one is never echoed whole.
    if (!parseRcLine(in, name, value, [](const std::string&) { return true; })) {
        return;
    }
    const std::string& product = productId.empty() ? defaultProductId : productId;
    componentOptions[product][name] = value;
    // The value now comes from this call, so the name must no longer count as stored in the file.
    // Code that loads the file through this method has to record the name afterwards.
    storedComponentOptions[product].erase(name);
}

// Does more than check: in web mode it can also fill sslCert.
void Options::checkConsistency()
{
    if (showOptions && action != actionShowComponents) {
        throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_opt_show_options_wo_components");
    }
    if (runMode == modeWeb) {
        // A given certificate takes precedence over withoutSsl, which is consulted only when
        // sslCert is empty.
        if (!sslCert.empty()) {
            if (!fileops::exists(sslCert)) {
                throw error(error::classUser, error::repeatLater, error::stateStable, error::supportMaybe)
                    << formatMessage("err_misfile", {sslCert});
            }
        } else if (!withoutSsl) {
            // The missing-maker error is thrown inside the try on purpose of the flow: it gets the
            // same outer message as a failure of the maker itself.
            try {
                if (webCertificateMaker == nullptr) {
                    throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                        << "The web wizard's certificate cannot be made: this build has no "
                           "web wizard.";
                }
                sslCert = webCertificateMaker();
            } catch (error& e) {
                e.wrap(error::classUser, error::repeatLater, error::stateStable, error::supportMaybe)
                    << Messages::getMessage("err_ssl_strong_recomended");
                throw;
            }
        }
    }
    if (reinstallPatch && skipPatch) {
        throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_opt_repatch_skip_patch_conflict");
    }
    if (interactiveUninstall && !removeEverything) {
        throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_opt_int_uninst_wo_rm_everything");
    }
}

void Options::setSourceFromText(const std::string& text)
{
    source = text;
}

void Options::requirePositive(int value, const error& prepared)
{
    if (value <= 0) {
        throw error(prepared);
    }
}

bool Options::isBackgroundRun() const
{
    return !noDaemon && action == actionInstall && xmlOutput;
}

// Compares ids exactly, so a selector added with a release id but no product id does not match a
// named product.
bool Options::isProdIDSelected(const std::string& productId) const
{
    bool selected = false;
    for (const OptionsSelector& selector : selectors) {
        if (selector.productId == productId) {
            selected = true;
            break;
        }
    }
    Log::Line(Log::debug) << "Options::isProdIDSelected: " << productId << " " << (selected ? "true" : "false");
    return selected;
}

// The order of the tests matters: parsedOptions is null in the long-option grammar, and as<bool>()
// throws on a value that is absent.
bool Options::isCompletionRequest() const
{
    // --completion is a switch: present in the parsed values whether given or not.
    return runMode == modeCommandHelp && !debug && parsedOptions && parsedOptions->count("completion") != 0 &&
           (*parsedOptions)["completion"].as<bool>();
}

// Starts from the raw saved arguments, not the cleaned copies, so the new process does its own
// cleaning. The web options come last, after everything the user typed.
std::vector<std::string> webDaemonArguments()
{
    std::vector<std::string> arguments(Options::savedArgv, Options::savedArgv + Options::savedArgc);
    arguments.insert(arguments.end(), {"--web-interface", "--with-ssl", "--disable-browser"});
    return arguments;
}

const char* usageText(const char* key)
{
    return Messages::getMessage(key).c_str();
}

std::vector<std::string> getListOption(const boost::program_options::variables_map& parsed, const std::string& name)
{
    std::vector<std::string> result;
    // An absent option holds no value, and as<>() would throw on it.
    if (parsed.count(name) == 0) {
        return result;
    }
    for (const std::string& occurrence : parsed[name].as<std::vector<std::string>>()) {
        // Occurrences "a,b" and "c" give a, b, c: the order of the command line is kept, and
        // duplicates stay.
        for (std::string& piece : splitCommaList(occurrence)) {
            result.push_back(std::move(piece));
        }
    }
    return result;
}
