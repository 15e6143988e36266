#ifndef COMPONENTS_REPOSITORYPROCESSOR_H
#define COMPONENTS_REPOSITORYPROCESSOR_H

#include "common/checked_pointer.h"
#include "components/ComponentManager.h"

#include <map>
#include <memory>

class Build;
class FileFetcher;
class PackageConfigurator;
class SourceManager;

/// Makes the package sources of the loaded builds follow the selection: a
/// build some of whose components will be installed gets its sources, a build
/// none of whose components will be installed loses them, and the system's
/// repository configuration is rewritten once when anything changed. Builds
/// that own no component of the tree keep their sources as they are.
///
/// One object per walk (ComponentManager::accept). Errors of the source
/// manager and the configurator pass on; what was added or dropped before
/// stays, and after an error of the source manager the configurator is not
/// called.
class RepositoryProcessor : public ComponentManager::Visitor {
public:
    /// The fetcher is copied into the sources added; configurator may be null,
    /// and then only the source manager follows the selection.
    RepositoryProcessor(const FileFetcher* fetcher, SourceManager* sources, PackageConfigurator* configurator);

    void visit(ZuComponent* component) override;
    void finish() override;

private:
    /// Builds in creation order, so that they are switched in the same order on every run.
    struct ByCreation {
        bool operator()(const std::shared_ptr<Build>& a, const std::shared_ptr<Build>& b) const;
    };

    checked_pointer<const FileFetcher> fetcher;
    checked_pointer<SourceManager> sources;
    PackageConfigurator* configurator;
    /// Per build that owns a visited component: whether one of them will be installed.
    std::map<std::shared_ptr<Build>, bool, ByCreation> builds;
};

#endif
