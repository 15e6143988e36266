#ifndef CONSOLE_TEXTDLGCOMPONENTS_H
#define CONSOLE_TEXTDLGCOMPONENTS_H

#include "components/ComponentManager.h"
#include "console/DlgComponents.h"
#include "console/TextDialog.h"

#include <string>
#include <utility>
#include <vector>

class BuildManager;
class ZuSubGroup;

/// The component page: the component tree of one product at a time as a
/// numbered list with the selection marks. A number toggles a component or
/// opens a sub-group; A and D select and deselect everything shown; forward
/// needs some component selected.
class TextDlgComponents : public DlgComponents, public TextDialog {
public:
    /// The products are those of the catalog's selected releases; installed
    /// components are requested for upgrade before the page is first shown.
    TextDlgComponents(ComponentManager* manager, BuildManager& catalog);

    int run() override;
    void printPage();
    /// Draws the shown nodes of one level, numbering them on from number.
    void printList(const ComponentManager::nodes_t& nodes, int& number);
    /// Applies a number typed on the page; false when no item has it.
    bool selectItem(int number);
    /// Whether anything is selected; otherwise says so and waits for Enter.
    bool requireSelection();

    BuildManager& catalog;
    /// (product id, product name) per selected release, in catalog order.
    std::vector<std::pair<std::string, std::string>> products;
    std::string currentProduct;
    int itemCount = 0;
    /// The sub-groups opened, innermost last.
    std::vector<ZuSubGroup*> groupStack;
    /// Some selected release has a build that allows removing components.
    bool removable = false;

private:
    const ComponentManager::nodes_t& shownNodes() const;
    /// The products of the list that the page may show.
    std::vector<std::pair<std::string, std::string>> customizable() const;
    bool isVisible(const ZuCompNode* node) const;
    /// Requests install (A) or leave (D) for every component shown.
    void requestAll(ComponentsChangeset::request_mode_t request);
};

#endif
