/*
 * Collects the patches offered for the loaded product versions, chooses those still needed and
 * applies them. parseUrl fills products, one version-ordered set of patches per product version;
 * accept walks that list, compares each patch with the process-wide MUInstalledDB and hands the
 * chosen ones to a visitor with a decision of 0, 1 or 2. The queries, the marking and the check,
 * prepare and apply passes all go through accept, so they share one selection rule. processPatches
 * drives a run: it asks needsPatch per product, applies, runs the post-patch actions, then saves
 * the database. The descriptions have to be read before any of this, since a walk sees just what
 * products holds.
 */
#include "patches/MicroUpdateManager.h"

#include "catalog/Build.h"
#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/Termination.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "common/tinybind.h"
#include "components/ComponentManager.h"
#include "components/ZuComponent.h"
#include "install/Bootstrapper.h"
#include "install/Installer.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "packages/FileFetcher.h"
#include "packages/ProgressValueRender.h"
#include "patches/MUEntityFile.h"
#include "patches/MUInstalledDB.h"
#include "patches/PatchSettings.h"
#include "report/ProductsProgress.h"

#include <list>
#include <memory>
#include <set>
#include <regex>
#include <sstream>
#include <vector>

const char* const panelServiceScript = "/etc/init.d/hvd";

namespace {

std::string printed(const Build& build)
{
    std::ostringstream os;
    build.print(os);
    return os.str();
}

std::string label(const MicroUpdateManager::ProductPatches& entry)
{
    return entry.productId + "-" + entry.productVersion;
}

/// " (line R column C)", counted from 1.
std::string xmlPositionText(const TiXmlElement* element)
{
    return " (line " + std::to_string(element->Row()) + " column " + std::to_string(element->Column()) + ")";
}

/// The patch manager's own flag of one permission attribute: "true" sets the
/// bit, "false" clears it, anything else leaves it as the target has it.
void permissionBit(const TiXmlElement* element, const char* attribute, mode_t bit, mode_t& set, mode_t& clear)
{
    // The comparison is exact, so "1" or "True" puts the bit in neither mask. One call adds its
    // bit to at most one of the two, and as each bit is asked about once per item, set and clear
    // stay disjoint.
    const std::string value = tinybind::attribute(const_cast<TiXmlElement*>(element), attribute);
    if (value == "true") {
        set |= bit;
    } else if (value == "false") {
        clear |= bit;
    }
}

/// A version text that may stand inside a shell command as it is.
bool isPlainVersionText(const std::string& text)
{
    // Compiled on the first call and kept. The whole text has to match and the plus asks for at
    // least one character: "1.2~b4" passes, while an empty text, "1 2" or "1$2" does not.
    static const std::regex plain("^[A-Za-z0-9.+~:_-]+$");
    return std::regex_match(text, plain);
}

}  // namespace

// Compares versions alone, so a set ordered by this holds one patch per version and its last
// element is the latest patch. Both patches must still be owned by someone, since the locked
// pointers are used without a test.
bool MUPatchVersionLess::operator()(const std::weak_ptr<const MUPatch>& a, const std::weak_ptr<const MUPatch>& b) const
{
    const std::shared_ptr<const MUPatch> left = a.lock();
    const std::shared_ptr<const MUPatch> right = b.lock();
    return left->getVersion() < right->getVersion();
}

MicroUpdateManager::Visitor::~Visitor() = default;

// Notes just that a decision occurred, not for which patch; needsPatch and isPatchUnsafe read the
// flags after the walk, by the same numbers that accept passes.
void MicroUpdateManager::PatchesCheck::visit(const std::weak_ptr<MUPatch>&, ZuComponent*, int decision)
{
    decisions[decision] = true;
}

// File items download through a copy of the fetcher, and apply attaches the download counter to
// that copy; the descriptions are read through the fetcher passed in. Both pointers are kept
// without ownership and have to outlive this object.
MicroUpdateManager::MicroUpdateManager(FileFetcher* fetcher, ComponentManager* componentManager)
    : fetcher(fetcher),
      itemFetcher(std::make_unique<FileFetcher>(*fetcher)),
      patchingProgress(std::make_shared<MUEntity::Progress>()),
      downloadProgress(std::make_shared<MUEntity::Progress>()),
      componentManager(componentManager)
{
    // With true both flags go on, so recorded patches are accepted again and so are those older
    // than the recorded one.
    if (patchSettings::reinstallPatch) {
        setForceReinstall(true);
    }
}

MicroUpdateManager::~MicroUpdateManager()
{
    Log::Line(Log::debug) << "MicroUpdateManager::~MicroUpdateManager entry";
    const std::string failed = "Error: failed to read or save microupdates.xml: ";
    try {
        // instance() may read the file for the first time here, and both the read and the save can
        // throw. Nothing may leave a destructor, so every failure ends as a warning. After a run
        // that has already saved its changes the flush writes nothing.
        MUInstalledDB::instance().flush();
    } catch (const error& e) {
        Log::Line(Log::warning) << failed + e.text();
    } catch (const tinybind::err& e) {
        Log::Line(Log::warning) << failed + e.message;
    } catch (...) {
        Log::Line(Log::warning) << failed + "unexpected error";
    }
}

// Patches of successive builds and descriptions add up in products. A description that fails with
// `error` is logged by parseUrl, and the walk goes on with the next one.
void MicroUpdateManager::addBuildPatchUrls(const std::weak_ptr<Build>& build)
{
    const std::shared_ptr<Build> loaded = build.lock();
    // A copy: reading a description never changes the build, but the walk
    // must not depend on that.
    const std::vector<std::string> urls = loaded->getPatches();
    for (const std::string& url : urls) {
        parseUrl(build, url);
    }
}

// Adds the patches of those product elements that match the build's release. A patch is inserted
// after all its items were parsed, so when an error ends the reading, the patches before it stay
// and the broken one is absent.
void MicroUpdateManager::parseUrl(const std::weak_ptr<Build>& build, const std::string& url)
{
    Log::Line(Log::debug) << "MicroUpdateManager::parseUrl: " + url;
    const std::shared_ptr<Build> loaded = build.lock();
    try {
        const std::string local = fetcher->fetchDocument(url);
        tinybind::Document document(local);
        tinybind::Element root = tinybind::root(document, "patches");
        for (auto product = tinybind::findChild(root, "product"); product; product.next()) {
            std::string id;
            std::string version;
            if (!matchesLoadedBuild(product->ToElement(), *loaded, id, version)) {
                Log::Line(Log::info) << "Skipping the patch from " + url + " for " + id + " version " + version +
                                            " because it is incompatible with " + printed(*loaded);
                continue;
            }
            for (auto element = tinybind::findChild(*product, "patch"); element; element.next()) {
                auto patch = std::make_shared<MUPatch>(
                    id, version, tinybind::attribute(*element, "version"), tinybind::attribute(*element, "timestamp"),
                    toBool(tinybind::attribute(*element, "security")), toBool(tinybind::attribute(*element, "forced")),
                    tinybind::attribute(*element, "type"));
                std::string base = fileops::dirname(url);
                appendIfMissing(base, '/');
                // Must come before productEntry is called: a failure here then leaves no new
                // product entry with an empty set, which accept would treat as an internal error.
                parsePackageEntities(patch, element->ToElement(), base);
                // A second patch of an equal version is dropped: the first read stays.
                productEntry(id, version).patchSet.insert(patch);
            }
        }
    } catch (const error& e) {
        Log::Line(Log::notice) << "Unable to process patch config: " + url + ": " + e.text();
    }
}

// The id is compared as text, the version as a Version, so another spelling matches when Version
// counts it as equal. The build must have a parent release.
bool MicroUpdateManager::matchesLoadedBuild(TiXmlElement* product, const Build& build, std::string& id,
                                            std::string& version) const
{
    // Both results are filled before any comparison, because the caller names them in its log line
    // when the answer is false.
    id = tinybind::attribute(product, "id");
    version = tinybind::attribute(product, "version");
    const Release& release = *build.getParent();
    if (id != release.getProduct()->getId()) {
        return false;
    }
    return Version(version) == release.getVersion();
}

// Finds or appends the entry by the exact texts of the description, the same comparison that
// getLatestPatch and getPatches make. Use the reference at once: a later call may append to
// products.
MicroUpdateManager::ProductPatches& MicroUpdateManager::productEntry(const std::string& id,
                                                                     const std::string& version)
{
    for (ProductPatches& entry : products) {
        if (entry.productId == id && entry.productVersion == version) {
            return entry;
        }
    }
    products.push_back(ProductPatches{id, version, patchSet_t()});
    return products.back();
}

void MicroUpdateManager::parsePackageEntities(const std::weak_ptr<MUPatch>& patch, TiXmlElement* patchElement,
                                              const std::string& base)
{
    // A patch without children has no items; applying it changes no file but still records its
    // version. A comment or text counts as a child here, and then a package element is required.
    if (patchElement->FirstChild() == nullptr) {
        return;
    }
    TiXmlElement* package = patchElement->FirstChildElement("package");
    if (package == nullptr) {
        throw MORVANE_INTERNAL_ERROR();
    }
    // Comments and text between the items are passed over. The order of the elements becomes the
    // order in which the items are checked, prepared and applied.
    for (TiXmlElement* item = package->FirstChildElement(); item != nullptr; item = item->NextSiblingElement()) {
        // Built ahead of the parsing so that every handler below can name the same place, whatever
        // the exception was.
        const std::string where = "Failed to parse the patch file at " + xmlPositionText(item);
        try {
            if (item->ValueStr() == "file") {
                parse_file_entity(patch, item, base);
            } else if (item->ValueStr() == "shell") {
                patch.lock()->addEntity(
                    std::make_shared<MUEntityCmd>(tinybind::attribute(item, "cmd"), patchingProgress));
            } else {
                // Thrown inside the try, so the first handler below catches it too and adds its
                // own line with the position.
                throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                    << "Unsupported item type: " + item->ValueStr() + " " + xmlPositionText(item);
            }
        } catch (error& e) {
            // The cause is kept and gains a line, whereas the other two handlers replace what they
            // caught with a new `error`.
            e.wrap(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded) << where;
            throw;
        } catch (const tinybind::err&) {
            // Turned into `error` because that is the type parseUrl catches: one malformed item
            // then costs the rest of its description and not the whole reading.
            throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                << where;
        } catch (const std::exception&) {
            throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                << where;
        }
    }
}

void MicroUpdateManager::parse_file_entity(const std::weak_ptr<MUPatch>& patch, TiXmlElement* fileElement,
                                           const std::string& base)
{
    // Refuses a file item without a checksum while the description is being read, before any
    // download or change to the system.
    if (tinybind::attribute(fileElement, "md5").empty()) {
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "parse error: attribute 'md5' is empty at " + xmlPositionText(fileElement);
    }
    const std::string name = tinybind::attribute(fileElement, "name");
    // The item borrows itemFetcher as a plain pointer, so it must not download once this manager
    // is gone. The two counters are shared by all items and add up over every patch.
    auto file = std::make_shared<MUEntityFile>(
        itemFetcher.get(), base + name, tinybind::attribute(fileElement, "target"),
        tinybind::attribute(fileElement, "md5"), toBool(tinybind::attribute(fileElement, "create_new")),
        patchingProgress, downloadProgress);
    Log::Line(Log::debug) << "DEBUG: parse_file_entity: " + name;
    // Without a permissions element setPermissions is not called at all, which differs from
    // calling it with empty names and zero masks.
    if (TiXmlElement* permissions = fileElement->FirstChildElement("permissions")) {
        parsePermissionsElement(*file, permissions);
    }
    patch.lock()->addEntity(file);
}

// Translates the attributes into two masks rather than one mode, so that an attribute left out can
// be told from one that is "false". For example a user element with write="true" and exec="false"
// gives set 0200 and clear 0100, and 0400 appears in neither.
void MicroUpdateManager::parsePermissionsElement(MUEntityFile& file, TiXmlElement* permissions) const
{
    mode_t set = 0;
    mode_t clear = 0;
    std::string owner;
    std::string group;
    permissionBit(permissions, "sticky", 01000, set, clear);
    if (const TiXmlElement* user = permissions->FirstChildElement("user")) {
        owner = tinybind::attribute(const_cast<TiXmlElement*>(user), "name");
        permissionBit(user, "read", 0400, set, clear);
        permissionBit(user, "write", 0200, set, clear);
        permissionBit(user, "exec", 0100, set, clear);
        permissionBit(user, "suid", 04000, set, clear);
    }
    if (const TiXmlElement* groupElement = permissions->FirstChildElement("group")) {
        group = tinybind::attribute(const_cast<TiXmlElement*>(groupElement), "name");
        permissionBit(groupElement, "read", 040, set, clear);
        permissionBit(groupElement, "write", 020, set, clear);
        permissionBit(groupElement, "exec", 010, set, clear);
        // The attribute has the same name as in the user element, but for the group it means the
        // set-group-ID bit, 02000 instead of 04000.
        permissionBit(groupElement, "suid", 02000, set, clear);
    }
    if (const TiXmlElement* others = permissions->FirstChildElement("others")) {
        permissionBit(others, "read", 04, set, clear);
        permissionBit(others, "write", 02, set, clear);
        permissionBit(others, "exec", 01, set, clear);
    }
    // The owner or group name is empty when its element is absent.
    file.setPermissions(owner, group, set, clear);
}

// The flags are only ever switched on here: a call with false after one with true leaves forceOld
// set. With false alone, a patch of the recorded version is accepted again but an older one is
// still skipped.
void MicroUpdateManager::setForceReinstall(bool old)
{
    Log::Line(Log::debug) << std::string("DEBUG: set force reinstall patches flag") + (old ? " (force_old)" : "");
    forceOld = forceOld || old;
    forceReinstall = true;
}

// Null replaces the component manager's error, so callers can pass over one product and go on with
// the others. Every caller has to test for it.
ZuComponent* MicroUpdateManager::baseComponent(const std::string& productId) const
{
    try {
        return componentManager->getBaseComponent(productId);
    } catch (const error&) {
        // No component of the product was loaded (or none at all).
        return nullptr;
    }
}

// The one place that decides which patches are wanted. An empty productId means all products.
// Patches of a product come in rising version order, and a product whose loaded base component
// belongs to another release is passed over whole.
void MicroUpdateManager::accept(Visitor& visitor, const std::string& productId) const
{
    Log::Line(Log::debug) << "DEBUG: MicroUpdateManager::accept entry: iterate patches";
    const MUInstalledDB& database = MUInstalledDB::instance();
    for (const ProductPatches& entry : products) {
        if (!productId.empty() && entry.productId != productId) {
            continue;
        }
        ZuComponent* base = baseComponent(entry.productId);
        if (base == nullptr) {
            Log::Line(Log::debug) << "Skipping installation of patches for the product " + label(entry) +
                                         " because components for this product is not loaded.";
            continue;
        }
        const Version& loaded = base->getBuild()->getParent()->getVersion();
        if (!(loaded == Version(entry.productVersion))) {
            Log::Line(Log::info) << "Skip patches for product " + label(entry) +
                                        " because loaded components for release version " + loaded.toFullString();
            continue;
        }
        Log::Line(Log::debug) << "DEBUG: MicroUpdateManager::accept: iterate patches for " + label(entry);
        // parseUrl creates an entry just before inserting its first patch, so an empty set means
        // that products was filled in some other way.
        if (entry.patchSet.empty()) {
            throw MORVANE_INTERNAL_ERROR();
        }
        for (const std::shared_ptr<MUPatch>& patch : entry.patchSet) {
            // Holds because parseUrl builds the patch and looks up its entry with the same two
            // texts.
            if (patch->getProductId() != entry.productId || patch->getProductVersion() != entry.productVersion) {
                throw MORVANE_INTERNAL_ERROR();
            }
            const std::string name = patch->label();
            // With patch 5 recorded, patch 6 gets 0. Patch 5 is skipped, or gets 1 under
            // forceReinstall. Patch 4 is skipped as well, unless forceOld is also set, and then
            // gets 2.
            int decision = 0;
            if (!database.isInstalledOrSuperseded(patch)) {
                Log::Line(Log::debug) << "DEBUG: patch " + name + " not installed, accept.";
            } else if (!forceReinstall) {
                Log::Line(Log::debug) << "DEBUG: patch " + name + " is already installed, skip it.";
                continue;
            } else if (database.isInstalled(patch)) {
                Log::Line(Log::debug) << "DEBUG: accept patch " + name + " because force_reinstall.";
                decision = 1;
            } else if (!forceOld) {
                Log::Line(Log::debug) << "DEBUG: patch " + name + " is older than already installed, skip it";
                continue;
            } else {
                Log::Line(Log::debug) << "DEBUG: accept patch " + name +
                                             " because --reinstall-patch forces reinstallation of old patches";
                decision = 2;
            }
            if (!patch->getItems().empty() && patch != *entry.patchSet.rbegin()) {
                Log::Line(Log::debug) << "DEBUG: Warning: product " + label(entry) + " contains non-empty patch " +
                                             patch->getVersion().toString() + " that is not last (among " +
                                             std::to_string(entry.patchSet.size()) +
                                             " patches). Will process it anyway.";
            }
            // The visitor may change the database, as the apply pass does. The patches after this
            // one are judged by the changed record, so a patch can get another decision than it
            // had in an earlier walk.
            visitor.visit(patch, base, decision);
        }
    }
}

// Uses the selection of the real passes with a visitor that changes nothing, so true means that
// apply would find at least one patch if the database and the flags stay as they are.
bool MicroUpdateManager::needsPatch(const std::string& productId) const
{
    Log::Line(Log::debug) << "DEBUG: MicroUpdateManager::needsPatch entry";
    PatchesCheck check(componentManager);
    accept(check, productId);
    const bool result = check.decisions[0] || check.decisions[1] || check.decisions[2];
    Log::Line(Log::debug) << "DEBUG: MicroUpdateManager::needsPatch(" + productId + "): exited with " +
                                 (result ? "true" : "false");
    return result;
}

// Tells whether a forced reinstallation would reach a patch older than the recorded one. forceOld
// is raised for the walk so that such patches get as far as the visitor. forceReinstall is left
// alone: while it is off, accept skips superseded patches earlier and the answer is false.
bool MicroUpdateManager::isPatchUnsafe()
{
    const bool savedForceOld = forceOld;
    forceOld = true;
    PatchesCheck check(componentManager);
    try {
        accept(check, std::string());
    } catch (...) {
        // accept can throw, and a flag left raised would make later passes take old patches that
        // nobody asked for.
        forceOld = savedForceOld;
        throw;
    }
    forceOld = savedForceOld;
    Log::Line(Log::debug) << std::string("DEBUG: MicroUpdateManager::isPatchUnsafe: exited with ") +
                                 (check.decisions[2] ? "true" : "false");
    return check.decisions[2];
}

// The patch itself does not matter here: accept delivers the base component with each wanted
// patch, and that component is marked. With no patches the walk simply visits nothing.
void MicroUpdateManager::markComponentsWithMicroUpdates()
{
    Log::Line(Log::debug) << "DEBUG: MicroUpdateManager::markComponentsWithMicroUpdates entry";
    if (products.empty()) {
        Log::Line(Log::debug) << "No any patches";
    }
    struct Mark : Visitor {
        using Visitor::Visitor;
        void visit(const std::weak_ptr<MUPatch>&, ZuComponent* base, int) override
        {
            Log::Line(Log::debug) << "DEBUG: MicroUpdateManager::markComponentsWithMicroUpdates: mark " + base->name +
                                         " " + base->description;
            base->setMicroUpdateAvailable();
        }
    } mark(componentManager);
    accept(mark, std::string());
    Log::Line(Log::debug) << "DEBUG: MicroUpdateManager::markComponentsWithMicroUpdates exit";
}

// Only adds to the database: a release that is both selected and current gets an entry without
// patches, so that the time it was first seen is known before any patch comes. A release already
// recorded keeps its time and patches.
void MicroUpdateManager::cleanInstalledMUDB(BuildManager* catalog) const
{
    struct V : BuildManager::Visitor {
        void visitRelease(std::shared_ptr<Release> release) override
        {
            if (release->isSelected() && release->isCurrent()) {
                MUInstalledDB::instance().ensureProduct(release->getProduct()->getId(),
                                                        release->getVersion().toString());
            }
        }
        void visitAddon(Addon&) override {}
        void visitBuild(Build&) override {}
    } visitor;
    catalog->accept(visitor);
    // Saved at once rather than with the patches, so the times are kept even when no patch is
    // applied. A failed save throws to the caller.
    MUInstalledDB::instance().flush();
}

void MicroUpdateManager::apply(const Installer*, const Repository*, const std::string& productId)
{
    for (const ProductPatches& entry : products) {
        for (const std::shared_ptr<MUPatch>& patch : entry.patchSet) {
            // Patches without items may precede the last one unremarked; an earlier patch that has
            // items means the last one does not replace all the others. This looks at every
            // product, whichever was asked for, and logs at most one line per entry.
            if (!patch->getItems().empty() && patch != *entry.patchSet.rbegin()) {
                Log::Line(Log::info) << "Warning: patch for product " + label(entry) + " is not cumulative";
                break;
            }
        }
    }
    itemFetcher->attachProgress(downloadProgress);
    const std::shared_ptr<PatchingProgressRenderer> renderer = makePatchingProgressRenderer();
    renderer->attach(patchingProgress);

    try {
        runPasses(productId);
    } catch (error& e) {
        // The error of an interrupt passes on unchanged, with whatever advice it carries.
        if (wasTerminated()) {
            throw;
        }
        // A patch fails whole, after the packages are in place: the advice
        // about packages that the causes carry would be false here.
        e.repeat = error::repeatNoAdvice;
        e.sysState = error::unset;
        // A request for support made by the cause is kept; any other value is cleared.
        if (e.support != error::supportNeeded) {
            e.support = error::unset;
        }
        throw;
    }
    // Reached only when all three passes succeeded.
    renderer->finish();
}

namespace {

/// "<product id>-<product version>" of the patch.
std::string productLabel(const MUPatch& patch)
{
    return patch.getProductId() + "-" + patch.getProductVersion();
}

/// The full version of the patch recorded for the patch's product version.
std::string recordedPatch(const MUPatch& patch)
{
    // The pointer leads into the database, where recording a patch replaces the entry's list, so
    // the text is copied out at once. It is empty when nothing is recorded.
    const MUInstalledDB::PatchEntry* last =
        MUInstalledDB::instance().lastPatch(patch.getProductId(), patch.getProductVersion());
    return last == nullptr ? std::string() : last->version.toFullString();
}

/// The start of the last line of the error of a patch that was applied
/// again. The patch stays recorded, so the next run would not apply it:
/// the line replaces the one that says it would.
std::string notAppliedAgain(const MUPatch& patch)
{
    return "Patch " + patch.label() + " was not applied again";
}

std::string keepsPatch(const MUPatch& patch, const std::string& kept)
{
    return productLabel(patch) + " keeps patch " + kept + ", as before this run.";
}

void replaceLastLine(error& e, const std::string& line)
{
    // An interrupt says all there is to say by itself, and has no such line.
    if (!wasTerminated()) {
        // The front line is the one printed last. MUPatch has put its "applies it again" line
        // there with addTrailer, so this is meant for errors that come out of a patch's own
        // passes; on another error it would overwrite a cause.
        e.lines.front() = line;
    }
}

/// Runs one pass over a patch applied again; a failure leaves the product
/// with the patch it had.
template <class Pass>
void passAgain(MUPatch& patch, Pass pass)
{
    try {
        pass();
    } catch (error& e) {
        // Used in the check and prepare passes, where nothing has been applied yet, so the record
        // still names the patch that the product has. The apply pass cannot rely on that and
        // remembers the name beforehand.
        replaceLastLine(e, notAppliedAgain(patch) + ": " + keepsPatch(patch, recordedPatch(patch)));
        throw;
    }
}

}  // namespace

void MicroUpdateManager::runPasses(const std::string& productId)
{
    // What became of the accepted patches, for the error of one that failed.
    std::vector<std::shared_ptr<const MUPatch>> accepted;
    // These collections live outside the passes and are filled by reference, so what was reached
    // is still known after an exception. The plain pointers are good because products owns the
    // patches throughout.
    std::set<const MUPatch*> applied;
    std::set<const MUPatch*> again;
    const MUPatch* current = nullptr;
    try {
        runPasses(productId, accepted, applied, again, current);
    } catch (error& e) {
        // A patch that failed names itself; the patches it takes along
        // (those before it in a pass that stopped, those after it) are named
        // too. The ones applied again say what became of them by themselves,
        // as does an interrupt.
        std::string notApplied;
        bool others = false;
        // Say patches 1, 2 and 3 are new, 1 was applied and 2 failed: the list names 2 and 3, and
        // since 3 is not the current patch the line is added. If 2 had been the last one, its own
        // error would say enough and no line follows.
        for (const std::shared_ptr<const MUPatch>& patch : accepted) {
            if (applied.count(patch.get()) == 0 && again.count(patch.get()) == 0) {
                notApplied += (notApplied.empty() ? "" : ", ") + patch->label();
                others = others || patch.get() != current;
            }
        }
        if (others && !wasTerminated()) {
            // Opens a new front line, printed after the failed patch's own last line, which stays
            // as it is.
            e.addTrailer(error::unset, error::unset, error::unset, error::unset);
            e.lines.front() = formatMessage("err_patches_not_applied", {notApplied});
        }
        throw;
    }
}

void MicroUpdateManager::runPasses(const std::string& productId,
                                   std::vector<std::shared_ptr<const MUPatch>>& accepted,
                                   std::set<const MUPatch*>& applied, std::set<const MUPatch*>& again,
                                   const MUPatch*& current)
{
    // Every accepted patch is checked before anything downloads, and
    // downloaded before any file is replaced; each pass selects afresh.
    // The patches accepted although recorded are applied again
    // (--reinstall-patch).
    typedef std::set<const MUPatch*> patches_t;
    struct Check : Visitor {
        Check(const ComponentManager* components, patches_t& again,
              std::vector<std::shared_ptr<const MUPatch>>& accepted, const MUPatch*& current)
            : Visitor(components), again(again), accepted(accepted), current(current)
        {
        }
        void visit(const std::weak_ptr<MUPatch>& weak, ZuComponent*, int decision) override
        {
            const std::shared_ptr<MUPatch> patch = weak.lock();
            // The patch is noted before it is checked, so that one failing its check is already in
            // the list and known as the current one when the error is described.
            accepted.push_back(patch);
            current = patch.get();
            if (decision == 0) {
                patch->check();
                return;
            }
            // Inserted before the check because this set is the lasting record of the choice; the
            // later passes ask it instead of looking at their own decision.
            again.insert(patch.get());
            passAgain(*patch, [&] { patch->check(); });
        }
        patches_t& again;
        std::vector<std::shared_ptr<const MUPatch>>& accepted;
        const MUPatch*& current;
    } check(componentManager, again, accepted, current);
    accept(check, productId);

    struct Prepare : Visitor {
        Prepare(const ComponentManager* components, const patches_t& again, const MUPatch*& current)
            : Visitor(components), again(again), current(current)
        {
        }
        void visit(const std::weak_ptr<MUPatch>& weak, ZuComponent*, int) override
        {
            const std::shared_ptr<MUPatch> patch = weak.lock();
            current = patch.get();
            if (again.count(patch.get()) == 0) {
                patch->prepare();
            } else {
                passAgain(*patch, [&] { patch->prepare(); });
            }
        }
        const patches_t& again;
        const MUPatch*& current;
    } prepare(componentManager, again, current);
    accept(prepare, productId);

    // The patches applied again are held, what they replaced kept, until
    // the product has its recorded patch back in place: when one of them
    // fails, the product keeps the patch it had, not an older one.
    struct Apply : Visitor {
        Apply(const ComponentManager* components, const patches_t& again, patches_t& applied,
              const MUPatch*& current)
            : Visitor(components), again(again), applied(applied), current(current)
        {
        }
        void visit(const std::weak_ptr<MUPatch>& weak, ZuComponent* base, int) override
        {
            const std::shared_ptr<MUPatch> patch = weak.lock();
            current = patch.get();
            // The decision of this walk would mislead. With 3 recorded and 1, 2 and 3 applied
            // again, the check pass saw 2, 2 and 1; but once 1 is applied it is the recorded
            // patch, and accept now gives 0 for 2 and 3. Taken for new ones, they would be
            // committed at once and could not be put back.
            const bool applyingAgain = again.count(patch.get()) != 0;
            if (!applyingAgain) {
                // With 2 recorded and 1, 2 and 3 accepted, 1 and 2 are held until 3 comes. By then
                // the product has its recorded patch back, so a failure of 3 needs nothing from
                // the held ones.
                commitHeld();
            } else if (held.empty()) {
                // Has to be taken before the first patch applied again, because applyUncommitted
                // records each patch and so overwrites what was there. The same holds for the name
                // in kept.
                recorded = MUInstalledDB::instance().snapshot();
                kept = recordedPatch(*patch);
            }
            const std::string progressName = base->name + " patches";
            ProductsProgress* progress = ProductsProgress::instance();
            if (progress != nullptr) {
                progress->add_product_package(base->getBuild()->getParent(), progressName);
            }
            if (!applyingAgain) {
                patch->apply();
                // Inserted after the patch succeeded, so that a failing one is still listed as not
                // applied.
                applied.insert(patch.get());
            } else {
                try {
                    patch->applyUncommitted();
                } catch (error& e) {
                    // By now the failed patch has reverted its own items; giveBack deals with
                    // those applied before it. It runs even after an interrupt, when its text is
                    // not used.
                    replaceLastLine(e, giveBack(*patch));
                    throw;
                } catch (...) {
                    giveBack(*patch);
                    throw;
                }
                // Added only after success, so held contains whole, recorded patches in the order
                // they were applied.
                held.push_back(patch);
            }
            if (progress != nullptr) {
                progress->set_progress(3, progressName);
            }
        }
        // Gives up the means to put the held patches back and leaves their record alone. The list
        // is emptied, so a further call does nothing.
        void commitHeld()
        {
            for (const std::shared_ptr<MUPatch>& patch : held) {
                patch->commit();
            }
            held.clear();
        }
        /// After the failure of a patch applied again: puts back the ones
        /// applied again before it, the last first, with their record, when
        /// that undoes them whole; answers what the product has now.
        std::string giveBack(const MUPatch& failed)
        {
            const std::string start = notAppliedAgain(failed);
            // The failed patch was the first of its group: it reverted itself and was not
            // recorded, so the product stays as it was.
            if (held.empty()) {
                return start + ": " + keepsPatch(failed, kept);
            }
            bool whole = true;
            // All or nothing: putting back just some of the patches would leave files of different
            // patches side by side. One held patch that ran a command is enough to keep them all.
            for (const std::shared_ptr<MUPatch>& patch : held) {
                whole = whole && patch->canBePutBack();
            }
            if (!whole) {
                // Read before commitHeld empties the list. With 3 recorded, 1 and 2 applied again
                // and 3 failing, this gives 2. The database says 2 as well, so the next run finds
                // 3 missing and applies it.
                const std::string at = held.back()->getVersion().toFullString();
                commitHeld();
                return start + "; the patches applied again before it stay, since what they did cannot all be "
                               "undone: " + productLabel(failed) + " is at patch " + at +
                       " now, and the next run of the installer applies the patches after it.";
            }
            // The reverse order matters when two patches replaced the same file: if 1 turned O
            // into A and 2 turned A into B, putting back 2 gives A and then 1 gives O. The other
            // way round would end with A.
            for (auto patch = held.rbegin(); patch != held.rend(); ++patch) {
                (*patch)->putBack();
                Log::Line(Log::info) << "Put back patch " << (*patch)->label();
            }
            held.clear();
            // Comes after the files are back, so the record again matches them. The restored
            // database is written by the next flush.
            MUInstalledDB::instance().restore(recorded);
            return start + ", and the patches applied again before it were put back: " + keepsPatch(failed, kept);
        }
        const patches_t& again;
        patches_t& applied;
        const MUPatch*& current;
        std::vector<std::shared_ptr<MUPatch>> held;
        std::list<MUInstalledDB::ProductEntry> recorded;
        std::string kept;
    } applyPass(componentManager, again, applied, current);
    try {
        accept(applyPass, productId);
    } catch (...) {
        // What is still held is applied and recorded.
        applyPass.commitHeld();
        throw;
    }
    // Needed when the walk ended with a patch applied again, as no new patch came after it to
    // commit the held ones.
    applyPass.commitHeld();
}

// Returns true when at least one product was patched. An error while applying ends the loop and
// skips the flush below; what was recorded until then is saved by the destructor.
bool MicroUpdateManager::processPatches(Installer* installer, Repository* repository)
{
    // Stands before the --skip-patch test, so it happens in runs that apply nothing as well.
    removeLeftOriginals();
    if (patchSettings::skipPatch) {
        Log::Line(Log::warning) << "Patches will not be installed since --skip-patch option was specified.";
        return false;
    }
    bool applied = false;
    for (const ProductPatches& entry : products) {
        ZuComponent* base = baseComponent(entry.productId);
        if (base == nullptr || !(base->getBuild()->getParent()->getVersion() == Version(entry.productVersion))) {
            Log::Line(Log::info)
                << "Skip patches for product " + label(entry) +
                       " because components were loaded for other product version or not loaded at all.";
            continue;
        }
        const std::string installedVersion = base->getInstalledVersion();
        const std::string newVersion = base->getAvailableVersion();
        const bool upgraded = base->isMarkedForInstall();
        Log::Line(Log::debug) << "DEBUG: " + base->name + " v." + installedVersion + " was installed, and we " +
                                     (upgraded ? "did" : "did not") + " upgrade to v." + newVersion;
        const bool current = base->getBuild()->getParent()->isCurrent();
        // The packages must be those the patch was made for: either this run upgraded the product,
        // or the installed version was already the available one. Installed 1.2 with 1.3 available
        // and not marked gives false. The versions are compared as text.
        const bool upToDate = upgraded || installedVersion == newVersion;
        const std::string patchFor = "Patch for " + entry.productId + " " + entry.productVersion;
        // needsPatch comes last and walks the patches only when the other two hold, so the final
        // branch below is reached only when nothing was left to apply.
        if (current && upToDate && needsPatch(entry.productId)) {
            Log::Line(Log::warning) << patchFor + " will be installed.";
            if (!applied) {
                Log::Line(Log::notice) << Messages::getMessage("process_install_patches");
            }
            apply(installer, repository, entry.productId);
            // Must follow apply, because the actions receive the patch version that apply has just
            // recorded.
            runPostPatchActions(entry.productId, base->getBuild());
            applied = true;
        } else if (!current) {
            Log::Line(Log::warning) << patchFor + " will not be installed since the product is not installed.";
        } else if (!upToDate) {
            Log::Line(Log::warning) << patchFor + " will not be installed since the product is not up-to-date.";
        } else {
            Log::Line(Log::warning) << patchFor + " will not be installed since it is already applied.";
        }
    }
    if (applied) {
        // Comes before the restart and the closing message: a failed save throws, and then neither
        // takes place.
        MUInstalledDB::instance().flush();
        restartPanelService();
        // After a removal the applied patch is only put back in place, which
        // the patching lines have said ("All patches were applied."): the
        // run installed nothing, and must not end as if it had.
        if (installer == nullptr || !Installer::removesOnly(installer->packages())) {
            Log::Line(Log::notice) << "\n" + Messages::getMessage("process_patches_installed");
        }
    }
    return applied;
}

// Looks at the file items of every offered patch, whether it will be applied or not. The set makes
// each directory come up once, however many targets lie in it.
void MicroUpdateManager::removeLeftOriginals() const
{
    std::set<std::string> directories;
    for (const ProductPatches& entry : products) {
        for (const std::shared_ptr<MUPatch>& patch : entry.patchSet) {
            for (const std::shared_ptr<MUEntity>& item : patch->getItems()) {
                if (const MUEntityFile* file = dynamic_cast<const MUEntityFile*>(item.get())) {
                    directories.insert(fileops::dirname(file->getTarget()));
                }
            }
        }
    }
    for (const std::string& directory : directories) {
        MUEntityFile::removeLeftOriginals(directory);
    }
}

void MicroUpdateManager::runPostPatchActions(const std::string& productId, const std::shared_ptr<Build>& build)
{
    const MUInstalledDB::PatchEntry* last =
        MUInstalledDB::instance().lastPatch(productId, build->getParent()->getVersion().toString());
    std::string value;
    bool haveValue = false;
    // A missing record does not stop the actions: they run with the variable left in their text,
    // as they do when the version is refused below.
    if (last == nullptr) {
        Log::Line(Log::info) << "Warning: apply post-mu actions for product " + productId + " but patch was not found";
    } else {
        value = last->version.toString();
        // The value lands inside a command written by the build description,
        // where no quoting can be known to be right: only plain version texts go in.
        haveValue = isPlainVersionText(value);
        if (!haveValue) {
            Log::Line(Log::warning) << "Warning: patch version '" + value + "' is not used for $MICROUPDATE_VERSION";
        }
    }
    const std::vector<Bootstrapper::Action*> actions = build->getBootstrapperActions();
    for (const Bootstrapper::Action* action : actions) {
        if (action->sequence != "post-patch") {
            continue;
        }
        // The build keeps its own action with the variable still in it; the replacement is made in
        // a copy used for this one run.
        std::unique_ptr<Bootstrapper::Action> copy = action->clone();
        if (haveValue) {
            copy->replaceVariable("$MICROUPDATE_VERSION", value);
        }
        // A failing action is just logged and the next one runs, since the patch is already in
        // place and recorded.
        if (!copy->run()) {
            const auto* command = dynamic_cast<const Bootstrapper::Action_ExecCmd*>(copy.get());
            Log::Line(Log::warning) << "Warning: post-patch action failed: " +
                                           (command != nullptr ? command->describe() : copy->parent_name);
        }
    }
}

void restartPanelService()
{
    // A system without the script has nothing to restart, which is not worth a message.
    if (!fileops::exists(panelServiceScript)) {
        return;
    }
    const int status = runCommand(std::string(panelServiceScript) + " restart", true, false);
    // The patches are in place and saved by now, so a failed restart gives a warning and does not
    // fail the run.
    if (status != 0) {
        Log::Line(Log::warning) << "Warning: '" + std::string(panelServiceScript) + " restart' exited with " +
                                       std::to_string(status);
    }
}

// Returns null when the product version has no entry. The version must be spelled as in the
// description, since it is compared as text.
std::shared_ptr<const MUPatch> MicroUpdateManager::getLatestPatch(const std::string& productId,
                                                                  const std::string& version) const
{
    for (const ProductPatches& entry : products) {
        if (entry.productId == productId && entry.productVersion == version && !entry.patchSet.empty()) {
            return *entry.patchSet.rbegin();
        }
    }
    return nullptr;
}

// The set is a copy that shares ownership of the patches, so it stays usable when products
// changes. It is empty for an unknown product version.
MicroUpdateManager::constPatchSet_t MicroUpdateManager::getPatches(const std::string& productId,
                                                                   const std::string& version) const
{
    constPatchSet_t result;
    for (const ProductPatches& entry : products) {
        if (entry.productId == productId && entry.productVersion == version) {
            result.insert(entry.patchSet.begin(), entry.patchSet.end());
        }
    }
    return result;
}

// An empty text stands for no patch at all.
std::string MicroUpdateManager::latestPatchVersion(const std::string& productId, const std::string& version) const
{
    const std::shared_ptr<const MUPatch> latest = getLatestPatch(productId, version);
    return latest ? latest->getVersion().toString() : std::string();
}

// Copies the plain values out, so the receiver of the list does not depend on the patch objects.
// They come in the order of the set, the lowest version first.
std::vector<AvailablePatchesView::Patch> MicroUpdateManager::offeredPatches(const std::string& productId,
                                                                           const std::string& version) const
{
    std::vector<Patch> offered;
    for (const std::shared_ptr<const MUPatch>& patch : getPatches(productId, version)) {
        offered.push_back(Patch{patch->getVersion().toString(), patch->getTimestamp(), patch->getType(),
                                patch->isSecurity(), patch->isForced()});
    }
    return offered;
}
