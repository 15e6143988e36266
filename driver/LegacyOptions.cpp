// The long-option grammar of the command line: the grammar of scripts, of
// software that drives the installer and of a re-executed build of itself.

#include "driver/Options.h"

#include "common/Log.h"
#include "common/Opsys.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "driver/RcFile.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

namespace {

// Turns a command line of long options into settings of Options, and can also copy such a line
// with chosen options left out. An option lives in three places that must agree: an identifier
// here, a row in the table that getopt_long reads, and a case in parseLegacy. parseLegacy walks
// the words from left to right and carries the product and release named so far, so the order of
// options on the line matters. legacyArgumentsWithout does not run getopt_long; it works out
// option names and values through namedLongOption, which must therefore match words the way
// getopt_long does.
enum OptionId {
    // Values above any character, so that getopt_long returns them unchanged;
    // each option has its own, which also makes glibc report an abbreviation
    // shared by two options as ambiguous.
    optSourceType = 256,
    optSource,
    optTarget,
    optAddSource,
    optDisableQuarnSysUpdates,
    optProxyHost,
    optProxyPort,
    optProxyUser,
    optProxyPassword,
    optQueryStatus,
    optCheckUpdates,
    optShowAllReleases,
    optShowOsList,
    optShowReleases,
    optShowInstallationTypes,
    optShowComponents,
    optShowOptions,
    optShowPackages,
    optShowAdditionalSourceTypes,
    optShowAdditionalSources,
    optMirrorOs,
    optInstallationType,
    optInstallComponent,
    optInstallEverything,
    optUpgradeInstalledComponents,
    optIncludeComponentsFromClass,
    optRemoveComponent,
    optRemovePackage,
    optForceRemovePackagesTree,
    optRemoveEverything,
    optInteractiveUninstall,
    optSelectProductId,
    optSetOption,
    optSelectReleaseId,
    optSelectReleaseLatest,
    optSelectReleaseCurrent,
    optEnableXmlOutput,
    optOverrideOsName,
    optOverrideOsVendor,
    optOverrideOsVersion,
    optOverrideOsArch,
    optOverrideEnvironment,
    optInstallSystemOnly,
    optAllowKernelInstall,
    optDisableMajorUpdates,
    optUpgradeSystemPackages,
    optWebInterface,
    optSslCert,
    optWithoutSsl,
    optConsoleInterface,
    optDisableBrowser,
    optWithSsl,
    optServiceMode,
    optReinstallPatch,
    optSkipPatch,
    optDownloadRetryCount,
    optSkipGpgCheck,
    optNoClear,
    optTruncateLog,
    optSeparateLogs,
    optNoDaemon,
    optNotifyEmail,
    optSkipComponentsCheck,
    optVersion,
    optPrintVersionOfThisBinary,
    optSetUserInteractionMode,
    optSkipCleanup,
    optDisableSelfUpgrade,
    optUsage,
    optHelp,
    optHelpOptions,
    optDebug,
    optNoSpaceCheck,
    optEnableFeedback,
    optDisableFeedback,
    optBranch,
    optTier,
    optSkipBranchFilter,
    optAllVersions,
    optSetFeedbackProduct,
    optSetFeedbackGroupId,
    optShowHiddenComponents,
    optExtCatalogUrl,
};

// With a null third column getopt_long returns the fourth, the identifier, instead of storing it
// somewhere. The second column also tells legacyArgumentsWithout whether the next word is a value.
// An optional value must be attached with an equals sign: "--service-mode=update" carries one,
// while in "--service-mode update" the second word is a stray argument. The row of nulls ends
// getopt_long's search and the loops below, so it has to stay last. A row without a case in
// parseLegacy would be refused as an unknown option.
const struct option longOptions[] = {
    {"source-type", required_argument, nullptr, optSourceType},
    {"source", required_argument, nullptr, optSource},
    {"target", required_argument, nullptr, optTarget},
    {"add-source", required_argument, nullptr, optAddSource},
    {"disable-quarn-sys-updates", no_argument, nullptr, optDisableQuarnSysUpdates},
    {"proxy-host", required_argument, nullptr, optProxyHost},
    {"proxy-port", required_argument, nullptr, optProxyPort},
    {"proxy-user", required_argument, nullptr, optProxyUser},
    {"proxy-password", required_argument, nullptr, optProxyPassword},
    {"query-status", no_argument, nullptr, optQueryStatus},
    {"check-updates", no_argument, nullptr, optCheckUpdates},
    {"show-all-releases", no_argument, nullptr, optShowAllReleases},
    {"show-os-list", no_argument, nullptr, optShowOsList},
    {"show-releases", no_argument, nullptr, optShowReleases},
    {"show-installation-types", no_argument, nullptr, optShowInstallationTypes},
    {"show-components", no_argument, nullptr, optShowComponents},
    {"show-options", no_argument, nullptr, optShowOptions},
    {"show-packages", no_argument, nullptr, optShowPackages},
    {"show-additional-source-types", no_argument, nullptr, optShowAdditionalSourceTypes},
    {"show-additional-sources", no_argument, nullptr, optShowAdditionalSources},
    {"mirror-os", required_argument, nullptr, optMirrorOs},
    {"installation-type", required_argument, nullptr, optInstallationType},
    {"install-component", required_argument, nullptr, optInstallComponent},
    {"install-everything", no_argument, nullptr, optInstallEverything},
    {"upgrade-installed-components", no_argument, nullptr, optUpgradeInstalledComponents},
    {"include-components-from-class", required_argument, nullptr, optIncludeComponentsFromClass},
    {"remove-component", required_argument, nullptr, optRemoveComponent},
    {"remove-package", required_argument, nullptr, optRemovePackage},
    {"force-remove-packages-tree", no_argument, nullptr, optForceRemovePackagesTree},
    {"remove-everything", no_argument, nullptr, optRemoveEverything},
    {"interactive-uninstall", no_argument, nullptr, optInteractiveUninstall},
    {"select-product-id", required_argument, nullptr, optSelectProductId},
    {"set-option", required_argument, nullptr, optSetOption},
    {"select-release-id", required_argument, nullptr, optSelectReleaseId},
    {"select-release-latest", no_argument, nullptr, optSelectReleaseLatest},
    {"select-release-current", no_argument, nullptr, optSelectReleaseCurrent},
    {"enable-xml-output", no_argument, nullptr, optEnableXmlOutput},
    {"override-os-name", required_argument, nullptr, optOverrideOsName},
    {"override-os-vendor", required_argument, nullptr, optOverrideOsVendor},
    {"override-os-version", required_argument, nullptr, optOverrideOsVersion},
    {"override-os-arch", required_argument, nullptr, optOverrideOsArch},
    {"override-environment", required_argument, nullptr, optOverrideEnvironment},
    {"install-system-only", no_argument, nullptr, optInstallSystemOnly},
    {"allow-kernel-install", no_argument, nullptr, optAllowKernelInstall},
    {"disable-major-updates", no_argument, nullptr, optDisableMajorUpdates},
    {"upgrade-system-packages", no_argument, nullptr, optUpgradeSystemPackages},
    {"web-interface", no_argument, nullptr, optWebInterface},
    {"ssl-cert", required_argument, nullptr, optSslCert},
    {"without-ssl", no_argument, nullptr, optWithoutSsl},
    {"console-interface", no_argument, nullptr, optConsoleInterface},
    {"disable-browser", no_argument, nullptr, optDisableBrowser},
    {"with-ssl", no_argument, nullptr, optWithSsl},
    {"service-mode", optional_argument, nullptr, optServiceMode},
    {"reinstall-patch", no_argument, nullptr, optReinstallPatch},
    {"skip-patch", no_argument, nullptr, optSkipPatch},
    {"download-retry-count", required_argument, nullptr, optDownloadRetryCount},
    {"skip-gpg-check", no_argument, nullptr, optSkipGpgCheck},
    {"no-clear", no_argument, nullptr, optNoClear},
    {"truncate-log", no_argument, nullptr, optTruncateLog},
    {"separate-logs", no_argument, nullptr, optSeparateLogs},
    {"no-daemon", no_argument, nullptr, optNoDaemon},
    {"notify-email", required_argument, nullptr, optNotifyEmail},
    {"skip-components-check", no_argument, nullptr, optSkipComponentsCheck},
    {"version", no_argument, nullptr, optVersion},
    {"print-version-of-this-binary", no_argument, nullptr, optPrintVersionOfThisBinary},
    {"set-user-interaction-mode", required_argument, nullptr, optSetUserInteractionMode},
    {"skip-cleanup", no_argument, nullptr, optSkipCleanup},
    {"disable-self-upgrade", no_argument, nullptr, optDisableSelfUpgrade},
    {"usage", no_argument, nullptr, optUsage},
    {"help", no_argument, nullptr, optHelp},
    {"help-options", no_argument, nullptr, optHelpOptions},
    {"debug", no_argument, nullptr, optDebug},
    {"no-space-check", no_argument, nullptr, optNoSpaceCheck},
    {"enable-feedback", no_argument, nullptr, optEnableFeedback},
    {"disable-feedback", no_argument, nullptr, optDisableFeedback},
    {"branch", required_argument, nullptr, optBranch},
    {"tier", required_argument, nullptr, optTier},
    {"skip-branch-filter", no_argument, nullptr, optSkipBranchFilter},
    {"all-versions", no_argument, nullptr, optAllVersions},
    {"set-feedback-product", required_argument, nullptr, optSetFeedbackProduct},
    {"set-feedback-group-id", required_argument, nullptr, optSetFeedbackGroupId},
    {"show-hidden-components", no_argument, nullptr, optShowHiddenComponents},
    {"ext-catalog-url", required_argument, nullptr, optExtCatalogUrl},
    {nullptr, 0, nullptr, 0},
};

// Finds the full name behind an identifier, so that later messages and checks get "proxy-host"
// even when the administrator typed "--proxy-h".
const char* optionName(int id)
{
    for (const struct option* o = longOptions; o->name != nullptr; ++o) {
        if (o->val == id) {
            return o->name;
        }
    }
    // Reached for 'h', 'v' and the '?' that getopt_long returns on an error. None of them has a
    // row, and their cases in parseLegacy do not use the name.
    return "";
}

/// The long option a word of the command line names ("--name", "--name=value"
/// or an abbreviation that names one option alone), as getopt_long reads it;
/// null for any other word.
const struct option* namedLongOption(const std::string& word)
{
    // A long option needs at least one character after the dashes. The size test also keeps out
    // the bare "--", which ends the options, and makes the comparison of the first two characters
    // meaningful.
    if (word.size() < 3 || word.compare(0, 2, "--") != 0) {
        return nullptr;
    }
    // The name ends before the equals sign: in "--source=/a" it stands at index 8, so 8 - 2 = 6
    // characters are taken, giving "source". Without an equals sign find returns npos; npos - 2 is
    // still far longer than any word, and substr stops at the end.
    const std::string name = word.substr(2, word.find('=') - 2);
    const struct option* found = nullptr;
    for (const struct option* o = longOptions; o->name != nullptr; ++o) {
        // An exact name wins over longer names that begin with it. "--source" first meets the row
        // of "source-type" as a mere prefix match, then its own row, and returns that one. This
        // relies on the table order: the exact row has to come before a second longer name, or the
        // search ends as ambiguous.
        if (name == o->name) {
            return o;
        }
        if (std::strncmp(o->name, name.c_str(), name.size()) == 0) {
            // A second prefix match makes the word ambiguous: "--proxy-p" fits both proxy-port and
            // proxy-password and so names no option, whereas "--proxy-h" fits proxy-host alone.
            if (found != nullptr) {
                return nullptr;
            }
            found = o;
        }
    }
    return found;
}

// Takes the name without dashes, as the table holds it, and adds them for the message.
void warnDeprecated(const char* name)
{
    Log::Line(Log::notice) << formatMessage("warn_deprecated_option", {std::string("--") + name});
}

}  // namespace

// Copies the command line without the options listed in dropped, and without their values. The
// list holds full names as in the table, without dashes; abbreviated options are matched too. With
// "target" dropped, the words "prog --targ /a --debug" become "prog --debug". Short options, stray
// arguments and unknown or ambiguous words are kept in their order.
std::vector<std::string> legacyArgumentsWithout(int argc, const char* const* argv,
                                                const std::vector<std::string>& dropped)
{
    std::vector<std::string> kept;
    for (int i = 0; i < argc; ++i) {
        // A std::string must not be built from a null pointer, so a null entry becomes an empty
        // word.
        const std::string word = argv[i] != nullptr ? argv[i] : "";
        // Index 0 is the program's name and is kept whatever it looks like.
        const struct option* option = i > 0 ? namedLongOption(word) : nullptr;
        // Only a required value may stand in the next word, and only when none is attached. For an
        // option with an optional value the next word is judged on its own, as getopt_long does.
        const bool separateValue =
            option != nullptr && option->has_arg == required_argument && word.find('=') == std::string::npos;
        const bool drop =
            option != nullptr && std::find(dropped.begin(), dropped.end(), option->name) != dropped.end();
        if (word == "--" && i > 0) {
            // Everything after it is an argument, whatever it looks like.
            kept.insert(kept.end(), argv + i, argv + argc);
            // The insertion starts at i, so the "--" itself is kept as well; without it the words
            // behind it could be read as options by whoever parses the copy.
            break;
        }
        if (!drop) {
            kept.push_back(word);
        }
        // The value shares the fate of its option and is skipped by the loop even if it begins
        // with dashes. In "--target --debug" the second word is the target, not the debug option.
        // A required value missing at the end of the line adds nothing here.
        if (separateValue && i + 1 < argc) {
            ++i;
            if (!drop) {
                kept.push_back(argv[i] != nullptr ? argv[i] : "");
            }
        }
    }
    return kept;
}

// Applies the options one at a time as they are met. For settings assigned directly, a later
// option overwrites an earlier one. Errors are thrown, and what the earlier options have set by
// then stays set in this object.
void Options::parseLegacy(int argc, char** argv)
{
    // getopt_long moves the non-options behind the options; it works on a
    // copy so that the saved command line keeps its order.
    std::vector<char*> arguments(argv, argv + argc);
    // An argument vector ends with a null pointer at index argc. The range copied above stops just
    // before it, so it is put back for getopt_long.
    arguments.push_back(nullptr);

    // The product that product-related options apply to, changed by --select-product-id. In
    // "--select-product-id A --install-component x --select-product-id B --install-component y", x
    // goes to A and y to B. Options before the first selection are filed under the empty name.
    std::string currentProduct;
    // The release that a following --mirror-os belongs to. It is set by --select-release-id alone;
    // selecting the latest or current release leaves it as it is.
    std::string lastReleaseId;

    // Lets getopt_long print its own diagnosis. The default case depends on this, since its
    // exception carries just the general message.
    opterr = 1;
    // The scanner keeps its position in global variables, so without this a second parse in the
    // same process would go on from where the first one stopped.
    optind = 0;  // full re-initialisation of glibc's scanner
    int id;
    // Ends with -1 once no options are left or after a "--". The short options h and v have no
    // colon in the string and so take no value.
    while ((id = getopt_long(argc, arguments.data(), "hv", longOptions, nullptr)) != -1) {
        const char* name = optionName(id);
        // optarg is null for an option that was given no value, and a std::string cannot be made
        // from that. Afterwards value no longer tells a missing value from an empty one; a case
        // that needs the difference has to look at optarg.
        const std::string value = optarg ? optarg : "";
        switch (id) {
        case 'h': setRunMode("h", modeUsage); break;
        case 'v': setRunMode("v", modeVersion); break;

        // These are still accepted so that existing command lines keep working, but they have no
        // effect beyond the notice. Values are consumed according to the table and discarded.
        case optSourceType:
        case optAddSource:
        case optShowAdditionalSourceTypes:
        case optShowAdditionalSources:
        case optInstallSystemOnly:
        case optAllowKernelInstall:
        case optDisableMajorUpdates:
        case optUpgradeSystemPackages:
        case optNoSpaceCheck: warnDeprecated(name); break;

        case optSource: source = value; break;
        case optTarget: target = value; break;
        case optDisableQuarnSysUpdates: useUpdates = false; break;
        case optProxyHost: proxy.host = value; break;
        case optProxyPort: proxy.port = static_cast<int>(std::strtol(value.c_str(), nullptr, 10)); break;
        case optProxyUser: proxy.user = value; break;
        case optProxyPassword: proxy.password = value; break;
        case optQueryStatus:
            setRunMode(name, modeQueryStatus);
            statusPrefix = "query_";
            break;
        case optCheckUpdates:
            setAction(name, actionCheckUpdates);
            // Adds the same kind of selector as --select-release-current, for the product named so
            // far, so that the query needs no release option of its own.
            addSelector(name, OptionsSelector::kindCurrent, currentProduct, "");
            break;
        case optShowAllReleases:
            setAction(name, actionShowAllReleases);
            addSelector(name, OptionsSelector::kindCurrent, currentProduct, "");
            break;
        case optShowOsList: setAction(name, actionShowOsList); break;
        case optShowReleases:
            setAction(name, actionShowReleases);
            addSelector(name, OptionsSelector::kindCurrent, currentProduct, "");
            break;
        // Unlike the release queries above, this adds no selector; the release comes from the
        // selection options on the line. The same holds for the components and packages queries.
        case optShowInstallationTypes: setAction(name, actionShowInstallationTypes); break;
        case optShowComponents: setAction(name, actionShowComponents); break;
        // A flag rather than an action, so it can stand beside one of the actions.
        case optShowOptions: showOptions = true; break;
        case optShowPackages: setAction(name, actionShowPackages); break;
        case optMirrorOs:
            setRunMode(name, modeMirror);
            // A mirror target needs its release earlier on the line. "--select-release-id R
            // --mirror-os A --mirror-os B" stores the pairs (R, A) and (R, B); another
            // --select-release-id changes the release for the targets after it, not for those
            // already stored.
            if (lastReleaseId.empty()) {
                throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                    << Messages::getMessage("err_mirror_order");
            }
            mirrorTargets.emplace_back(lastReleaseId, value);
            break;
        case optInstallationType:
            setAction(name, actionInstall);
            setProductOperation(currentProduct, name, ProductRequest::opInstallationType);
            productRequests[currentProduct].installationType = value;
            break;
        case optInstallComponent:
            setAction(name, actionInstall);
            // Installing and removing components share one operation and fill two lists of the
            // same product request, so a product can have both. Repeated options add to the lists
            // in command-line order.
            setProductOperation(currentProduct, name, ProductRequest::opComponentLists);
            productRequests[currentProduct].installComponents.push_back(value);
            statusPrefix = "install_";
            break;
        case optInstallEverything:
            setAction(name, actionInstall);
            setProductOperation(currentProduct, name, ProductRequest::opInstallEverything);
            statusPrefix = "install_";
            break;
        case optUpgradeInstalledComponents:
            setAction(name, actionInstall);
            setProductOperation(currentProduct, name, ProductRequest::opUpgradeInstalled);
            break;
        case optIncludeComponentsFromClass:
            setAction(name, actionInstall);
            // Naming a class is in itself a request to upgrade what is installed, so
            // --upgrade-installed-components need not be given as well. Each use adds one more
            // class for the current product.
            setProductOperation(currentProduct, name, ProductRequest::opUpgradeInstalled);
            productRequests[currentProduct].componentClasses.push_back(value);
            break;
        case optRemoveComponent:
            setAction(name, actionInstall);
            // A removal brings the selector for the current release with it, whereas
            // --install-component leaves the choice of release to the selection options.
            addSelector(name, OptionsSelector::kindCurrent, currentProduct, "");
            setProductOperation(currentProduct, name, ProductRequest::opComponentLists);
            productRequests[currentProduct].removeComponents.push_back(value);
            statusPrefix = "install_";
            break;
        case optRemovePackage:
            setAction(name, actionInstall);
            addSelector(name, OptionsSelector::kindCurrent, currentProduct, "");
            // Packages are collected in one list for the whole run, not in the request of a
            // product; the product matters here for the selector alone.
            removePackages.push_back(value);
            break;
        case optForceRemovePackagesTree: forceRemovePackagesTree = true; break;
        case optRemoveEverything:
            setAction(name, actionInstall);
            addSelector(name, OptionsSelector::kindCurrent, currentProduct, "");
            setProductOperation(currentProduct, name, ProductRequest::opRemoveEverything);
            // Recorded twice: as the operation of this product's request and as a flag for the run
            // as a whole.
            removeEverything = true;
            break;
        case optInteractiveUninstall: interactiveUninstall = true; break;
        // Changes the product for the options that follow and registers nothing by itself. Options
        // already read keep their product.
        case optSelectProductId: currentProduct = value; break;
        case optSetOption: setComponentOption(currentProduct, value); break;
        case optSelectReleaseId:
            // The id is kept in three places: as a selector tied to the current product, as the
            // release for later --mirror-os options, and in the plain list of all ids in the order
            // given.
            addSelector(name, OptionsSelector::kindReleaseId, currentProduct, value);
            lastReleaseId = value;
            releaseIds.push_back(value);
            break;
        case optSelectReleaseLatest: addSelector(name, OptionsSelector::kindLatest, currentProduct, ""); break;
        case optSelectReleaseCurrent: addSelector(name, OptionsSelector::kindCurrent, currentProduct, ""); break;
        case optEnableXmlOutput: xmlOutput = true; break;
        case optOverrideOsName: opsysOverrides.name = value; break;
        case optOverrideOsVendor: opsysOverrides.vendor = value; break;
        case optOverrideOsVersion: opsysOverrides.version = value; break;
        case optOverrideOsArch: opsysOverrides.arch = value; break;
        case optOverrideEnvironment: opsysOverrides.environment = value; break;
        case optWebInterface: setRunMode(name, modeWeb); break;
        case optSslCert: sslCert = value; break;
        case optWithoutSsl: withoutSsl = true; break;
        case optConsoleInterface: setRunMode(name, modeConsole); break;
        case optDisableBrowser: launchBrowser = false; break;
        // Clears the flag that --without-ssl sets, so whichever of the two stands last on the line
        // decides.
        case optWithSsl: withoutSsl = false; break;
        case optServiceMode:
            // The copy that the service mode starts carries WEB_SECRET and
            // the service option again; there it must not start yet another copy.
            if (!getEnv("WEB_SECRET").empty()) {
                Log::Line(Log::info) << "DEBUG: ignore option --service-mode because environment variable "
                                     << "WEB_SECRET"
                                     << " is already set.";
            } else {
                setRunMode(name, modeService);
            }
            // Done in both branches, so a copy that ignores the mode still learns the start page.
            // The value "update" stands for the page "update_components", and "components" for the
            // page of that name. With another value, or none, the page stays as it was and no
            // error is raised.
            if (optarg != nullptr && (value == "update" || value == "components")) {
                defaultWebPage = value == "update" ? "update_components" : "components";
                setEnv("ZU_WEB_UI_DEFAULT_PAGE_OVERRIDE", defaultWebPage);
            }
            break;
        case optReinstallPatch: reinstallPatch = true; break;
        case optSkipPatch: skipPatch = true; break;
        // The braces are required: a jump to a later case label must not pass the initialisation
        // of the local error object. The error is built first because parseRetryCount takes it as
        // an argument, which lets its text name the option as this grammar spells it.
        case optDownloadRetryCount: {
            error prepared(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe);
            prepared << formatMessage("err_retry_arg", {"--download-retry-count"});
            tries = parseRetryCount(value, prepared);
            break;
        }
        case optSkipGpgCheck: skipGpgCheck = true; break;
        case optNoClear: noClear = true; break;
        case optTruncateLog: truncateLog = true; break;
        case optSeparateLogs: separateLogs = true; break;
        case optNoDaemon: noDaemon = true; break;
        case optNotifyEmail: notifyEmail = value; break;
        case optSkipComponentsCheck: skipComponentsCheck = true; break;
        case optVersion: setRunMode(name, modeVersion); break;
        case optPrintVersionOfThisBinary: setRunMode(name, modeBinaryVersion); break;
        case optSetUserInteractionMode: setUserInteractionMode(name, value); break;
        case optSkipCleanup: skipCleanup = true; break;
        case optDisableSelfUpgrade: disableSelfUpgrade = true; break;
        case optUsage:
        case optHelp: setRunMode(name, modeUsage); break;
        case optHelpOptions: setRunMode(name, modeFullUsage); break;
        case optDebug: debug = true; break;
        case optEnableFeedback: setAction(name, actionEnableFeedback); break;
        case optDisableFeedback: setAction(name, actionDisableFeedback); break;
        // Two names for one setting. They and the pair below, which passes an empty text, go
        // through the same setter in the order in which they stand on the line.
        case optBranch:
        case optTier: setTierFilterText(value); break;
        case optSkipBranchFilter:
        case optAllVersions: setTierFilterText(""); break;
        case optSetFeedbackProduct:
            setAction(name, actionSetFeedbackProduct);
            feedbackProduct = value;
            break;
        case optSetFeedbackGroupId:
            setAction(name, actionSetFeedbackGroupId);
            feedbackGroupId = value;
            break;
        case optShowHiddenComponents: showHiddenComponents = true; break;
        case optExtCatalogUrl: extCatalogUrl = value; break;
        default:
            // Unknown option, missing or superfluous argument, ambiguous
            // abbreviation: getopt_long has already said which on stderr.
            throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << Messages::getMessage("err_unkn_option");
        }
    }
    // By now the options and their values stand first in the copy and optind is the index of the
    // first word that is neither. For "prog foo --debug" the copy reads "prog --debug foo" and
    // optind is 2. The strays must therefore be taken from the copy; in argv index 2 is still
    // "--debug".
    if (optind < argc) {
        error e;
        e << Messages::getMessage("err_unkn_arg");
        // Gathers all stray words into one message, one to a line, so that the administrator sees
        // them together instead of one per attempt.
        for (int i = optind; i < argc; ++i) {
            e << arguments[i] << "\n";
        }
        throw e;
    }
}
