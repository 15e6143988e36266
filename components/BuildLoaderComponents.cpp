// The component part of a build description: its components, their GX
// template names, the installation types of a fresh install, and the
// groups that commit builds.

#include "components/BuildLoader.h"

#include "catalog/Build.h"
#include "catalog/InstTypes.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/TextUtils.h"
#include "common/fileops.h"
#include "components/ComponentHooks.h"
#include "components/ComponentManager.h"
#include "components/ComponentParamsLoader.h"
#include "components/ComponentSettings.h"
#include "components/ZuComponent.h"
#include "components/ZuGroup.h"
#include "components/ZuRadioGroup.h"
#include "packages/FileFetcher.h"
#include "packages/SourceConfig.h"

#include <algorithm>

namespace {

error includeNotSupported()
{
    error e;
    e << "  included components inside .build.inf3 temporary not supported";
    return e;
}

}  // namespace

// Turns the description's records into entries that wait for commit. The description is taken as
// non-const because its installation types may be edited here. The build needs its parent set
// beforehand, since the product id that decides which components count as the same comes from
// there.
void BuildLoader::loadComponents(const std::shared_ptr<Build>& build, int mode, checked_pointer<SourceConfig> source)
{
    BuildInfFile& description = *build->getBuildInfFile();
    const std::string& path = build->getConfig();
    std::string base = descriptionDirectory(path);
    if (base.empty() || base.back() != '/') {
        base += '/';
    }
    const std::string productId = build->getParent()->getProduct()->getId();

    Log::Line(Log::debug) << "Load components from build " + path;
    Log::Line(Log::debug) << "Debug: from inf " << description.components.size() << " components";
    for (const auto& record : description.components) {
        Log::Line(Log::debug) << record->name;
    }

    for (const auto& record : description.components) {
        // A single include record fails the whole build; entries made from earlier records stay in
        // the list until the loader dies.
        if (record->name == BuildInfFile::includeComponentName) {
            // An included file is never read, so it need not be fetched when
            // its name climbs out of the catalog.
            if (!fileops::hasParentComponent(record->description)) {
                fetcher.fetchDocument(record->description);
            }
            throw includeNotSupported();
        }
        // folimarSelected has to be set before the walk to have an effect here. Both the product
        // id in the description and the component name must match; other components of that
        // product load as usual.
        if (folimarSelected && description.product_id == "quarn" && record->name == "folimar") {
            Log::Line(Log::debug) << "Skip component " + record->name + " by some hack";
            continue;
        }
        // A component of the same name replaces only one of its own product.
        auto existing = std::find_if(components.begin(), components.end(), [&](const Entry& entry) {
            return entry.component->name == record->name && entry.component->getProductId() == productId;
        });
        // A release build never replaces an entry, while an add-on build does. If "core" is
        // already present, a second release of the same product skips its own "core", but an
        // add-on's "core" takes the place of the old one. A name repeated within one release is
        // skipped in the same way.
        if (mode == releaseBuild && existing != components.end()) {
            Log::Line(Log::info) << "Skip component " + record->name + " from " + path +
                                        " - it has already come from <include> or addon";
            continue;
        }
        auto component = std::make_unique<ZuComponent>(build, record->name, record->description, record->environment,
                                                       record->keypackages);
        if (mode == lazyAddonBuild) {
            component->lazyAddon = build;
        }
        // The names are also removed from the installation types, so that no type refers to a
        // component that was not made. An entry of the same name that already exists stays
        // untouched, because the replacement below is not reached.
        if (!component->isEnvironmentCompatible()) {
            Log::Line(Log::info) << "Skip component " + record->name + " because incompatible environment";
            for (auto& type : description.insttypes) {
                type.components.erase(std::remove(type.components.begin(), type.components.end(), record->name),
                                      type.components.end());
            }
            Log::Line(Log::debug) << "Removed component " + record->name + " from all installation types";
            continue;
        }
        fillComponent(*component, description, *record, base);
        for (Package* package : record->packages) {
            source->addPackage(package);
        }
        for (Package* package : record->bootstrapper.packages) {
            component->bootstrapperPackages.push_back(package);
            source->addPackage(package);
        }
        if (record->bootstrapper.element && componentHooks::parseActions) {
            componentHooks::parseActions(component->bootstrapperActions, *record->bootstrapper.element,
                                         component->name);
        }
        // The parameters are registered under the raw pointer. Moving the owning pointer later
        // does not change that address, but the registration must be dropped before the component
        // is destroyed.
        if (record->settings && params != nullptr) {
            params->loadComponentParams(component.get(), record->settings.get());
        }
        // Taken before the move, which leaves component empty; the code after it works through
        // this pointer.
        ZuComponent* made = component.get();
        if (existing == components.end()) {
            components.push_back(Entry{made, std::move(component), false});
        } else {
            Log::Line(Log::info) << "Overwrite component " + record->name +
                                        " with component from <include> or addon at " + path;
            if (params != nullptr) {
                // The old component must still exist here: the assignment to owned below destroys
                // it, and its parameters have to leave the manager before that.
                params->dropComponentParams(existing->component);
            }
            // The entry is reused, so the new component keeps the old one's position in the list
            // and thus its order among the root nodes. The flag placed is still false, as commit
            // has not run yet.
            existing->component = made;
            existing->owned = std::move(component);
        }
        made->deny_implicit_removal = record->deny_implicit_removal;
    }

    Log::Line(Log::debug) << "Debug: after create ZuComponent objects: " << components.size() << " components";
    for (const Entry& entry : components) {
        Log::Line(Log::debug) << entry.component->name;
    }
    // Reached only when every record was handled without an exception; commit walks this list to
    // build the groups, in loading order.
    loadedBuilds.push_back(build);
}

void BuildLoader::fillComponent(ZuComponent& component, const BuildInfFile& description,
                                const BuildInfFile::component_t& record, const std::string& baseDir)
{
    component.requires = record.requires;
    component.hardwired_with = record.hardwired_with;
    component.conflicts = record.conflicts;
    component.legacy = record.legacy;
    component.component_1 = record.element_form;
    component.uninstall_support = record.uninstall_support;
    // With showHiddenComponents on, a component recorded as hidden is treated as visible.
    component.hidden = record.hidden && !componentSettings::showHiddenComponents;
    component.show_installed_hidden = record.show_installed_hidden;
    // Template names are set only when the description has a suffix. The suffix is not part of the
    // names made here; loadBuildSettings passes it to the source manager.
    if (!description.gx_template_suffix.empty()) {
        makeGXTemplateName(component, record.gxtemplates, description.gx_template_prefix);
    }
    component.portOptions = record.port_options;
    component.packages = record.packages;
    component.expackages = record.expackages;
    component.rmpackages = record.rmpackages;
    for (BuildInfFile::examine_t entry : record.examine) {
        entry.context = baseDir;
        component.examines.push_back(entry);
    }
    component.classes.insert(record.classes.begin(), record.classes.end());
}

// Listed names are used as they are, without the prefix. Otherwise one is generated: with an empty
// prefix, "base" becomes "quarn8" and "web" becomes "quarn8-web"; with the prefix "p1", "web"
// becomes "p1-web".
void BuildLoader::makeGXTemplateName(ZuComponent& component, std::vector<std::string> names,
                                     const std::string& prefix)
{
    if (names.empty()) {
        const std::string used = prefix.empty() ? "quarn8" : prefix;
        const std::string generated = component.name == "base" ? used : used + "-" + component.name;
        names.push_back(generated);
        Log::Line(Log::debug) << "GX template name for component " + component.name + " was generated: " + generated;
    }
    component.gxTemplates = names;
}

void BuildLoader::addInstallationTypes(InstTypes& types, const Build& build)
{
    bool hasFull = false;
    for (const auto& record : build.getBuildInfFile()->insttypes) {
        InstTypes::insttype_t type;
        type.names = splitCommaList(record.name);
        type.description = record.description;
        type.kind = InstTypes::kindListed;
        type.components = record.components;
        // The comparison is exact, so "full" does not count as "Full". One matching record is
        // enough to suppress the generated type below.
        hasFull = hasFull || std::find(type.names.begin(), type.names.end(), "Full") != type.names.end();
        types.add(build, type);
    }
    if (!hasFull) {
        // The component list is left empty on purpose: the kind says that the type covers
        // everything.
        types.add(build, {{"Full"}, "Install all components.", InstTypes::kindFull, {}});
    }
    types.add(
        build,
        {{"Custom"}, "Custom components selection. Recommended only for experienced users.", InstTypes::kindCustom, {}});
}

// Also returns entries that are already placed, so callers have to check the flag themselves. At
// most one entry can match, because loadComponents keeps one per name and product. The pointer
// stays valid during commit, which does not add entries.
BuildLoader::Entry* BuildLoader::findMember(const std::string& name, const std::string& productId)
{
    for (Entry& entry : components) {
        if (entry.component->name == name && entry.component->getProductId() == productId) {
            return &entry;
        }
    }
    return nullptr;
}

// May run only once per entry, since it empties owned. The raw component pointer is left in place,
// because findMember still compares names through it after placement.
std::shared_ptr<ZuComponent> BuildLoader::place(Entry& entry)
{
    entry.placed = true;
    return manager.adopt(std::move(entry.owned));
}

// Members are looked up within the build's own product, so a component of the same name from
// another product is not taken. Nested groups are built by recursion, and only for records that
// are not radio groups.
std::shared_ptr<ZuGroup> BuildLoader::loadGroups(const BuildInfFile::group_t& record,
                                                 const std::shared_ptr<Build>& build)
{
    const std::string productId = build->getParent()->getProduct()->getId();
    // Gives null both for an unknown member and for one already placed. If groups g1 and g2 both
    // name "core", g1 gets it and g2 only causes a log line.
    auto take = [&](const std::string& member, const std::string& groupName) -> std::shared_ptr<ZuComponent> {
        Entry* entry = findMember(member, productId);
        if (entry == nullptr || !entry->placed) {
            return entry == nullptr ? nullptr : place(*entry);
        }
        // A component reaches the tree once, in the first group that names it.
        Log::Line(Log::debug) << "components group warning: component " + member +
                                     " is already placed, ignore for group " + groupName;
        return nullptr;
    };
    if (record.radio) {
        auto group = std::make_shared<ZuRadioGroup>(build, record.name, record.description);
        group->defaultName = record.default_member;
        if (record.has_switch_rules) {
            // Switched on even when the rule list is empty, which differs from having no rules
            // recorded at all.
            group->restrictSwitches = true;
            for (const auto& rule : record.allowed_switches) {
                group->addSwitchRule(rule.first, rule.second);
            }
        }
        for (const auto& member : record.members) {
            // Asked before take, whose null result alone does not tell an unknown member from one
            // that another group holds; take has already logged the second case.
            const bool known = findMember(member, productId) != nullptr;
            if (const auto component = take(member, record.name)) {
                group->push(component.get());
            } else if (!known) {
                Log::Line(Log::debug) << "components group warning: unable to find specified component " + member +
                                             " for group " + record.name + ", ignore";
            }
        }
        return group;
    }
    auto group = std::make_shared<ZuSubGroup>(build, record.name, record.description);
    for (const auto& member : record.members) {
        const bool known = findMember(member, productId) != nullptr;
        if (const auto component = take(member, record.name)) {
            group->children.push_back(component);
        } else if (!known) {
            Log::Line(Log::debug) << "Components grouping warning: unable to find component with name " + member +
                                         " for group '" + record.name + "'";
        }
    }
    // Nested groups come after the direct members, so a component named at both levels goes to the
    // outer group. A nested group is added even when it is empty, as commit tests only the
    // outermost ones.
    for (const auto& nested : record.groups) {
        group->children.push_back(loadGroups(nested, build));
    }
    return group;
}
