/*
 * Finds the user's KEY=value file, reads it a line at a time and turns each pair into a setting. A
 * dispatch table keyed by name does the storing, mostly in the Options passed in; a few keys set
 * noClear or opsysOverrides, which lie outside it. Pairs take effect as they are read, so a bad
 * value leaves the earlier ones in place. The same table decides which values the log may show.
 * Component settings come from a separate file, and each value is stored together with its line
 * number.
 */
#include "driver/RcFile.h"

#include "common/Log.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "common/fileops.h"
#include "driver/Options.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "packages/SourceUrl.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <istream>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace {

// The one key in the table whose value stays out of the log. The match is exact, like the table's
// own lookup, so "proxy_password" counts as an unknown key and is hidden for that reason.
bool isProxyPassword(const std::string& name)
{
    return name == "PROXY_PASSWORD";
}

// When parseBool throws, the assignment never happens and the field keeps its previous value.
void applyBool(bool& field, const std::string& key, const std::string& value)
{
    field = parseBool(key, value);
}

// Parsing stops at the first character that is not a digit: "8080/tcp" gives 8080, and text with
// no leading number gives 0 without an error.
int leadingNumber(const std::string& text)
{
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// Handlers receive the key as well as the value because the errors for bad values name the key.
typedef std::function<void(Options&, const std::string& key, const std::string& value)> RcKeyHandler;

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
// The handlers capture nothing; the Options to fill is passed on each call. CLEAR_SCREEN is stored
// inverted: "yes" makes noClear false.
const std::map<std::string, RcKeyHandler>& rcKeys()
{
    static const std::map<std::string, RcKeyHandler> keys = {
        {"SOURCE", [](Options& o, const std::string&, const std::string& v) { o.source = v; }},
        {"USE_QUARN_UPDATES",
         [](Options& o, const std::string& k, const std::string& v) { applyBool(o.useUpdates, k, v); }},
        {"TARGET", [](Options& o, const std::string&, const std::string& v) { o.target = v; }},
        {"PROXY_HOST", [](Options& o, const std::string&, const std::string& v) { o.proxy.host = v; }},
        {"PROXY_PORT", [](Options& o, const std::string&, const std::string& v) { o.proxy.port = leadingNumber(v); }},
        {"PROXY_USER", [](Options& o, const std::string&, const std::string& v) { o.proxy.user = v; }},
        {"PROXY_PASSWORD", [](Options& o, const std::string&, const std::string& v) { o.proxy.password = v; }},
        {"REMOVE_PACKAGES_TREE",
         [](Options& o, const std::string& k, const std::string& v) { applyBool(o.forceRemovePackagesTree, k, v); }},
        {"SKIP_EXAMINE",
         [](Options& o, const std::string& k, const std::string& v) { applyBool(o.skipComponentsCheck, k, v); }},
        {"NOTIFY_EMAIL", [](Options& o, const std::string&, const std::string& v) { o.notifyEmail = v; }},
        {"CLEAR_SCREEN", [](Options&, const std::string& k, const std::string& v) { noClear = !parseBool(k, v); }},
        {"TRUNCATE_LOG",
         [](Options& o, const std::string& k, const std::string& v) { applyBool(o.truncateLog, k, v); }},
        {"SEPARATE_LOGS",
         [](Options& o, const std::string& k, const std::string& v) { applyBool(o.separateLogs, k, v); }},
        {"STRICT", [](Options& o, const std::string& k, const std::string& v) { applyBool(o.strict, k, v); }},
        {"DEBUG", [](Options& o, const std::string& k, const std::string& v) { applyBool(o.debug, k, v); }},
        {"OVERRIDE_OS_NAME", [](Options&, const std::string&, const std::string& v) { opsysOverrides.name = v; }},
        {"OVERRIDE_OS_VENDOR", [](Options&, const std::string&, const std::string& v) { opsysOverrides.vendor = v; }},
        {"OVERRIDE_OS_VERSION", [](Options&, const std::string&, const std::string& v) { opsysOverrides.version = v; }},
        {"OVERRIDE_OS_ARCH", [](Options&, const std::string&, const std::string& v) { opsysOverrides.arch = v; }},
        {"OVERRIDE_ENVIRONMENT",
         [](Options&, const std::string&, const std::string& v) { opsysOverrides.environment = v; }},
        {"RELEASE_TIERS_FILTER", [](Options& o, const std::string&, const std::string& v) { o.setTierFilterText(v); }},
        {"SHOW_HIDDEN_COMPONENTS",
         [](Options& o, const std::string& k, const std::string& v) { applyBool(o.showHiddenComponents, k, v); }},
        {"DOWNLOAD_RETRY_COUNT",
         [](Options& o, const std::string& k, const std::string& v) {
             // parseRetryCount knows nothing of keys, so the error naming this one is prepared
             // beforehand, even for a value that turns out to be good.
             error prepared(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe);
             prepared << formatMessage("err_retry_arg", {k});
             o.tries = parseRetryCount(v, prepared);
         }},
        {"PACKAGE_STOP_WAIT",
         [](Options& o, const std::string& k, const std::string& v) {
             // This wait goes through the same parser as the retry count, so 0 is refused here
             // too.
             error prepared(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe);
             prepared << formatMessage("err_retry_arg", {k});
             o.packageStopWait = parseRetryCount(v, prepared);
         }},
        {"SKIP_GPG_CHECK",
         [](Options& o, const std::string& k, const std::string& v) { applyBool(o.skipGpgCheck, k, v); }},
        {"EXT_CATALOG_URL", [](Options& o, const std::string&, const std::string& v) { o.extCatalogUrl = v; }},
        {"SSL_PROTOCOLS", [](Options& o, const std::string&, const std::string& v) { o.sslProtocols = v; }},
        {"SSL_CIPHERS", [](Options& o, const std::string&, const std::string& v) { o.sslCiphers = v; }},
    };
    return keys;
}

// Any of these set to "yes" switches the tier filter off.
const char* const tierFilterOffKeys[] = {"SHOW_ALL_RELEASES", "SHOW_ALL_VERSIONS", "DISABLE_RELEASE_TIERS_FILTER"};

// Keys that older installers read; accepted with a warning and no effect.
const char* const ignoredKeys[] = {"SOURCE_TYPE",           "CHECK_DISK_SPACE",        "ALLOW_TO_USE_UP2DATE",
                                   "USE_YUM",               "ADDITIONAL_SOURCE",       "ALLOW_KERNEL_INSTALL",
                                   "UPGRADE_SYSTEM_PACKAGES", "SEND_EXECUTION_SUMMARY", "HOLD_PACKAGES"};

// Searches the half-open range from first up to, but not including, last. The comparison is with a
// std::string, so it compares the characters and not the pointers.
bool listed(const char* const* first, const char* const* last, const std::string& key)
{
    for (; first != last; ++first) {
        if (key == *first) {
            return true;
        }
    }
    return false;
}

// Looks in the table first, then in the two lists. A key found nowhere only produces a notice,
// while a bad value for a known key throws out of here to readRcFile.
void applyRcKey(Options& options, const std::string& key, const std::string& value)
{
    const auto& keys = rcKeys();
    auto handler = keys.find(key);
    if (handler != keys.end()) {
        handler->second(options, key, value);
    } else if (listed(std::begin(tierFilterOffKeys), std::end(tierFilterOffKeys), key)) {
        // "no" leaves the filter as it stands, but the value is still parsed, so anything other
        // than yes or no is an error here as well.
        if (parseBool(key, value)) {
            options.setTierFilterText("");
        }
    } else if (listed(std::begin(ignoredKeys), std::end(ignoredKeys), key)) {
        // A misspelt key may well be a password's: only the name is shown.
        Log::Line(Log::notice) << Messages::getMessage("err_rc_ignored") << "'" << key << "'";
    } else {
        Log::Line(Log::notice) << Messages::getMessage("err_rc_param") << "'" << key << "'";
    }
}

/// True for the keys whose values may be shown: those the installer reads,
/// but the proxy password. Any other name may be a misspelt secret.
bool isShownKey(const std::string& key)
{
    // Keys from ignoredKeys are not counted as shown, so the value of ADDITIONAL_SOURCE, for
    // example, is logged as "***".
    return !isProxyPassword(key) &&
           (rcKeys().count(key) != 0 || listed(std::begin(tierFilterOffKeys), std::end(tierFilterOffKeys), key));
}

// The inverse of isShownKey, in the form of the predicate that readRcFile hands to parseRcLine.
bool isHiddenKey(const std::string& key)
{
    return !isShownKey(key);
}

// A configuration file that another user can change would let that user
// steer what root installs: the file and its directory must belong to root
// and must not be writable by group or others.
bool ownedByRootOnly(const std::string& path)
{
    struct stat st;
    // A failing stat counts as not owned by root. Mode 0644 passes, while 0664 fails on the
    // group's write bit. stat follows a symbolic link, so the owner and mode tested are those of
    // its target.
    return ::stat(path.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string directoryOf(const std::string& path)
{
    // "/root/.morvanerc" gives "/root" and a bare name gives ".". A slash at position 0 needs its
    // own case, since substr(0, 0) would give an empty path instead of "/".
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Only these four spellings are accepted: "Yes", "true" and "1" all throw.
bool parseBool(const std::string& key, const std::string& value)
{
    if (value == "yes" || value == "YES") {
        return true;
    }
    if (value == "no" || value == "NO") {
        return false;
    }
    throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
        << formatMessage("err_bool_val", {value, key});
}

int parseRetryCount(const std::string& text, const error& prepared)
{
    // Skips one sign before the digit check. With "" or "+" the index already equals the size, so
    // text without digits is refused. The check also keeps out leading blanks and trailing
    // letters, which strtol would accept.
    std::string::size_type digits = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (digits == text.size() || text.find_first_not_of("0123456789", digits) != std::string::npos) {
        throw error(prepared);
    }
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would make
    // a good number fail.
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // "-3" passes the digit check and is refused here, as is "0". Where long is wider than int,
    // 2147483648 raises no ERANGE, so the INT_MAX test has to catch it before the cast.
    if (errno == ERANGE || value > INT_MAX || value <= 0) {
        throw error(prepared);
    }
    return static_cast<int>(value);
}

std::vector<std::string> rcFileCandidates()
{
    const std::string home = get_home_dir();
    std::string configDirectory;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) {
        // A relative value is taken as lying under the home directory: "conf" with home "/root"
        // gives "/root/conf".
        configDirectory = (xdg[0] == '/') ? std::string(xdg) : home + "/" + xdg;
    } else {
        configDirectory = home + "/.config";
    }
    // The order is the priority, since findRcFile returns the first candidate that passes.
    return {configDirectory + "/.morvanerc", home + "/.morvanerc"};
}

std::string findRcFile()
{
    for (const std::string& candidate : rcFileCandidates()) {
        if (!fileops::is_file(candidate)) {
            continue;
        }
        // A refused candidate does not end the search, so the file in the home directory can still
        // be used when the one before it fails this test.
        if (!ownedByRootOnly(candidate) || !ownedByRootOnly(directoryOf(candidate))) {
            Log::Line(Log::notice) << "WARNING: Ignoring the configuration file " << candidate
                                   << ": it must be owned by root and not writable by group or others.";
            continue;
        }
        return candidate;
    }
    return std::string();
}

void readRcFile(Options& options)
{
    Log::Line(Log::warning) << "Try to find rcfile...";
    const std::string path = findRcFile();
    if (path.empty()) {
        Log::Line(Log::warning) << "Morvane rcfile not found.";
        return;
    }
    Log::Line(Log::warning) << "Morvane found rcfile at " << path;
    std::ifstream in(path.c_str());
    // A file that was found but cannot be opened ends the reading with an error; only the absence
    // of a file is accepted quietly.
    if (!in) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_rcfile_open", {path});
    }
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        // Counted before parsing, so blank lines and comments are included and the number in an
        // error matches the one an editor shows.
        ++number;
        std::istringstream line(text);
        std::string key;
        std::string value;
        try {
            if (!parseRcLine(line, key, value, isHiddenKey)) {
                continue;  // blank or a comment
            }
            // Logged before the value is applied, so a value that is then refused already stands
            // in the log, masked where needed.
            Log::Line(Log::info) << "Option from rc file:: '" << key << "' = '"
                                 << (isShownKey(key) ? redactUrlPassword(value) : "***") << "'";
            applyRcKey(options, key, value);
        } catch (error& e) {
            // Which file, of the places searched, and where in it.
            e.wrap(error::unset, error::unset, error::unset, error::unset) << path << ", line " << number << ":";
            throw;
        }
    }
}

void readComponentOptionsIni(Options& options)
{
    const std::string path = componentOptionsIniPath();
    if (!fileops::exists(path)) {
        return;
    }
    Log::Line(Log::info) << "Read component settings from " << path;
    std::ifstream in(path.c_str());
    if (!in) {
        // Unlike readRcFile, which throws when its file cannot be opened, this logs the reason and
        // lets the run go on without the stored settings.
        Log::Line(Log::warning) << "ERROR: " << formatMessage("err_fileread2", {path, std::strerror(errno)});
        return;
    }
    // A line that cannot be used would otherwise stop every later run until
    // someone finds and mends the file: it is left out, and the next save of
    // the settings drops it.
    readComponentOptionsSections(
        in,
        [&options](const std::string& productId, const std::string& name, const std::string& value, int line) {
            // When a name occurs twice for one product, the later line replaces both the value and
            // the line number, so the two maps stay in step.
            options.componentOptions[productId][name] = value;
            options.storedComponentOptions[productId][name] = line;
        },
        [](int line, const std::string& why) { Log::Line(Log::notice) << ignoredOptionLineWarning(line, why); });
}
