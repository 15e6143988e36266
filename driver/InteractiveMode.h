#ifndef DRIVER_INTERACTIVEMODE_H
#define DRIVER_INTERACTIVEMODE_H

#include "catalog/BuildManager.h"
#include "common/checked_pointer.h"

#include <memory>
#include <set>
#include <string>

class DlgMaker;

namespace driver {

/// Run mode 0, the console wizard: leads the administrator page by page from
/// the welcome page through releases, installation types, components,
/// parameters and packages to the installation. Returns when the
/// administrator quits, after the installation, after a run that only
/// applied patches, and when the administrator stops after a failed
/// host-name check; every other end is an exception, reported beforehand
/// unless the administrator caused it.
void work_interactive();

/// The products of the selected releases that are neither updated nor
/// upgraded: new installations and releases that are installed already. A
/// null catalog is an internal error.
std::set<std::string> selectedNonUpdateProducts(checked_pointer<BuildManager> catalog);

namespace interactive {

/// Shows the caution of every selected release (the installed release has
/// none) on a message page of its own, in catalog order.
class CautionCollector : public BuildManager::Visitor {
public:
    explicit CautionCollector(DlgMaker& maker) : maker(maker) {}
    void visitRelease(std::shared_ptr<Release> release) override;
    void visitAddon(Addon&) override {}
    void visitBuild(Build&) override {}

private:
    DlgMaker& maker;
};

}  // namespace interactive

}  // namespace driver

#endif
