#ifndef PATCHES_MICROUPDATEMANAGER_H
#define PATCHES_MICROUPDATEMANAGER_H

#include "components/MicroUpdateHooks.h"
#include "patches/MUPatch.h"
#include "report/PatchViews.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

class Build;
class BuildManager;
class ComponentManager;
class FileFetcher;
class Installer;
class MUEntityFile;
class Repository;
class TiXmlElement;
class ZuComponent;

/// Orders patches by their versions (epoch, version, release); two patches of
/// equal versions are one key.
struct MUPatchVersionLess {
    bool operator()(const std::weak_ptr<const MUPatch>& a, const std::weak_ptr<const MUPatch>& b) const;
};

/// The patches (micro-updates) of a run: read from the patch descriptions of
/// every loaded release build, selected patch by patch against the database
/// of applied patches, and applied after an installation in three passes
/// (check, prepare, apply) so that nothing is replaced before every file is
/// downloaded and verified.
///
/// One object per run mode, used from one thread at a time.
class MicroUpdateManager : public MicroUpdateHooks, public AvailablePatchesView {
public:
    typedef std::set<std::shared_ptr<MUPatch>, MUPatchVersionLess> patchSet_t;
    typedef std::set<std::shared_ptr<const MUPatch>, MUPatchVersionLess> constPatchSet_t;

    /// The patches of one product version, keyed by the description's texts as written.
    struct ProductPatches {
        std::string productId;
        std::string productVersion;
        /// Never empty once the entry exists.
        patchSet_t patchSet;
    };

    /// Receives the accepted patches of a selection.
    class Visitor {
    public:
        explicit Visitor(const ComponentManager* componentManager) : componentManager(componentManager) {}
        virtual ~Visitor();
        /// decision: 0 new, 1 reinstall of the recorded version, 2 older than the recorded one.
        virtual void visit(const std::weak_ptr<MUPatch>& patch, ZuComponent* base, int decision) = 0;

    protected:
        const ComponentManager* componentManager;
    };

    /// Notes which decisions a selection made.
    class PatchesCheck : public Visitor {
    public:
        using Visitor::Visitor;
        void visit(const std::weak_ptr<MUPatch>& patch, ZuComponent* base, int decision) override;
        bool decisions[3] = {false, false, false};
    };

    /// fetcher: the run's, not owned; descriptions are fetched through it and
    /// the file items through a copy. componentManager: the run's, not owned.
    MicroUpdateManager(FileFetcher* fetcher, ComponentManager* componentManager);
    MicroUpdateManager(const MicroUpdateManager&) = delete;
    MicroUpdateManager& operator=(const MicroUpdateManager&) = delete;
    /// Writes the database of applied patches; never throws.
    ~MicroUpdateManager() override;

    /// Reads every patch description the build names, in order. A description
    /// that does not parse, or has no "patches" root, throws its
    /// tinybind::err; every other fault only skips the rest of that description.
    void addBuildPatchUrls(const std::weak_ptr<Build>& build) override;
    /// Reads one patch description for the build.
    void parseUrl(const std::weak_ptr<Build>& build, const std::string& url);

    /// From now on a patch recorded as applied is accepted again; with
    /// forceOld also one older than the recorded patch. Never clears a flag.
    void setForceReinstall(bool forceOld);
    /// Hands every accepted patch of the product (every product for an empty
    /// id), in ascending version order per product version, to the visitor.
    void accept(Visitor& visitor, const std::string& productId) const;
    /// Some patch of the product would be applied.
    bool needsPatch(const std::string& productId) const;
    /// Only patches older than recorded ones would be applied, and only with forceOld.
    bool isPatchUnsafe();
    /// Marks the base component of every product that has a pending patch.
    void markComponentsWithMicroUpdates() override;
    /// Records every selected, installed release in the database of applied
    /// patches and writes it.
    void cleanInstalledMUDB(BuildManager* catalog) const;
    /// Checks, prepares and applies the accepted patches of the product.
    /// installer and repository are the run's; the items need neither. A
    /// patch that fails is put back whole and ends the call; its error
    /// gives no advice about packages, which it did not touch. When it was
    /// applied again (--reinstall-patch), the patches applied again before
    /// it are put back too, record and all, unless they did what cannot be
    /// undone; its error then says which patch the product has.
    void apply(const Installer* installer, const Repository* repository, const std::string& productId);
    /// The patch step after an installation: decides per product version,
    /// applies, runs the post-patch actions, then writes the database,
    /// restarts the panel service and says so. True when anything was applied.
    bool processPatches(Installer* installer, Repository* repository);

    /// The newest patch of the product version; empty when there is none.
    std::shared_ptr<const MUPatch> getLatestPatch(const std::string& productId, const std::string& version) const;
    /// Every patch of the product version, in ascending version order.
    constPatchSet_t getPatches(const std::string& productId, const std::string& version) const;

    std::string latestPatchVersion(const std::string& productId, const std::string& version) const override;
    std::vector<AvailablePatchesView::Patch> offeredPatches(const std::string& productId,
                                                            const std::string& version) const override;

    const std::vector<ProductPatches>& getProducts() const { return products; }
    bool isForceReinstall() const { return forceReinstall; }
    bool isForceOld() const { return forceOld; }

private:
    /// Whether the product element belongs to the build; id and version get its texts.
    bool matchesLoadedBuild(TiXmlElement* product, const Build& build, std::string& id, std::string& version) const;
    ProductPatches& productEntry(const std::string& id, const std::string& version);
    void parsePackageEntities(const std::weak_ptr<MUPatch>& patch, TiXmlElement* patchElement,
                              const std::string& base);
    void parse_file_entity(const std::weak_ptr<MUPatch>& patch, TiXmlElement* fileElement, const std::string& base);
    void parsePermissionsElement(MUEntityFile& file, TiXmlElement* permissions) const;
    void runPostPatchActions(const std::string& productId, const std::shared_ptr<Build>& build);
    /// Removes the second names of replaced files that a killed run left
    /// beside the targets of the patches read.
    void removeLeftOriginals() const;
    /// The check, prepare and apply passes of apply; a failure names the
    /// patches it leaves unapplied.
    void runPasses(const std::string& productId);
    /// The passes, noting the patches accepted (in order), those applied,
    /// those applied again and the one at hand.
    void runPasses(const std::string& productId, std::vector<std::shared_ptr<const MUPatch>>& accepted,
                   std::set<const MUPatch*>& applied, std::set<const MUPatch*>& again, const MUPatch*& current);
    /// The product's base component, or null when the tree has none.
    ZuComponent* baseComponent(const std::string& productId) const;

    FileFetcher* fetcher;
    std::unique_ptr<FileFetcher> itemFetcher;
    std::shared_ptr<MUEntity::Progress> patchingProgress;
    std::shared_ptr<MUEntity::Progress> downloadProgress;
    ComponentManager* componentManager;
    std::vector<ProductPatches> products;
    bool forceReinstall = false;
    bool forceOld = false;
};

/// Runs "/etc/init.d/hvd restart" when the script exists; a non-zero exit is
/// only logged.
void restartPanelService();

/// The script that restarts the panel service.
extern const char* const panelServiceScript;

#endif
