#ifndef COMPONENTS_MICROUPDATEHOOKS_H
#define COMPONENTS_MICROUPDATEHOOKS_H

#include <memory>

class Build;

/// What the build loader and the preparation of the tree ask of the patch
/// manager. The patch manager implements it; where none is given nothing happens.
class MicroUpdateHooks {
public:
    virtual ~MicroUpdateHooks() = default;
    /// Reads the patch descriptions of a loaded release build.
    virtual void addBuildPatchUrls(const std::weak_ptr<Build>& build) = 0;
    /// Marks the components that have pending patches.
    virtual void markComponentsWithMicroUpdates() = 0;
};

#endif
