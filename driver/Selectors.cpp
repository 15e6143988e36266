// The selector words of the command-word grammar, read against the product
// catalog: "quarn" is a product id, "stable" a release tier, "12.5.30" a
// version and "QUARN_12_5_30" a release id only because the catalog has them.

#include "driver/Options.h"

#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "driver/CommandOptions.h"
#include "messages/MessageFormat.h"

#include <boost/program_options/variables_map.hpp>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Texts;

// Goes in front of the debug lines from interpretSelectors, so one search in the log finds the
// whole interpretation of a command line.
const char* const logPrefix = "Options::interpretSelectors(): ";

/// The words that mean something in this catalog.
struct ValidWords {
    // The four sets are kept apart because interpretSelectors asks each of them about every word.
    // A word found in two sets is ambiguous, whereas a repeat inside one set, such as a version
    // shared by two products, is folded into one entry and stays unambiguous.
    std::set<std::string> productIds, tags, releaseIds, versions;
};

// Walks over every release of the catalog once. A product therefore gives a valid word only if at
// least one of its releases is there.
ValidWords gatherValidWords(const BuildManager& catalog)
{
    ValidWords valid;
    for (const std::shared_ptr<Release>& release : catalog.getReleases()) {
        valid.productIds.insert(release->getProduct()->getId());
        valid.releaseIds.insert(release->getId());
        valid.versions.insert(release->getVersionText());
        // A release without tags of its own counts as "stable" when asked,
        // but adds no word.
        const ReleaseTags& tags = release->getTags();
        if (tags.size() != 0) {
            // The tags come as one text joined by commas, so a release tagged "stable,early" adds
            // the two words "stable" and "early".
            for (const std::string& tag : splitAt(tags.join(), ',')) {
                valid.tags.insert(tag);
            }
        }
    }
    return valid;
}

/// Lists in error texts.
std::string commaList(const Texts& words)
{
    // An empty list gives an empty text, and the separator goes in only between words: "a" and "b"
    // become "a, b".
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) {
            text += ", ";
        }
        text += word;
    }
    return text;
}

/// A mistake of the user: the first text formatted with the arguments, the second after it.
error selectorError(const char* key, const std::vector<std::string>& arguments, const char* followingKey = nullptr)
{
    std::string text = formatMessage(key, arguments);
    // The second text is appended directly, with no separator added here.
    if (followingKey != nullptr) {
        text += formatMessage(followingKey);
    }
    // The error is returned, not thrown, so each caller writes the throw itself and the end of the
    // control path stays visible there.
    return error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe) << text;
}

}  // namespace

// Sorts the free words into product, tiers, release id and version, stores them as selectors, and
// then lets the interpreter of the command word turn them into an action, product requests and
// release ids. Any word that cannot be sorted, and any contradiction between words, ends this with
// a user error before an interpreter runs.
void Options::interpretSelectors(const BuildManager& catalog)
{
    const ValidWords valid = gatherValidWords(catalog);
    // A list of texts goes into a log line as a blank and the quoted text for each.
    Log::Line(Log::debug) << logPrefix
                          << "valid product ids:" << Texts(valid.productIds.begin(), valid.productIds.end());
    Log::Line(Log::debug) << logPrefix << "valid tags (tiers):" << Texts(valid.tags.begin(), valid.tags.end());
    Log::Line(Log::debug) << logPrefix
                          << "valid release ids:" << Texts(valid.releaseIds.begin(), valid.releaseIds.end());
    Log::Line(Log::debug) << logPrefix << "valid versions:" << Texts(valid.versions.begin(), valid.versions.end());

    Texts prod_ids, tags, rel_ids, versions;
    for (const std::string& word : selectorWords) {
        const bool isProduct = valid.productIds.count(word) != 0;
        // "all" is accepted as a tier even when no release carries such a tag. If one does, the
        // two tests still make a single mark.
        const bool isTier = valid.tags.count(word) != 0 || word == "all";
        const bool isRelease = valid.releaseIds.count(word) != 0;
        const bool isVersion = valid.versions.count(word) != 0;
        // Exactly one mark must remain for the choice below to be right. With "quarn" only as a
        // product id the sum is 1; a text that is both a release id and a version gives 2 and is
        // refused, since the conditional chain would otherwise silently take the first kind.
        const int marks = int(isProduct) + int(isTier) + int(isRelease) + int(isVersion);
        if (marks == 0) {
            throw selectorError("err_opt_selector_no_match", {word}, "err_opt_selector_use_list");
        }
        if (marks > 1) {
            throw selectorError("err_opt_selector_ambigous", {word}, "err_opt_selector_use_list");
        }
        (isProduct ? prod_ids : isTier ? tags : isRelease ? rel_ids : versions).push_back(word);
    }
    Log::Line(Log::debug) << logPrefix << "classified selectors: prod_ids = (" << prod_ids << "), tags = (" << tags
                          << "), rel_ids = (" << rel_ids << "), versions = (" << versions << ")";

    // The words are counted, not the distinct values, so naming the same product twice is refused
    // as well. The same holds for release ids and versions; only tiers may be given more than
    // once.
    if (prod_ids.size() > 1) {
        throw selectorError("err_opt_selector_multiple_prod_ids", {commaList(prod_ids)}, "err_opt_selector_only_one");
    }
    if (rel_ids.size() > 1) {
        throw selectorError("err_opt_selector_multiple_rel_ids", {commaList(rel_ids)}, "err_opt_selector_only_one");
    }
    if (versions.size() > 1) {
        throw selectorError("err_opt_selector_multiple_versions", {commaList(versions)}, "err_opt_selector_only_one");
    }
    // A release id already fixes the version, so the pair is refused even when both name the same
    // release. The interpreters rely on this and never have to weigh one against the other.
    if (!rel_ids.empty() && !versions.empty()) {
        throw selectorError("err_opt_selector_rel_id_and_version", {rel_ids[0], versions[0]},
                            "err_opt_selector_only_one");
    }
    // Each selector is written only when a word was given for it; otherwise it keeps the value it
    // had before.
    if (!prod_ids.empty()) {
        prod_id_selector = prod_ids[0];
    }
    if (!rel_ids.empty()) {
        rel_id_selector = rel_ids[0];
    }
    if (!versions.empty()) {
        version_selector = versions[0];
    }
    Log::Line(Log::debug) << logPrefix << "prod_id_selector=" << prod_id_selector
                          << ", rel_id_selector=" << rel_id_selector << ", version_selector=" << version_selector;

    // "all" wins wherever it stands: for "stable all" the named tier is not passed on. With no
    // tier word neither setter is called, and a filter set earlier stays in force.
    bool allTiers = false;
    for (const std::string& tag : tags) {
        allTiers = allTiers || tag == "all";
    }
    if (allTiers) {
        setTierFilterText("");
    } else if (!tags.empty()) {
        setTierFilter(tags);
    }

    typedef void (Options::*Interpreter)(const BuildManager&);
    // Maps the command word to its interpreter. "add" and "remove" share one, which looks at
    // commandWord again to tell them apart. A new command word that takes selectors needs an entry
    // here, or its selectors are stored but not acted upon.
    static const std::map<std::string, Interpreter> interpreters = {
        {"list", &Options::interpretListSelectors},       {"install", &Options::interpretInstallSelectors},
        {"upgrade", &Options::interpretUpgradeSelectors}, {"update", &Options::interpretUpdateSelectors},
        {"add", &Options::interpretAddRemoveSelectors},   {"remove", &Options::interpretAddRemoveSelectors},
    };
    const std::map<std::string, Interpreter>::const_iterator interpreter = interpreters.find(commandWord);
    if (interpreter != interpreters.end()) {
        (this->*interpreter->second)(catalog);
    }

    // The checks that the long-option grammar makes when the settings are built.
    if (!commandWord.empty()) {
        // These come after the interpreter so that they work on the settings it has just made.
        // Without a command word both are skipped here.
        applyWebSecretTiers();
        checkConsistency();
    }
}

namespace {

/// add, remove and update take a product id and nothing else; a tier filter
/// from the rc file counts as a selector too.
void requireOnlyProductSelector(const Options& options)
{
    if (!options.version_selector.empty() || !options.rel_id_selector.empty() || !options.tierFilterIsDefault) {
        throw selectorError("err_opt_only_prod_id_selector", {options.commandWord});
    }
}

}  // namespace

// Changes the components of one installed product. When no product is named the choice is made
// only if it is unambiguous: with one product installed that one is taken, with none or several
// the user gets an error, and in the latter case the candidates are listed.
void Options::interpretAddRemoveSelectors(const BuildManager& catalog)
{
    // Has to precede the use of prod_id_selector, so that a version or tier given by mistake is
    // reported and not dropped in silence.
    requireOnlyProductSelector(*this);
    if (prod_id_selector.empty()) {
        const Texts installed = catalog.getInstalledProductIds();
        if (installed.empty()) {
            throw selectorError("err_opt_no_installed_prods", {});
        }
        if (installed.size() > 1) {
            throw selectorError("err_opt_need_prod_id", {commaList(installed)});
        }
        prod_id_selector = installed[0];
    }
    const char* word = commandWord.c_str();
    setProductOperation(prod_id_selector, word, ProductRequest::opComponentLists);
    addSelector(word, OptionsSelector::kindCurrent, prod_id_selector, "");
    // The component list goes into just one side of the request: "add" fills installComponents,
    // "remove" fills removeComponents, and the other list is left as it was.
    ProductRequest& request = productRequests[prod_id_selector];
    (commandWord == "add" ? request.installComponents : request.removeComponents) =
        getListOption(*parsedOptions, "components");
}

// Updates installed products within their current release. Unlike add and remove it accepts
// several: without a product word every installed product gets its own operation and selector.
void Options::interpretUpdateSelectors(const BuildManager& catalog)
{
    const bool panelOnly = switchSet(*parsedOptions, "panel-only");
    // The panel switch implies the default product. Naming that product as well is allowed; naming
    // another one is a contradiction and is refused.
    if (panelOnly) {
        if (!prod_id_selector.empty() && prod_id_selector != defaultProductId) {
            throw selectorError("err_opt_panel_only_requires_quarn", {defaultProductId, prod_id_selector});
        }
        prod_id_selector = defaultProductId;
    }
    requireOnlyProductSelector(*this);
    Texts products;
    if (prod_id_selector.empty()) {
        products = catalog.getInstalledProductIds();
        if (products.empty()) {
            throw selectorError("err_opt_no_installed_prods", {});
        }
        // A single installed product is recorded as if the user had named it. With several,
        // prod_id_selector stays empty and only the requests and selectors below say which
        // products are meant.
        if (products.size() == 1) {
            prod_id_selector = products[0];
        }
    } else {
        products.push_back(prod_id_selector);
    }
    const char* word = commandWord.c_str();
    for (const std::string& product : products) {
        setProductOperation(product, word, ProductRequest::opUpgradeInstalled);
        addSelector(word, OptionsSelector::kindCurrent, product, "");
        // Narrows the request to the panel's component class. The list holds only the default
        // product in this case, because prod_id_selector was set above.
        if (panelOnly) {
            productRequests[product].componentClasses = Texts{"aspect=panel"};
        }
    }
}

// Decides between four results: install an exact release, list the products, show the releases of
// a product, or install the latest release of the given tiers. The chain below tries them in this
// order, so an exact release beats a tier filter.
void Options::interpretUpgradeSelectors(const BuildManager& catalog)
{
    const char* word = commandWord.c_str();
    std::string product = prod_id_selector;
    // With none or several products installed the local copy stays empty. That is no error here:
    // it leads to the product list further down, unless a release id says what is meant.
    if (product.empty()) {
        const Texts installed = catalog.getInstalledProductIds();
        if (installed.size() == 1) {
            product = installed[0];
        }
    }

    std::shared_ptr<Release> release;
    if (!rel_id_selector.empty()) {
        release = catalog.findRelease(rel_id_selector);
        if (!release) {
            throw selectorError("err_opt_no_rel_id", {rel_id_selector});
        }
    } else if (!version_selector.empty() && !product.empty()) {
        release = catalog.findReleaseByVersion(product, version_selector);
        if (!release) {
            throw selectorError("err_opt_no_rel_for_version_in_prod_id", {version_selector, product});
        }
    }

    if (release) {
        // The product is taken from the release itself, so a release id is enough without any
        // product word.
        const std::string& releaseProduct = release->getProduct()->getId();
        setAction(word, actionInstall);
        setProductOperation(releaseProduct, word, ProductRequest::opUpgradeInstalled);
        addSelector(word, OptionsSelector::kindReleaseId, releaseProduct, release->getId());
        releaseIds.push_back(release->getId());
    } else if (product.empty()) {
        setAction(word, actionListProducts);
    } else if (tierFilterIsDefault) {
        // Nothing names the release to go to: show the ones there are.
        setAction(word, actionShowReleases);
        addSelector(word, OptionsSelector::kindCurrent, product, "");
    } else {
        // The latest release within the tiers given.
        setAction(word, actionInstall);
        setProductOperation(product, word, ProductRequest::opUpgradeInstalled);
        addSelector(word, OptionsSelector::kindLatest, product, "");
    }

    // Only an installation is turned into a package preview; the listing actions change nothing
    // and stay. Example: with just "quarn" installed, "upgrade 12.5.30" finds the release and sets
    // actionInstall, and the dry-run switch then makes it actionShowPackages.
    if (switchSet(*parsedOptions, "dry-run") && action == actionInstall) {
        setAction(word, actionShowPackages);
    }
}

// Turns the pair of product and version into a release id, after which callers need to look only
// at rel_id_selector. Without a version it changes nothing, so a release id given directly passes
// through.
void Options::resolveVersionSelector(const BuildManager& catalog)
{
    if (version_selector.empty()) {
        return;
    }
    // A version text may occur in several products, so alone it does not identify a release.
    if (prod_id_selector.empty()) {
        throw selectorError("err_opt_version_requires_prod_id", {version_selector});
    }
    const std::shared_ptr<Release> release = catalog.findReleaseByVersion(prod_id_selector, version_selector);
    if (!release) {
        throw selectorError("err_opt_no_rel_for_version_in_prod_id", {version_selector, prod_id_selector});
    }
    rel_id_selector = release->getId();
}

void Options::interpretInstallSelectors(const BuildManager& catalog)
{
    // Runs before the default product is filled in. "install 12.5.30" is therefore refused for
    // want of a product and not taken as a version of the default one.
    resolveVersionSelector(catalog);
    if (prod_id_selector.empty()) {
        prod_id_selector = defaultProductId;
    }
    const std::string& product = prod_id_selector;
    const char* word = commandWord.c_str();
    if (!rel_id_selector.empty()) {
        addSelector(word, OptionsSelector::kindReleaseId, product, rel_id_selector);
        releaseIds.push_back(rel_id_selector);
    } else {
        addSelector(word, OptionsSelector::kindLatest, product, "");
    }

    const boost::program_options::variables_map& parsed = *parsedOptions;
    // The preset is looked at first, and "components" is not read when it is present. The "with"
    // and "without" lists adjust the preset and are read only in this branch.
    if (parsed.count("preset") != 0) {
        setProductOperation(product, word, ProductRequest::opInstallationType);
        ProductRequest& request = productRequests[product];
        request.installationType = parsed["preset"].as<std::string>();
        request.installComponents = getListOption(parsed, "with");
        request.removeComponents = getListOption(parsed, "without");
    } else if (parsed.count("components") != 0) {
        setProductOperation(product, word, ProductRequest::opComponentLists);
        productRequests[product].installComponents = getListOption(parsed, "components");
    } else {
        setProductOperation(product, word, ProductRequest::opInstallationType);
        // With neither a preset nor a component list, the installation type "Custom" is requested.
        productRequests[product].installationType = "Custom";
    }

    // Stands outside the branches above, so component options apply to each of the three kinds of
    // request.
    if (parsed.count("options") != 0) {
        // Each value is one name=value text; commas belong to the value.
        for (const std::string& text : parsed["options"].as<Texts>()) {
            setComponentOption(product, text);
        }
    }
}

// The more exactly the words name something, the deeper the list goes: "list" shows products,
// "list quarn" the releases of that product, and a release id, or a product with a version, shows
// the components or presets of that release.
void Options::interpretListSelectors(const BuildManager& catalog)
{
    const char* word = commandWord.c_str();
    const boost::program_options::variables_map& parsed = *parsedOptions;
    if (!rel_id_selector.empty() || !version_selector.empty()) {
        resolveVersionSelector(catalog);
        if (!rel_id_selector.empty()) {
            addSelector(word, OptionsSelector::kindReleaseId, prod_id_selector, rel_id_selector);
            releaseIds.push_back(rel_id_selector);
        }
        setAction(word, switchSet(parsed, "presets") ? actionShowInstallationTypes : actionShowComponents);
        return;
    }
    // Presets, components and options belong to one release, and this point is reached only when
    // none was named.
    if (switchSet(parsed, "presets") || switchSet(parsed, "components") || switchSet(parsed, "options")) {
        throw selectorError("err_opt_list_requires_exact_release", {});
    }
    // A tier says nothing about products, so "list stable" is read as the releases of the default
    // product. A plain "list" keeps the product empty and goes on to the product list.
    if (!tierFilterIsDefault && prod_id_selector.empty()) {
        prod_id_selector = defaultProductId;
    }
    if (prod_id_selector.empty()) {
        setAction(word, actionListProducts);
    } else {
        setAction(word, actionShowReleases);
        addSelector(word, OptionsSelector::kindCurrent, prod_id_selector, "");
    }
}
