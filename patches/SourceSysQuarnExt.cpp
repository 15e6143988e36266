/*
 * Turns what the extension tool reports into installed packages in the repository. The brief read
 * walks the repository's catalog extensions first, then the extensions the tool lists itself, and
 * passes them to addInstalledCopy, which asks the tool for a version and gathers a copy. After
 * both passes the copies enter the repository with this source as their origin.
 */
#include "patches/SourceSysQuarnExt.h"

#include "common/Log.h"
#include "common/Termination.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "packages/Dependency.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/Version.h"
#include "patches/ExtensionTool.h"

#include <sstream>

namespace {

std::string printedDependency(const Dependency& dependency)
{
    std::ostringstream os;
    os << dependency;
    return os.str();
}

}  // namespace

SourceSysQuarnExt::SourceSysQuarnExt(Repository& repository, ComponentManager* components)
    : Source(repository), components(components)
{
}

void SourceSysQuarnExt::addInstalledCopy(const Package* package, std::vector<Package*>& copies)
{
    const std::string version = ExtensionTool::detectExtensionVersion(package);
    if (version.empty()) {
        return;
    }
    // The copy carries the tool's version, not the package's: with 2.0 offered and 1.5 reported,
    // it stands for 1.5.
    auto made = std::make_unique<ExtCatalogPackage>(package->getName(), version);
    Package* copy = Repository::keepForever(std::move(made));
    copy->addProvide(copy->selfProvide());
    copy->setArch(package->getArch());
    copy->setType(Package::TYPE_SYSTEM);
    // Elements of extension packages are kept for the life of the process;
    // the copy reads the same one.
    copy->setElement(package->getElement());
    copy->setSource(package->getSource());
    copy->properties() = package->properties();
    for (const auto& require : package->getRequires()) {
        copy->addRequire(printedDependency(*require));
    }
    for (const auto& conflict : package->getConflicts()) {
        copy->addConflict(printedDependency(*conflict));
    }
    for (const auto& obsolete : package->getObsoletes()) {
        copy->addObsolete(printedDependency(*obsolete));
    }
    // The package's provide of itself names the offered version. It is left out, or the copy would
    // claim 2.0 next to the 1.5 that selfProvide() gave it above.
    const std::string ownProvide = std::string(package->getName()) + " = " + package->version().toFullString();
    for (const auto& provide : package->getProvides()) {
        const std::string text = printedDependency(*provide);
        if (text != ownProvide) {
            copy->addProvide(text);
        }
    }
    // Reached only once the copy is complete, so an error on the way leaves no half-filled package
    // in the list.
    copies.push_back(copy);
}

void SourceSysQuarnExt::doGetBrief()
{
    Log::Line(Log::info) << "Checking for installed in extension catalog packages";
    if (components == nullptr) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << Messages::getMessage("err_no_cm");
    }
    // Copies are gathered here and added after both loops, so the repository does not change while
    // its packages are walked.
    std::vector<Package*> copies;
    // A copy that cannot be made (a version text the tool should never
    // answer) costs that extension only.
    auto copyOf = [&](const Package* package) {
        try {
            addInstalledCopy(package, copies);
        } catch (error& e) {
            // A termination request must end the run; swallowed here, it would pass for one
            // unreadable extension.
            if (wasTerminated()) {
                throw;
            }
            Log::Line(Log::warning) << "WARNING: failed to get information about installed '" << package->getName()
                                    << "' extension: " << e.text();
        }
    };
    for (const Package* package : repository().getPackages()) {
        Log::Line(Log::debug) << "debug: SourceSysQuarnExt::doGetBrief: " << package->getName();
        if (dynamic_cast<const ExtCatalogPackage*>(package) != nullptr) {
            copyOf(package);
        }
    }
    for (const auto& listed : ExtensionTool::detectInstalledExtensions()) {
        // Names copied so far are skipped, including those added by this loop. A catalog extension
        // that got no copy above is tried again if the tool lists it.
        bool copied = false;
        for (const Package* copy : copies) {
            copied = copied || std::string(copy->getName()) == listed->getName();
        }
        if (!copied) {
            copyOf(listed.get());
        }
    }
    Log::Line(Log::debug) << "debug: SourceSysQuarnExt::doGetBrief: add to repository system packages";
    for (Package* copy : copies) {
        repository().addPackage(copy, this);
    }
}

void SourceSysQuarnExt::doGetFull() {}
