#ifndef DRIVER_OPTIONS_H
#define DRIVER_OPTIONS_H

#include "packages/Downloader.h"
#include "packages/SourceUrl.h"

// xmlOutput, statusPrefix and noClear live below the reports, which read them.
#include "common/OutputMode.h"

#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace boost {
namespace program_options {
class variables_map;
class options_description;
}  // namespace program_options
}  // namespace boost

class error;
class BuildManager;
struct CommandDescription;

/// A release selector: which release of which product a run works on.
struct OptionsSelector {
    enum { kindLatest = 0, kindCurrent = 1, kindReleaseId = 2 };
    std::string productId;
    int kind = kindLatest;
    /// Only for kindReleaseId.
    std::string releaseId;
};

/// What to do with one product.
struct ProductRequest {
    enum { opNone = 0, opInstallEverything = 1, opRemoveEverything = 2, opUpgradeInstalled = 3,
           opInstallationType = 4, opComponentLists = 5 };
    int operation = opNone;
    std::vector<std::string> installComponents;
    std::vector<std::string> removeComponents;
    std::vector<std::string> componentClasses;
    std::string installationType;
};

/// Every setting of one run. Built once, on first use, from the defaults, the
/// rc file, the environment, the component options file and the command line
/// (in that order, each overriding the one before), and never freed. The
/// setters refuse a second, different run mode, action or product operation.
class Options {
public:
    /// Run modes.
    enum { modeConsole = 0, modeCommandLine = 1, modeWeb = 2, modeMirror = 3, modeService = 4, modeVersion = 5,
           modeBinaryVersion = 6, modeFullUsage = 7, modeCommandHelp = 8, modeUsage = 9, modeQueryStatus = 10 };
    /// Actions.
    enum { actionNone = 0, actionCheckUpdates = 1, actionShowAllReleases = 2, actionShowOsList = 3,
           actionShowReleases = 4, actionListProducts = 5, actionShowInstallationTypes = 6,
           actionShowComponents = 7, actionShowPackages = 8, actionInstall = 9, actionEnableFeedback = 10,
           actionDisableFeedback = 11, actionSetFeedbackProduct = 12, actionSetFeedbackGroupId = 13 };

    /// The product a selector or an option refers to when none is named.
    static const char* const defaultProductId;

    /// Remembers the command line the singleton is built from.
    static void saveArguments(int argc, char** argv);
    /// The process-wide settings, built on first use from the saved command
    /// line. When that construction fails, an object with the defaults only
    /// becomes the instance and the failure is rethrown (first call only).
    static Options* instance();

    /// Reads every source; throws the first failure of any of them.
    Options(int argc, char** argv);
    /// An object with the defaults only: no file, environment or argument read.
    static std::unique_ptr<Options> makeDefault();

    void setDefaults();
    void readEnvironment();

    /// The long-option grammar: the options, then nothing else.
    void parseLegacy(int argc, char** argv);
    /// The command-word grammar: the command word, its selector words, its options.
    void parseCommand(int argc, char** argv);
    /// Parses the command line against every option of the command into parsed;
    /// false when --help asked for the command's help instead (nothing is
    /// stored into the fields then and no required option is checked).
    bool parseCommandArguments(int argc, char** argv, boost::program_options::variables_map& parsed);
    /// The levels of a command's help (--verbose gives the number): the
    /// command's own options; the common ones too; everything; and, from
    /// helpParse on, the positional words as well (the level the parse uses).
    enum HelpLevel : unsigned long { helpBrief = 0, helpCommon = 1, helpFull = 2, helpParse = 100 };
    /// The options, syntax and usage of a command at a help level (a
    /// HelpLevel, or a number between them, which counts as the one below).
    /// showDetectedSystem: the environment options show the detected operating
    /// system as their defaults, which detects it; only help output asks for that.
    CommandDescription describeCommand(const std::string& word, unsigned long level,
                                       bool showDetectedSystem = false);

    // Option groups of the command words; full: the help level is 2 or more.
    boost::program_options::options_description addRemoveCommandOptions();
    boost::program_options::options_description updateCommandOptions();
    boost::program_options::options_description upgradeCommandOptions();
    boost::program_options::options_description installCommandOptions();
    boost::program_options::options_description listCommandOptions();
    boost::program_options::options_description downloadOptions(bool full);
    boost::program_options::options_description proxyOptions();
    boost::program_options::options_description environmentOptions(bool showDetectedSystem = false);
    boost::program_options::options_description patchOptions(bool full = false);
    boost::program_options::options_description skipOptions(bool full);
    boost::program_options::options_description generalOptions(bool full);
    boost::program_options::options_description helpGeneralOptions(bool full);
    /// The positional words: "command" and "selector", or "command" alone.
    boost::program_options::options_description commandPositionals();
    boost::program_options::options_description commandOnlyPositionals();

    // Command handlers, run once after a successful parse.
    void onCommandInstall();
    void onCommandUpgrade();
    void onCommandUpdate();
    void onCommandAddRemove();
    void onCommandList();
    void onCommandListAll();
    void onCommandHelp();
    void onCommandVersion();

    /// Classifies the selector words against the catalog and turns them into
    /// selectors, product requests, release ids and the action; then runs the
    /// checks the long-option grammar runs at construction. Nothing but debug
    /// lines in the long-option grammar.
    void interpretSelectors(const BuildManager& catalog);
    void interpretAddRemoveSelectors(const BuildManager& catalog);
    void interpretUpdateSelectors(const BuildManager& catalog);
    void interpretUpgradeSelectors(const BuildManager& catalog);
    void interpretInstallSelectors(const BuildManager& catalog);
    void interpretListSelectors(const BuildManager& catalog);
    /// Turns a version selector into the release id of the selected product.
    void resolveVersionSelector(const BuildManager& catalog);

    /// The help of one command (help COMMAND, or COMMAND --help) at the level
    /// of --verbose, or its completion data with --completion.
    void printCommandHelp();
    void printCommandHelp(std::ostream& out);

    /// The setters name their option without dashes in a conflict message.
    /// Throws err_cmd_override when another run mode is already set
    /// (the console wizard, 0, counts as unset; the mirror mode may repeat).
    void setRunMode(const char* optionName, int mode);
    /// Sets the action and the command-line run mode; a dry run (8) and an
    /// installation (9) merge into a dry run; another action is refused.
    void setAction(const char* optionName, int newAction);
    /// Throws err_cmd_override when the product already has another operation.
    void setProductOperation(const std::string& productId, const char* optionName, int operation);
    /// Appends a selector; an empty product becomes the default product for
    /// the latest and current kinds. Internal error for a release id kind
    /// without a release id.
    void addSelector(const char* optionName, int kind, const std::string& productId,
                     const std::string& releaseId);
    /// "textUI" or "webUI"; anything else is refused.
    void setUserInteractionMode(const char* optionName, const std::string& value);
    void setTierFilter(const std::vector<std::string>& tiers);
    /// The filter becomes the comma-separated pieces of text; empty text: no filter.
    void setTierFilterText(const std::string& text);
    /// In the copy started by the service mode the default filter is "stable,release".
    void applyWebSecretTiers();
    /// Stores one "name=value" text (rc-line syntax) for the product (empty: the default product).
    void setComponentOption(const std::string& productId, const std::string& text);
    /// The checks between options that no single option can make.
    void checkConsistency();
    /// Sets the installation source from an option's text.
    void setSourceFromText(const std::string& text);
    /// Throws a copy of prepared when value is 0 or less.
    static void requirePositive(int value, const error& prepared);

    /// An installation or removal with XML output that is not told to stay in the foreground.
    bool isBackgroundRun() const;
    bool isProdIDSelected(const std::string& productId) const;
    /// A request for completion data (help for one command with --completion, without --debug).
    bool isCompletionRequest() const;

    /// Makes the web wizard's certificate when it is missing and answers its
    /// path; throws `error`. Set by the web wizard back end.
    static std::string (*webCertificateMaker)();

    std::map<std::string, std::map<std::string, std::string>> componentOptions;
    /// The names, by product id, whose value in componentOptions is the one
    /// stored in the component options file, not one of the command line,
    /// with the number of the line that holds it.
    std::map<std::string, std::map<std::string, int>> storedComponentOptions;
    int runMode = modeConsole;
    int action = actionNone;
    /// 1 install, 2 update, 3 upgrade, 4 add or remove; 0 in the long-option grammar.
    int command = 0;
    std::vector<OptionsSelector> selectors;
    std::map<std::string, ProductRequest> productRequests;
    SourceUrl source;
    bool useUpdates = true;
    std::string systemPackagesCache;
    std::string target;
    /// Release tiers that listings and selection consider; empty: no filter.
    std::vector<std::string> tierFilter;
    bool tierFilterIsDefault = true;
    std::vector<std::string> releaseIds;
    Downloader::Proxy proxy;
    bool truncateLog = false;
    bool separateLogs = false;
    std::string notifyEmail;
    unsigned long verbose = 0;
    bool strict = false;
    bool debug = false;
    bool noDaemon = false;
    bool downloadOnly = false;
    std::string defaultWebPage;
    bool skipCleanup = false;
    bool disableSelfUpgrade = false;
    bool showHiddenComponents = false;
    std::string extCatalogUrl;
    bool skipComponentsCheck = false;
    bool forceRemovePackagesTree = false;
    bool showOptions = false;
    bool removeEverything = false;
    bool interactiveUninstall = false;
    std::string sslCert;
    std::string sslProtocols;
    std::string sslCiphers;
    bool withoutSsl = false;
    bool launchBrowser = true;
    /// (release id, operating system) pairs that the mirror mode copies.
    std::vector<std::pair<std::string, std::string>> mirrorTargets;
    std::vector<std::string> removePackages;
    bool reinstallPatch = false;
    bool skipPatch = false;
    std::string feedbackProduct;
    std::string feedbackGroupId;
    std::string statusCookie;
    bool interactionModeGiven = false;
    /// Attempts per download; always positive.
    int tries = 3;
    /// Seconds an interrupted package step may take to finish (rc key PACKAGE_STOP_WAIT).
    int packageStopWait = 120;
    bool skipGpgCheck = false;
    std::string commandWord;
    std::vector<std::string> selectorWords;
    /// The values the command-word grammar parsed; null in the long-option grammar.
    std::shared_ptr<boost::program_options::variables_map> parsedOptions;
    std::string prod_id_selector;
    std::string rel_id_selector;
    std::string version_selector;
    /// Line length of option descriptions.
    int terminalWidth = 80;

    static int savedArgc;
    static char** savedArgv;

private:
    struct DefaultsOnly {};
    explicit Options(DefaultsOnly);

    // The options that last set the run mode, the action and a product
    // operation, named in the conflict message.
    std::string runModeOption;
    std::string actionOption;
    std::string operationOption;
};

/// The arguments that start the web wizard's copy of this run: this run's
/// own, then the web mode's.
std::vector<std::string> webDaemonArguments();
/// A long-option command line (argv[0] first) without the options named (long
/// names without "--"), however it spells them: abbreviated, with "=value" or
/// with the value as the next argument, which goes with them.
std::vector<std::string> legacyArgumentsWithout(int argc, const char* const* argv,
                                                const std::vector<std::string>& dropped);
/// The catalog text of key; valid until the locale changes.
const char* usageText(const char* key);
/// The texts of a list option, each occurrence split at commas; empty when
/// absent. Throws the options library's bad-cast error for another value type.
std::vector<std::string> getListOption(const boost::program_options::variables_map& parsed, const std::string& name);

#endif
