#ifndef WEBUI_BACKENDPROTOCOL_H
#define WEBUI_BACKENDPROTOCOL_H

#include "catalog/ReleasesCompatibilityChecker.h"
#include "components/ComponentsExamine.h"
#include "packages/Downloader.h"
#include "report/ProductsProgress.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class BuildManager;
class ComponentManager;
class ComponentsChangeset;
class InstTypes;
class ParamManager;
class Release;
class TiXmlDocument;
class TiXmlElement;

/// The web wizard's documents as the back end sees them: it builds every
/// answer and reads the command bodies of the requests.
///
/// An answer is the root `morvane` with a `status` and payload elements in
/// the order the send operations append them. Warnings the back end collects
/// wait until an answer carries a payload they fit: not a page, data or log
/// element, not an empty answer, never an error. Request bodies are read
/// strictly: a missing required child or attribute, or a boolean that is not
/// "true", "yes", "false" or "no", raises `tinybind::err`.
///
/// Used by the back end's main thread only.
class BackendProtocol {
public:
    BackendProtocol();
    ~BackendProtocol();
    BackendProtocol(const BackendProtocol&) = delete;
    BackendProtocol& operator=(const BackendProtocol&) = delete;

    // The envelope.

    /// A new answer: the declaration and an empty root with status "ok".
    void reset();
    /// A fresh answer says "ok" already.
    void sendOk() {}
    /// Finalises the status and gives the answer, which stays owned here.
    /// Without an answer: the internal error.
    TiXmlDocument& document();
    /// The answer's root; the internal error without one.
    TiXmlElement& root();
    /// Moves the pending warnings into the answer when it takes them.
    void finalizeStatus();
    /// Whether the answer's first child may be followed by warnings.
    bool acceptsWarnings();
    /// Queues a warning; the answer must exist.
    void addWarning(const std::string& text);
    void addWarningText(const std::string& text);
    const std::vector<std::string>& pendingWarnings() const { return warnings; }

    void sendError(const std::string& message, const std::string& className);
    void sendBadPage(const std::string& page);
    void sendCurrentPage(const std::string& page);
    void sendStartSelfUpgrade();
    void sendPrepareSelfUpgrade();
    /// Appends `data` with the bytes in base64 lines of 76 characters.
    void sendBinary(const std::string& bytes);

    // Reading requests.

    /// Parses a request into document and gives its root `request`, whose
    /// `command` child is required. Errors (class 3): no root element (empty
    /// or broken text), a root of another name; `tinybind::notfound` without
    /// `command`.
    static TiXmlElement* parseRequest(const std::string& text, TiXmlDocument& document);
    /// The command's name (attribute `value` of `command`), empty when absent.
    static std::string commandName(TiXmlElement* requestRoot);

    // Releases and the product selection.

    struct ProductSelection {
        std::string productId;
        std::string releaseId;
        std::string installationType;
        bool customize = false;
    };
    /// Appends `products` with every product and its releases that have a
    /// build for this system; installation types only with a table, under
    /// selected releases, the type chosen last for the product (by product
    /// id in chosenTypes) marked `selected`.
    void sendReleases(BuildManager& catalog, const InstTypes* table,
                      const std::map<std::string, std::string>& chosenTypes = {});
    void appendReleaseInstallTypes(TiXmlElement* releaseElement, const Release* release, const InstTypes* table,
                                   const std::map<std::string, std::string>& chosenTypes = {});
    void sendBestWith(const std::vector<ReleasesCompatibilityChecker::best_with_t>& advice);
    /// Reads product_selection and installation_type_selection; switches
    /// the error-report consent first when the request says so.
    std::vector<ProductSelection> parseProductSelection(TiXmlElement* requestRoot);

    // Components.

    struct ProductComponentsRequest {
        std::string productId;
        std::vector<std::string> install;
        std::vector<std::string> remove;
    };
    class ComponentSender;
    /// Appends `products` with the component tree; components, groups and
    /// products of the excluded products are left out.
    void sendComponents(const ComponentManager* manager, const std::set<std::string>& excluded,
                        const ComponentsChangeset* changeset);
    std::vector<ProductComponentsRequest> parseComponentSelection(TiXmlElement* requestRoot);
    /// False without `reinstall_old_patch` (confirm untouched); else stores its `confirm`.
    bool parseReinstallOldPatch(TiXmlElement* requestRoot, bool& confirm);
    /// What the rules between components added to the administrator's changes.
    void sendComponentsDependenciesInfo(const ComponentManager* manager, const ComponentsChangeset& changeset);
    void sendConfirmReinstallOldPatch(bool needsConfirm);
    /// Appends `examine` with a warning per examination that did not pass:
    /// its name, its output and its error output.
    void sendExamine(const ComponentsExamine::results_t& failures);
    /// The `ignore` flag of set_pre_examine; when false the answer shows the failures again.
    bool parseExamine(TiXmlElement* requestRoot, const ComponentsExamine::results_t& failures);

    // Parameters.

    /// Product id to setting id to value.
    using ParamValues = std::map<std::string, std::map<std::string, std::string>>;
    class ParamSender;
    /// Appends `products` with the visible parameters of the selected
    /// components; an invalid entered value makes the status "bad_values".
    void sendComponentParams(ParamManager* manager);
    ParamValues parseComponentParams(TiXmlElement* requestRoot);

    // Progress, preferences, log, locale and icons.

    struct Preferences {
        std::string source;
        std::string target;
        std::string proxyHost;
        int proxyPort = 3128;
        std::string proxyUser;
        std::string proxyPassword;
    };
    struct ProductIconRequest {
        std::string productId;
        bool enabled = false;
    };
    /// Appends `products` from the progress registry (the selected releases
    /// while it is empty) and `console` with the text.
    void sendProgress(const std::string& console, bool finished, bool success, const BuildManager* catalog);
    /// sendProgress with the registry's entries already read.
    void sendProgressEntries(const std::vector<ProductsProgress::ReleaseProgress>& entries,
                             const std::string& console, bool finished, bool success, const BuildManager* catalog);
    void sendPreferences(const std::string& source, bool locked, const std::string& target,
                         const Downloader::Proxy& proxy);
    /// Updates preferences from the request's `preferences` element; false
    /// after answering "bad_values" with a marked copy of the element.
    bool parsePreferences(Preferences& preferences, TiXmlElement* element);
    void sendLog(const std::string& text);
    static long parseCommandSize(TiXmlElement* requestRoot);
    static ProductIconRequest parseProductIcon(TiXmlElement* requestRoot);
    static std::string parseLocale(TiXmlElement* requestRoot);

private:
    TiXmlElement* appendChild(TiXmlElement& parent, const char* name);
    void setStatus(const char* status);

    std::unique_ptr<TiXmlDocument> answer;
    std::vector<std::string> warnings;
};

/// A strict boolean attribute: "true" or "yes", "false" or "no"; anything
/// else, an absent attribute included, raises `tinybind::err` code 1 naming
/// the attribute, the element and its row and column.
bool strictBool(TiXmlElement* element, const std::string& name);

/// The base64 text of bytes in lines of 76 characters ended by "\r\n".
std::string base64Lines(const std::string& bytes);

/// The installation output as the progress page shows it: for the whole
/// capture, HTML with line breaks as "<br />"; for what is new since the
/// last poll, a string for the page's script.
std::string progressConsoleText(const std::string& output, bool delta);

/// Services above the web wizard that its documents read or change; the
/// run modes hand them in at start-up.
namespace webuiSettings {
/// Whether the administrator has not yet said yes or no to error reports;
/// unset, consent counts as decided.
extern std::function<bool()> isFeedbackUndecided;
/// Records the administrator's answer to the error-report question.
extern std::function<void(bool enabled)> setFeedbackEnabled;
}  // namespace webuiSettings

#endif
