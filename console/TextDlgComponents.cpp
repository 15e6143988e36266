/*
 * Lets the user choose components in the console by typing numbers and letters. run() reads one
 * action at a time, changes the component manager or the navigation state, and redraws through
 * printPage(). printPage() with printList() and selectItem() walk the same nodes with the same
 * filters, so that a typed number means the item drawn beside it; a change of filter or order in
 * one has to be made in the other. currentProduct and groupStack decide which level is shown, and
 * itemCount carries the highest printed number to the prompt.
 */
#include "console/TextDlgComponents.h"

#include "catalog/Build.h"
#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/ConsoleLayout.h"
#include "common/error.h"
#include "components/ComponentSettings.h"
#include "components/ZuComponent.h"
#include "components/ZuGroup.h"
#include "components/ZuRadioGroup.h"
#include "console/TextPages.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"

#include <iostream>
#include <iterator>

namespace {

// A hidden component is still listed when the showHiddenComponents setting is on, or when it has
// show_installed_hidden set and is already installed.
bool hiddenFromList(const ZuComponent* component)
{
    return component->hidden && !componentSettings::showHiddenComponents &&
           !(component->show_installed_hidden && component->isInstalled());
}

std::string selectedText(const std::pair<int, int>& counts)
{
    return formatMessage("components_page_num_selected", {std::to_string(counts.first), std::to_string(counts.second)});
}

// Makes one pass over the manager with a new counter on each call; printPage() passes an empty
// group name to get the figures for a product's own line.
std::pair<int, int> countSelected(const ComponentManager& manager, const std::string& productId,
                                  const std::string& group)
{
    ComponentManager::SelectedCounter counter(productId);
    manager.accept(counter);
    return counter.counts[group];
}

}  // namespace

TextDlgComponents::TextDlgComponents(ComponentManager* manager, BuildManager& catalog)
    : DlgComponents(manager), catalog(catalog)
{
    // One build with uninstall support in any selected release is enough to set removable, which
    // lets run() show the page even when everything is installed.
    for (const auto& release : catalog.getReleases()) {
        if (!release->isSelected()) {
            continue;
        }
        for (const auto& build : release->getBuilds()) {
            if (build->getUninstallSupport()) {
                removable = true;
            }
        }
        products.emplace_back(release->getProduct()->getId(), release->getProduct()->getName());
    }
    // The first entry is read just below, so a catalog without a selected release has to stop
    // here.
    if (products.empty()) {
        throw MORVANE_INTERNAL_ERROR();
    }
    currentProduct = products.front().first;
    // The order matters: the visitor goes through the manager first, and only then does apply()
    // act on the manager with what the visitor holds.
    ComponentManager::MarkComponentsForUpgrade upgrade({});
    manager->accept(upgrade);
    upgrade.apply(manager);
}

// Keeps the order of products, whatever the order of customizableProducts, because printPage()
// numbers the result and selectItem() uses the same position as an index.
std::vector<std::pair<std::string, std::string>> TextDlgComponents::customizable() const
{
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& product : products) {
        if (customizableProducts.count(product.first) != 0) {
            shown.push_back(product);
        }
    }
    return shown;
}

// Returns a reference into the tree, not a copy. Pushing to or popping from groupStack changes
// which level the next call gives.
const ComponentManager::nodes_t& TextDlgComponents::shownNodes() const
{
    return groupStack.empty() ? manager->rootNodes : groupStack.back()->children;
}

// A node that is not a ZuComponent is judged by its product alone. The members of a radio group
// are not checked here, so printList() and selectItem() test each of them with hiddenFromList().
bool TextDlgComponents::isVisible(const ZuCompNode* node) const
{
    if (node->getProductId() != currentProduct) {
        return false;
    }
    if (const auto* component = dynamic_cast<const ZuComponent*>(node)) {
        return !component->legacy && !hiddenFromList(component);
    }
    return true;
}

void TextDlgComponents::printPage()
{
    // The next number to print, shared by the product lines and the component lines: after two
    // products the first component gets 3.
    int number = 1;
    if (groupStack.empty()) {
        const auto shown = customizable();
        std::string productName;
        // With fewer than two customizable products there is nothing to switch between, so the
        // name goes into the header and takes no number. selectItem() leaves out its product step
        // under the same condition.
        if (customizableProducts.size() < 2) {
            if (shown.empty()) {
                throw MORVANE_INTERNAL_ERROR();
            }
            productName = shown.front().second;
            printHeader(Messages::getMessage("components_page_hdr1") + productName);
            std::cout << " " << selectedText(countSelected(*manager, shown.front().first, "")) << "\n";
        } else {
            printHeader(Messages::getMessage("components_page_hdr"));
            ConsoleLayout::writeParagraphs(std::cout, Messages::getMessage("components_page_body1"));
            std::cout << "\n\n";
            for (const auto& [id, name] : shown) {
                if (id == currentProduct) {
                    productName = name;
                }
                std::cout << number++ << ". (" << (id == currentProduct ? "*" : " ") << ") " << name << "  ........ "
                          << selectedText(countSelected(*manager, id, "")) << "\n";
            }
        }
        std::cout << "\n" << formatMessage("components_page_body2", {productName}) << "\n\n";
    } else {
        printHeader(Messages::getMessage("components_page_hdr") + " / " + groupStack.back()->getName());
        ConsoleLayout::writeParagraphs(std::cout, Messages::getMessage("components_page_body3"));
        std::cout << "\n";
    }
    const ComponentManager::nodes_t& nodes = shownNodes();
    // number is passed by reference and comes back one past the last number printed: two products
    // and five items leave it at 8, so itemCount becomes 7.
    printList(nodes, number);
    itemCount = number - 1;
    bool groups = false;
    for (const auto& node : nodes) {
        groups = groups || dynamic_cast<const ZuSubGroup*>(node.get()) != nullptr;
    }
    std::cout << "\n"
              << Messages::getMessage(groups ? "components_page_bottom_toggle_groups"
                                             : "components_page_bottom_toggle_components")
              << "\n\n";
    std::cout << Messages::getMessage("wizard_legend_header") << "\n";
    // Forward is offered at the top level only, to match run(), which refuses it inside a group.
    if (groupStack.empty()) {
        std::cout << Messages::getMessage("wizard_legend_f_forward") << "\n";
    }
    for (const char* key :
         {"wizard_legend_b_back", "wizard_legend_q_quit", "wizard_legend_a_select_all", "wizard_legend_d_deselect_all"}) {
        std::cout << Messages::getMessage(key) << "\n";
    }
    std::cout << "\n" << Messages::getMessage("wizard_prompt_action_or_number");
}

void TextDlgComponents::printList(const ComponentManager::nodes_t& nodes, int& number)
{
    // One counting pass serves all the group rows below.
    ComponentManager::SelectedCounter counter(currentProduct);
    manager->accept(counter);
    for (const auto& node : nodes) {
        if (!isVisible(node.get())) {
            continue;
        }
        // The radio group itself is a heading without a number; its listed members take the
        // numbers instead, and selectItem() counts them the same way.
        if (const auto* radio = dynamic_cast<const ZuRadioGroup*>(node.get())) {
            std::cout << "\n  " << radio->getName() << "\n";
            for (const ZuComponent* member : radio->members) {
                if (!hiddenFromList(member)) {
                    std::cout << number++ << ". (" << member->getMark() << ") " << member->getName() << "\n";
                }
            }
            std::cout << "\n";
        } else if (const auto* group = dynamic_cast<const ZuSubGroup*>(node.get())) {
            std::cout << number++ << ". [" << group->getMark() << "] <+> " << group->getName() << " // "
                      << selectedText(counter.counts[group->name]) << "\n";
        } else if (const auto* component = dynamic_cast<const ZuComponent*>(node.get());
                   component != nullptr && component->isRequired()) {
            // A required component shows a fixed star in place of its mark but still takes a
            // number, so the items after it keep their place in selectItem().
            std::cout << number++ << ".  *  " << component->getName() << "\n";
        } else {
            std::cout << number++ << ". [" << node->getMark() << "] " << node->getName() << "\n";
        }
    }
}

// Finds the item by repeating the count made while printing. With two products, 1 and 2 switch the
// product, while 5 is reduced to 3 and means the third numbered item below them. An exception
// thrown on the way is left to run().
bool TextDlgComponents::selectItem(int number)
{
    if (number < 1) {
        return false;
    }
    if (groupStack.empty() && customizableProducts.size() >= 2) {
        const auto shown = customizable();
        if (number <= static_cast<int>(shown.size())) {
            currentProduct = shown[number - 1].first;
            return true;
        }
        number -= static_cast<int>(shown.size());
    }
    int at = 0;
    for (const auto& node : shownNodes()) {
        if (!isVisible(node.get())) {
            continue;
        }
        if (auto* radio = dynamic_cast<ZuRadioGroup*>(node.get())) {
            for (ZuComponent* member : radio->members) {
                // The hidden test has to come first: a member that was not printed must not raise
                // the count, or all later numbers would shift.
                if (!hiddenFromList(member) && ++at == number) {
                    toggle(member);
                    return true;
                }
            }
        } else if (++at == number) {
            if (auto* group = dynamic_cast<ZuSubGroup*>(node.get())) {
                // Opening a group changes only the navigation; its children appear when run()
                // redraws the page.
                groupStack.push_back(group);
            } else if (auto* component = dynamic_cast<ZuComponent*>(node.get())) {
                toggle(component);
            } else {
                throw MORVANE_INTERNAL_ERROR();
            }
            return true;
        }
    }
    return false;
}

bool TextDlgComponents::requireSelection()
{
    if (manager->isAnySelected()) {
        return true;
    }
    pressEnter(Messages::getMessage("components_atleast_one"));
    return false;
}

// Gathers the requests in a changeset, starting from the level on show, and lets the manager
// resolve them. They are applied only if describeExtraChanges() returns true.
void TextDlgComponents::requestAll(ComponentsChangeset::request_mode_t request)
{
    ComponentsChangeset changeset;
    const ComponentManager::nodes_t& nodes = shownNodes();
    RequestAllComponents(&changeset, currentProduct, request, !componentSettings::showHiddenComponents, true)
        .apply(nodes.begin(), nodes.end());
    // Deselecting everything leaves the components the product cannot do
    // without: asking to leave them would fail and end the wizard.
    if (request == ComponentsChangeset::REQ_LEAVE) {
        for (auto at = changeset.requests.begin(); at != changeset.requests.end();) {
            // erase() makes the iterator of the removed entry unusable, so the loop goes on from
            // the one it returns.
            at = at->first->isRequired() ? changeset.requests.erase(at) : std::next(at);
        }
    }
    manager->resolveComponents(&changeset);
    if (describeExtraChanges(changeset)) {
        manager->applyChangeset(&changeset);
    }
}

int TextDlgComponents::run()
{
    // The page may be run more than once, so each run starts again at the top level instead of in
    // the group left open before.
    groupStack.clear();
    if (!customizableProducts.empty()) {
        currentProduct = *customizableProducts.begin();
    }
    // With everything installed and no build that can be uninstalled there is nothing to change,
    // so the wizard ends before the page is drawn.
    if (manager->isAllInstalled() && !removable) {
        std::cout << "\n";
        ConsoleLayout::writeParagraphs(std::cout, Messages::getMessage("components_allready_installed"));
        std::cout << "\n";
        return DLG_QUIT;
    }
    printPage();
    for (;;) {
        const bool top = groupStack.empty();
        const Action action = readAction(keyHint(top ? "F/b/q/a/d" : "B/q/a/d", itemCount), top ? 'F' : 'B');
        if (action.isNumber) {
            bool applied = false;
            try {
                applied = selectItem(action.number);
            } catch (const error& e) {
                pressEnter(e.text());
                applied = true;
            }
            if (applied) {
                printPage();
                continue;
            }
            std::cout << Messages::getMessage("wizard_prompt_action_or_number_retry");
            continue;
        }
        switch (action.letter) {
        case 'A':
        case 'D':
            requestAll(action.letter == 'A' ? ComponentsChangeset::REQ_INSTALL : ComponentsChangeset::REQ_LEAVE);
            printPage();
            continue;
        case 'B':
        case 'P':
            if (top) {
                return DLG_BACK;
            }
            // Inside a group, back closes the innermost one only; the page itself is left from the
            // top level.
            groupStack.pop_back();
            printPage();
            continue;
        case 'F':
        case 'N':
            if (!top) {
                // Leaves the switch and reaches the retry prompt below, as for an unknown letter.
                break;
            }
            if (requireSelection()) {
                return DLG_FORWARD;
            }
            printPage();
            continue;
        case 'Q': return DLG_QUIT;
        default: break;
        }
        std::cout << Messages::getMessage("wizard_prompt_action_or_number_retry");
    }
}
