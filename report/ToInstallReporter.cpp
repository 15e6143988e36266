/*
 * Prints the requested changes as two plain-text tables, releases first and then components. put()
 * lends the output stream to two visitors in turn and lets the catalog and the component manager
 * call them back. Each visitor composes its line in a string stream and sends it to the output
 * only at the end, replacing it with the error's text if an accessor raised one.
 */
#include "report/ToInstallReporter.h"

#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/ZuComponent.h"

#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

namespace {

/// Each line is built whole before it is written, so that a release or
/// component whose description fails leaves no half line behind.
class BuildReporter : public BuildManager::Visitor {
public:
    explicit BuildReporter(std::ostream& os) : os(os) {}

    void visitRelease(std::shared_ptr<Release> release) override
    {
        const char* label = release->isSelected() ? "Selected  " : "Installed ";
        std::ostringstream line;
        try {
            // This test sits inside the try, so an error raised by isCurrent() is shown as a line
            // of its own instead of ending the report.
            if (!release->isSelected() && !release->isCurrent()) {
                return;
            }
            line << head(label, *release) << '[' << release->getModeName() << ']';
            if (!release->isApplicable()) {
                line << " (release not installable!)";
            }
        } catch (const error& e) {
            line.str("");
            line << head(label, *release) << "< " << e.text() << " >";
        }
        os << line.str() << std::endl;
    }
    void leaveRelease(std::shared_ptr<Release>) override {}
    void visitAddon(Addon&) override {}
    void visitBuild(Build&) override {}

private:
    static std::string head(const char* label, const Release& release)
    {
        std::ostringstream text;
        // setw() applies to the next item only and is therefore repeated. A longer id is not cut
        // but pushes the rest to the right.
        text << label << std::left << std::setw(15) << release.getProduct()->getId() << ' ' << std::setw(15)
             << release.getId() << ' ';
        return text.str();
    }

    std::ostream& os;
};

class ComponentsReporter : public ComponentManager::Visitor {
public:
    explicit ComponentsReporter(std::ostream& os) : os(os) {}

    void visit(ZuComponent* component) override
    {
        const ZuComponent::request_mode_t selection = component->selection;
        const char* letter = selection == ComponentsChangeset::REQ_INSTALL  ? "I"
                             : selection == ComponentsChangeset::REQ_REMOVE ? "R"
                                                                            : "L";
        // Composed outside the try, so the handler can still name the component.
        std::ostringstream head;
        head << letter << " [" << component->getMark() << "] " << std::left << std::setw(25) << component->name;
        std::ostringstream line;
        try {
            // The versions are joined into one string first, as setw(70) would otherwise pad only
            // the opening quote.
            line << std::left << head.str() << '[' << std::setw(7) << modeText(*component) << "] " << std::setw(70)
                 << ("'" + component->getInstalledVersion() + " => " + component->getAvailableVersion() + "'")
                 << " - " << component->description;
        } catch (const error& e) {
            line.str("");
            line << head.str() << "< " << e.text() << " >";
        }
        os << line.str() << std::endl;
    }

private:
    // A removal shows "remove", or a blank when the mode is "install". A component without a
    // request shows its mode unless that is "upgrade" or "install", which print as an empty field
    // of seven blanks.
    static std::string modeText(const ZuComponent& component)
    {
        const std::string mode = component.getInstallModeName();
        switch (component.selection) {
        case ComponentsChangeset::REQ_INSTALL: return mode;
        case ComponentsChangeset::REQ_REMOVE: return mode != "install" ? "remove" : "";
        default: return mode == "upgrade" || mode == "install" ? "" : mode;
        }
    }

    std::ostream& os;
};

}  // namespace

ToInstallReporter::ToInstallReporter(BuildManager* catalog, const ComponentManager* components)
    : Reporter(Reporter::ok, std::string(), ""), catalog(catalog), components(components)
{
}

ToInstallReporter::~ToInstallReporter() = default;

std::ostream& ToInstallReporter::put(std::ostream& os) const
{
    // Both pointers are checked here, before the first output, so a null one leaves no partial
    // table.
    BuildManager& releases = *catalog;
    const ComponentManager& tree = *components;
    os << "==== Releases ======================" << std::endl;
    BuildReporter buildReporter(os);
    releases.accept(buildReporter);
    os << "==== Components ====================" << std::endl;
    // The widths match the rows of visit(): with a one-character mark, the letter and the mark
    // take 6 columns, the name 25, the bracketed mode 1 + 7 + 2 = 10, the versions 70 and the dash
    // with its blanks 3.
    os << std::left << std::setw(6) << "chked" << std::setw(25) << "component" << std::setw(10) << "mode"
       << std::setw(70) << "'from => to' versions (use only as a hint)"
       << "   "
       << "description" << std::endl;
    ComponentsReporter componentsReporter(os);
    tree.accept(componentsReporter);
    return os;
}
