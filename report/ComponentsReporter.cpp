/*
 * Lists components as plain text or as an XML tree, the global xmlOutput deciding which. Both
 * forms walk the component manager with a visitor. The text visitor writes a line per component
 * and, with options shown, runs an OptionsPrinter over the parameters to print those the component
 * owns. The tree form makes one walk per selected release, and its visitor keeps the components
 * whose build belongs to that release. Output reaches the caller's stream only after the walks are
 * done, so an error raised during a walk prints nothing.
 */
#include "report/ComponentsReporter.h"

#include "catalog/Build.h"
#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/OutputMode.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/ZuComponent.h"
#include "messages/Messages.h"
#include "packages/Version.h"
#include "params/Param.h"
#include "params/ParamTypes.h"
#include "report/PatchViews.h"
#include "report/ReportSettings.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <tinyxml.h>

#include <iomanip>
#include <ostream>
#include <sstream>

namespace {

/// A boolean's value as the listing shows it. The words a boolean accepts
/// as input are taken too, so a default written "yes" in a build
/// description lists instead of failing the listing.
std::string booleanWord(const std::string& value)
{
    std::string word = value;
    toLowerInPlace(word);
    if (word == "true" || word == "yes" || word == "y") {
        return "yes";
    }
    if (word == "false" || word == "no" || word == "n") {
        return "no";
    }
    // Any other word, the empty one included, ends the listing with an internal error.
    throw MORVANE_INTERNAL_ERROR();
}

/// The flat text list: one line per component, in tree order.
class TextComponentsReporter : public ComponentManager::Visitor {
public:
    TextComponentsReporter(std::ostream& os, ParamManager& params) : os(os), params(params) {}

    void visit(ZuComponent* component) override
    {
        os << "  " << std::left << std::setw(18) << component->name << std::setw(0) << "["
           << component->getInstallModeName() << "] - " << component->description << '\n';
        if (reportSettings::showOptions) {
            // Each component gets a fresh printer that goes through the parameters again, so
            // indent and the printing flag start over and nothing carries over from the component
            // before.
            ComponentsReporter::OptionsPrinter printer(component, os);
            params.accept(printer, std::shared_ptr<Param>(), false);
            count += printer.count;
        }
    }

    void finish() override
    {
        // count adds up over the whole walk, so one printed setting of one component is enough to
        // suppress the notice.
        if (reportSettings::showOptions && count == 0) {
            Log::Line(Log::notice) << Messages::getMessage("comps_no_options");
        }
    }

private:
    std::ostream& os;
    ParamManager& params;
    int count = 0;
};

/// Adds the components of one release's builds to its "components" element.
class CompNodeInserter : public ComponentManager::Visitor {
public:
    CompNodeInserter(TiXmlElement* components, const Release& release) : components(components), release(release) {}

    void visit(ZuComponent* component) override
    {
        // The component must have a build, as it is used unchecked. A build without a parent
        // release matches no release and is left out of the tree.
        const std::shared_ptr<Build>& build = component->getBuild();
        const std::shared_ptr<Release>& parent = build->getParent();
        if (!parent || parent->getId() != release.getId()) {
            return;
        }
        auto* node = new TiXmlElement(component->component_1 ? "component_1" : "component");
        // The parent element owns a node once it is linked and deletes it with itself, so nodes
        // are linked right after they are made and then filled.
        components->LinkEndChild(node);
        if (component->legacy) {
            node->SetAttribute("legacy", "true");
        }
        node->SetAttribute("id", component->name);
        std::string classes;
        // The comma goes before every name but the first: "a" and "b" give "a,b". Without classes
        // the attribute is written empty.
        for (const std::string& name : component->classes) {
            classes += (classes.empty() ? "" : ",") + name;
        }
        node->SetAttribute("classes", classes);
        node->SetAttribute("action", component->getInstallModeName());
        node->SetAttribute("serverbuildtime", std::to_string(component->getAvailableBuildTime()));
        node->SetAttribute("localbuildtime", std::to_string(component->getInstalledBuildTime()));
        node->SetAttribute("serverversion", component->getAvailableVersion());
        node->SetAttribute("localversion", component->getInstalledVersion());
        node->SetAttribute("kernelupdate", "false");
        if (component->isRequired()) {
            node->SetAttribute("required", "true");
        }
        auto* description = new TiXmlElement("description");
        node->LinkEndChild(description);
        description->LinkEndChild(new TiXmlText(component->description));
        auto* dependencies = new TiXmlElement("dependencies");
        node->LinkEndChild(dependencies);
        // One loop serves the three name lists; the second member of each pair becomes the type
        // attribute. Dependencies therefore come out as hardwired, then required, then conflict.
        const std::pair<const std::vector<std::string>*, const char*> relations[] = {
            {&component->hardwired_with, "hardwired"},
            {&component->requires, "required"},
            {&component->conflicts, "conflict"}};
        for (const auto& relation : relations) {
            for (const std::string& name : *relation.first) {
                auto* dependency = new TiXmlElement("dependency");
                dependencies->LinkEndChild(dependency);
                dependency->SetAttribute("id", name);
                dependency->SetAttribute("type", relation.second);
            }
        }
        // Raised while the tree is still only in memory; the root element in putTree deletes the
        // nodes linked so far.
        if (reportSettings::showOptions) {
            throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                << "ComponentsReporter: --show-options with --enable-xml-output is not implemented.";
        }
    }

private:
    TiXmlElement* components;
    const Release& release;
};

}  // namespace

void ComponentsReporter::OptionsPrinter::visit(const std::shared_ptr<Param>& param)
{
    if (param->getComponents().empty()) {
        throw MORVANE_INTERNAL_ERROR();
    }
    // A setting shared by several components is printed under the first in its list only, so it
    // does not appear once per component. Clearing printing also silences the heading of a branch
    // entered next.
    if (param->getComponents().front().get() != component) {
        printing = false;
        return;
    }
    printing = true;
    // Groups and hidden settings print no option line and are not counted, but printing stays on,
    // which lets enterBranch write a group's heading.
    if (param->getId() == ParamGroup::groupId || dynamic_cast<const ParamHidden*>(param.get()) != nullptr) {
        return;
    }
    const std::string blanks(indent, ' ');
    os << blanks << "Option: " << param->getId() << " - " << param->getDescription() << '\n';
    if (const auto* choices = dynamic_cast<const ParamEnum*>(param.get())) {
        for (const auto& choice : choices->getChoices()) {
            os << blanks << "  " << choice.first << " - " << choice.second << '\n';
        }
    }
    valueLine(*param);
    ++count;
}

void ComponentsReporter::OptionsPrinter::valueLine(const Param& param)
{
    // A set value wins over the default; a setting with neither gets no value line at all.
    const char* label;
    std::string value;
    if (param.isValueSet()) {
        label = "Current: ";
        value = param.getValue();
    } else if (param.hasDefault()) {
        label = "Default: ";
        value = param.getDefault();
    } else {
        return;
    }
    // Booleans are reduced to yes or no. A password shows one star per byte of its value, so a
    // value of six bytes prints as six stars.
    if (dynamic_cast<const ParamBool*>(&param) != nullptr) {
        value = booleanWord(value);
    } else if (dynamic_cast<const ParamPassword*>(&param) != nullptr) {
        value.assign(value.size(), '*');
    }
    os << std::string(indent + 2, ' ') << label << value << '\n';
}

void ComponentsReporter::OptionsPrinter::enterBranch(const std::shared_ptr<Param>& param, const std::string& value)
{
    // Relies on the flag left by the last visit(): no heading is written and the indent stays put
    // when that setting was not the component's.
    if (!printing) {
        return;
    }
    const std::string blanks(indent, ' ');
    if (param->getId() == ParamGroup::groupId) {
        os << blanks << "=== " << param->getDescription() << " ===\n";
    } else {
        // A boolean's branch is announced as 'yes' whatever value text is passed in; other
        // settings show the value itself.
        const bool isBool = dynamic_cast<const ParamBool*>(param.get()) != nullptr;
        os << blanks << "For variant '" << (isBool ? std::string("yes") : value)
           << "' following sub-options available:\n";
    }
    indent += 2;
}

void ComponentsReporter::OptionsPrinter::leaveBranch(const std::shared_ptr<Param>&, const std::string&)
{
    if (printing) {
        indent -= 2;
    }
}

ComponentsReporter::ComponentsReporter(Repository* repository, BuildManager* catalog, ComponentManager* components,
                                       ParamManager* params)
    : Reporter(Reporter::ok, std::string(), ""), repository(repository), catalog(catalog), components(components),
      params(params)
{
}

ComponentsReporter::~ComponentsReporter() = default;

std::ostream& ComponentsReporter::put(std::ostream& os) const
{
    return xmlOutput ? putTree(os) : putText(os);
}

std::ostream& ComponentsReporter::putText(std::ostream& os) const
{
    // The whole listing is made before any of it is printed, so a failure
    // leaves nothing half-written on the output.
    std::ostringstream text;
    TextComponentsReporter walk(text, *params);
    components->accept(walk);
    os << text.str();
    os.flush();
    return os;
}

std::ostream& ComponentsReporter::putTree(std::ostream& os) const
{
    // The root lives on the stack and owns everything linked below it, so the whole tree is
    // released when this function returns or throws.
    TiXmlElement releases("releases");
    for (const std::shared_ptr<Release>& release : catalog->getReleases()) {
        if (!release->isSelected()) {
            continue;
        }
        auto* item = new TiXmlElement("release");
        releases.LinkEndChild(item);
        const std::string version = release->getVersion().toString();
        item->SetAttribute("id", release->getId());
        item->SetAttribute("version", version);
        // appliedPatches is a callable that may be unset, so it is tested before the call. The
        // attribute is written only when lastPatch finds a patch; the time it also fills in is not
        // shown.
        if (reportSettings::appliedPatches) {
            std::string patchVersion;
            boost::posix_time::ptime appliedAt;
            if (reportSettings::appliedPatches().lastPatch(release->getProduct()->getId(), version, patchVersion,
                                                           appliedAt)) {
                item->SetAttribute("installed_patch", patchVersion);
            }
        }
        auto* description = new TiXmlElement("description");
        item->LinkEndChild(description);
        description->LinkEndChild(new TiXmlText(release->getName()));
        auto* list = new TiXmlElement("components");
        item->LinkEndChild(list);
        // Every selected release walks all components again, and the inserter drops those of other
        // releases. A release with no matching component keeps an empty components element.
        CompNodeInserter inserter(list, *release);
        components->accept(inserter);
    }
    return putXml(os, &releases);
}
