// The component tree, the component selection, the effects of the rules
// between components, the old-patch question and the examination.

#include "webui/BackendProtocol.h"

#include "catalog/Build.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/TextUtils.h"
#include "common/tinybind.h"
#include "components/ComponentManager.h"
#include "components/ComponentsChangeset.h"
#include "components/ZuComponent.h"
#include "components/ZuGroup.h"
#include "components/ZuRadioGroup.h"
#include "webui/BackendErrors.h"

#include <tinyxml.h>

#include <string>

namespace {

// Turns component state into XML replies and reads the matching requests back. The send methods
// append elements under the reply's root(), while the parse methods walk a request and hand back
// ids and booleans. The component tree comes from a visitor driven by ComponentManager::accept,
// where a stack of open elements decides the place of each component, so enter and leave calls
// must pair up. A null manager is refused with a protocolError before anything is added to the
// reply. parseExamine works on both sides: it reads the answer and, unless the failures are
// ignored, also writes the next reply.
const char* flag(bool value)
{
    return value ? "true" : "false";
}

/// A `component` entry of the dependency answer.
void addDependency(TiXmlElement& info, const ZuComponent& component, const char* type)
{
    // LinkEndChild hands the new element to info's tree, which deletes it later; the returned
    // pointer is only borrowed to set the attributes.
    TiXmlElement* entry = info.LinkEndChild(new TiXmlElement("component"))->ToElement();
    entry->SetAttribute("id", component.name);
    entry->SetAttribute("description", component.description);
    entry->SetAttribute("type", type);
}

}  // namespace

/// Writes the component tree into `products`. Every open group keeps the
/// element made for it, so members always land in their own group, also when
/// two sibling groups share a name. Products the installation type fixed are
/// left out whole; their groups still open and close, to keep the nesting.
class BackendProtocol::ComponentSender : public ComponentManager::Visitor {
public:
    // Keeps references to all three arguments, so they must outlive the accept call that uses this
    // visitor.
    ComponentSender(TiXmlElement& products, const ComponentsChangeset& changeset,
                    const std::set<std::string>& excluded)
        : products(products), changeset(changeset), excluded(excluded)
    {
    }

    void visit(ZuComponent* component) override
    {
        if (excluded.count(component->getProductId()) != 0) {
            return;
        }
        // A hidden component appears only when it is both flagged show_installed_hidden and
        // installed. With hidden and the flag set but nothing installed, it is skipped.
        if (component->hidden && !(component->show_installed_hidden && component->isInstalled())) {
            return;
        }
        TiXmlElement* place = location(*component->getBuild(), component->getProductId());
        // The innermost open group has no element, so its members have no place either and are
        // dropped.
        if (place == nullptr) {
            return;
        }
        TiXmlElement* element = place->LinkEndChild(new TiXmlElement("component"))->ToElement();
        element->SetAttribute("id", component->name);
        element->SetAttribute("action", component->getInstallModeName());
        element->SetAttribute("serverbuildtime", std::to_string(component->getAvailableBuildTime()));
        element->SetAttribute("localbuildtime", std::to_string(component->getInstalledBuildTime()));
        element->SetAttribute("serverversion", component->getAvailableVersion());
        element->SetAttribute("localversion", component->getInstalledVersion());
        element->SetAttribute("markedForInstall", flag(changeset.isMarkedForInstall(component)));
        element->SetAttribute("markedForRemove", flag(changeset.isMarkedForRemove(component, true)));
        element->SetAttribute("installed", flag(component->isInstalled()));
        element->SetAttribute("uninstall_support", flag(component->uninstall_support));
        // Unlike the other flags, this attribute is written only when true; a reader has to take
        // its absence as not required.
        if (component->isRequired()) {
            element->SetAttribute("required", "true");
        }
        element->SetAttribute("description", component->description);
    }

    void enterSubGroup(ZuSubGroup* group) override
    {
        TiXmlElement* element = openGroup(*group, "group");
        if (element != nullptr) {
            element->SetAttribute("name", group->name);
            element->SetAttribute("description", group->description);
        }
    }

    void enterRadioGroup(ZuRadioGroup* group) override
    {
        TiXmlElement* element = openGroup(*group, "alternative_components");
        if (element != nullptr) {
            element->SetAttribute("name", group->name);
            element->SetAttribute("description", group->description);
            // Asked of the group on entry, before its members are visited, so the value does not
            // depend on which component elements end up below.
            element->SetAttribute("selected", flag(group->hasSelected(nullptr)));
        }
    }

    // Both kinds of group share one stack, so leaving either kind pops the element that its own
    // enter call pushed.
    void leaveSubGroup(ZuSubGroup*) override { close(); }
    void leaveRadioGroup(ZuRadioGroup*) override { close(); }

private:
    /// Makes the group's element at its place; null (still pushed) for a
    /// group of an excluded product.
    TiXmlElement* openGroup(const ZuGroup& group, const char* name)
    {
        // Stays null for an excluded product, and also when the enclosing group has no element, so
        // a whole nested branch disappears together.
        TiXmlElement* element = nullptr;
        if (excluded.count(group.getProductId()) == 0) {
            TiXmlElement* place = location(*group.getBuild(), group.getProductId());
            if (place != nullptr) {
                element = place->LinkEndChild(new TiXmlElement(name))->ToElement();
            }
        }
        // Pushed even when null, because the matching leave call pops unconditionally. For an
        // excluded group inside a shown one, the null hides its members, and the pop then brings
        // the shown group back as the place for what follows. Without it, the pop would remove the
        // outer group instead.
        open.push_back(element);
        return element;
    }

    void close()
    {
        // A leave without an enter means the nesting is broken; popping an empty vector would be
        // undefined behaviour.
        if (open.empty()) {
            throw protocolError(__LINE__);
        }
        open.pop_back();
    }

    /// Where a node of build goes: the innermost open group, or the
    /// `components` of its product, made on first use.
    TiXmlElement* location(const Build& build, const std::string& productId)
    {
        // May return null, the mark of a group left out; callers must check before linking to it.
        if (!open.empty()) {
            return open.back();
        }
        // Searching the existing elements keeps one element per product even when its top-level
        // nodes are not adjacent: nodes of products A, B, A give two product elements, and the
        // last node joins the first A.
        for (TiXmlElement* product = products.FirstChildElement("product"); product != nullptr;
             product = product->NextSiblingElement("product")) {
            const char* id = product->Attribute("id");
            // Attribute returns null when the id is absent, and a std::string must not be compared
            // with a null pointer.
            if (id != nullptr && productId == id) {
                return tinybind::child(product, "components").get();
            }
        }
        const std::shared_ptr<Release>& release = build.getParent();
        // Checked before the product element is linked, since the name and action below are read
        // through the release.
        if (!release) {
            throw protocolError(__LINE__);
        }
        TiXmlElement* product = products.LinkEndChild(new TiXmlElement("product"))->ToElement();
        product->SetAttribute("id", productId);
        // Name, action and uninstall support come from the build of the first top-level node met
        // for this product; later nodes reuse the element and leave these as they are.
        product->SetAttribute("name", release->getProduct()->getName());
        product->SetAttribute("action", release->getUpdateModeName());
        product->SetAttribute("uninstall_support", flag(build.getUninstallSupport()));
        return product->LinkEndChild(new TiXmlElement("components"))->ToElement();
    }

    TiXmlElement& products;
    const ComponentsChangeset& changeset;
    const std::set<std::string>& excluded;
    // Innermost group last; null entries stand for groups left out. The pointers are borrowed from
    // the products tree.
    std::vector<TiXmlElement*> open;
};

void BackendProtocol::sendComponents(const ComponentManager* manager, const std::set<std::string>& excluded,
                                     const ComponentsChangeset* changeset)
{
    {
        Log::Line line(Log::debug);
        line << "DEBUG: BackendProtocol::sendComponents: show_prod_ids:";
        for (const std::string& id : excluded) {
            line << " '" << id << "'";
        }
    }
    if (manager == nullptr) {
        throw protocolError(__LINE__);
    }
    TiXmlElement* products = appendChild(root(), "products");
    ComponentSender sender(*products, ComponentsChangeset::getDefault(changeset), excluded);
    manager->accept(sender);
}

std::vector<BackendProtocol::ProductComponentsRequest> BackendProtocol::parseComponentSelection(
    TiXmlElement* requestRoot)
{
    tinybind::Element products = tinybind::child(requestRoot, "products");
    std::vector<ProductComponentsRequest> requests;
    for (auto product = tinybind::findChild(products, "product"); product; product.next()) {
        tinybind::Element components = tinybind::child(*product, "components");
        ProductComponentsRequest request;
        request.productId = tinybind::attribute(*product, "id");
        for (auto component = tinybind::findChild(components, "component"); component; component.next()) {
            const std::string id = tinybind::attribute(*component, "id");
            const std::string state = tinybind::attribute(*component, "state");
            if (state == "install") {
                request.install.push_back(id);
            } else if (state == "remove") {
                request.remove.push_back(id);
            } else {
                Log::Line(Log::debug) << "DEBUG: BackendProtocol::parseComponentSelection : ignored state (" << state
                                      << ") of component " << id;
            }
        }
        // Added even when both lists are empty, so a product whose components all had other states
        // still yields an entry. With a in state install, b in state remove and c in any other,
        // the entry holds install = a and remove = b, and c is only logged.
        requests.push_back(request);
    }
    return requests;
}

bool BackendProtocol::parseReinstallOldPatch(TiXmlElement* requestRoot, bool& confirm)
{
    if (requestRoot == nullptr) {
        throw protocolError(__LINE__);
    }
    const TiXmlElement* element = requestRoot->FirstChildElement("reinstall_old_patch");
    // No answer in the request is a normal case, unlike a null root: false is returned and confirm
    // keeps the caller's value.
    if (element == nullptr) {
        return false;
    }
    confirm = toBool(element->Attribute("confirm"));
    return true;
}

void BackendProtocol::sendComponentsDependenciesInfo(const ComponentManager* manager,
                                                     const ComponentsChangeset& changeset)
{
    if (manager == nullptr) {
        throw protocolError(__LINE__);
    }
    setStatus("warning");
    // Built apart from the reply and linked only at the end, so an exception during the collection
    // frees it and leaves no partial list behind.
    auto info = std::make_unique<TiXmlElement>("dependencies_info");
    // What the rules added: the administrator's own requests are explicit.
    for (const auto& entry : changeset.requests) {
        const ZuComponent* component = entry.first;
        if (changeset.isExplicit(component)) {
            continue;
        }
        if (entry.second == ComponentsChangeset::REQ_INSTALL) {
            addDependency(*info, *component, "install");
        } else if (entry.second == ComponentsChangeset::REQ_REMOVE) {
            // A removal the rules requested but the changeset does not count as marked for removal
            // is reported as denied-remove.
            addDependency(*info, *component,
                          changeset.isMarkedForRemove(component, true) ? "remove" : "denied-remove");
        }
    }
    struct ConflictingComponentsCollector : ComponentManager::Visitor {
        ConflictingComponentsCollector(TiXmlElement& info, const ComponentsChangeset& changeset)
            : info(info), changeset(changeset)
        {
        }
        void visit(ZuComponent* component) override
        {
            // This pass covers components whatever their request and applies no hidden filter, so
            // one that was added by a rule and also conflicts gets two entries.
            if (changeset.isConflicting(component)) {
                addDependency(info, *component, "conflict");
            }
        }
        TiXmlElement& info;
        const ComponentsChangeset& changeset;
    } conflicts(*info, changeset);
    manager->accept(conflicts);
    // The reply's tree takes ownership here, hence release.
    root().LinkEndChild(info.release());
}

void BackendProtocol::sendConfirmReinstallOldPatch(bool needsConfirm)
{
    Log::Line(Log::debug) << "DEBUG : BackendProtocol::sendConfirmReinstallOldPatch : " << flag(needsConfirm);
    appendChild(root(), "reinstall_old_patch")->SetAttribute("needs_confirm", flag(needsConfirm));
}

void BackendProtocol::sendExamine(const ComponentsExamine::results_t& failures)
{
    setStatus("ok");
    // With no failures, the reply still carries an empty warnings element.
    TiXmlElement* warningsElement = appendChild(*appendChild(root(), "examine"), "warnings");
    for (const ComponentsExamine::Result& failure : failures) {
        TiXmlElement* warning = appendChild(*warningsElement, "warning");
        warning->SetAttribute("name", failure.name);
        // Stored as a text node, which TinyXML escapes when printing, so markup characters in the
        // output cannot break the reply.
        appendChild(*warning, "output")->LinkEndChild(new TiXmlText(failure.output));
        appendChild(*warning, "error")->LinkEndChild(new TiXmlText(failure.errorOutput));
    }
}

bool BackendProtocol::parseExamine(TiXmlElement* requestRoot, const ComponentsExamine::results_t& failures)
{
    TiXmlElement* examine = requestRoot != nullptr ? requestRoot->FirstChildElement("examine") : nullptr;
    if (examine == nullptr) {
        throw protocolError(__LINE__);
    }
    const bool ignore = strictBool(examine, "ignore");
    if (!ignore) {
        sendExamine(failures);
        // Must follow sendExamine, which sets the status to ok itself.
        setStatus("warning");
    }
    return ignore;
}
