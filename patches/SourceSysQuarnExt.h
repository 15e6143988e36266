#ifndef PATCHES_SOURCESYSQUARNEXT_H
#define PATCHES_SOURCESYSQUARNEXT_H

#include "packages/Source.h"

#include <memory>
#include <vector>

class ComponentManager;
class Package;

/// The package source of the installed extensions: next to every extension
/// the catalog offers (type 'e'), and for every extension the panel's tool
/// lists, it adds an installed copy (type 's') at the version the tool
/// reports, so that plans compare installed and offered extensions like any
/// other packages.
class SourceSysQuarnExt : public Source {
public:
    /// components must be set when the brief list is read.
    SourceSysQuarnExt(Repository& repository, ComponentManager* components);

    /// Appends to copies an installed copy of package when the tool reports
    /// a version for its code; nothing otherwise.
    void addInstalledCopy(const Package* package, std::vector<Package*>& copies);

protected:
    void doGetBrief() override;
    /// The installed copies need nothing further.
    void doGetFull() override;

private:
    ComponentManager* components;
};

#endif
