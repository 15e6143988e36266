/*
 * Lets the user choose an installation type for each product by number. run() starts at the first
 * product of selection and gives readLetter() callbacks that build the hint, apply a number and
 * redraw the page, which leaves the letters to its own switch. printPage() and selectItem() must
 * count alike: the products first when there are several, then the types of currentProduct.
 */
#include "console/TextDlgInstTypes.h"

#include "catalog/InstTypes.h"
#include "common/ConsoleLayout.h"
#include "components/ComponentManager.h"
#include "console/TextPages.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"

#include <iomanip>
#include <iostream>

namespace {

// A product without an entry in the table is shown by its id, so the heading still names it.
std::string productName(const InstTypes& table, const std::string& productId)
{
    const auto entry = table.findProduct(productId);
    return entry == table.end() ? productId : entry->name;
}

}  // namespace

void TextDlgInstTypes::printPage()
{
    const InstTypes& table = manager->installationTypes;
    // Raised before each line is printed, so it ends as the highest number on the page: two
    // products and three types give 5.
    int number = 0;
    if (selection.size() == 1) {
        printHeader(formatMessage("insttypes_page_hdr1", {productName(table, currentProduct)}));
        ConsoleLayout::writeParagraphs(std::cout, Messages::getMessage("insttypes_page_body"));
        std::cout << "\n\n";
    } else {
        printHeader(Messages::getMessage("insttypes_page_hdr"));
        ConsoleLayout::writeParagraphs(std::cout, Messages::getMessage("insttypes_page_body"));
        std::cout << "\n\n";
        for (const InstTypes::product_t& product : table) {
            std::cout << std::setw(2) << ++number << ". (" << (product.id == currentProduct ? "*" : " ") << ") "
                      << product.name << " (" << selectedType(product.id) << " installation)\n";
        }
        std::cout << "\n" << formatMessage("insttypes_page_hdr1", {productName(table, currentProduct)}) << ":\n\n";
    }
    const auto entry = table.findProduct(currentProduct);
    if (entry != table.end()) {
        const std::string chosen = selectedType(currentProduct);
        for (const InstTypes::insttype_t& type : entry->types) {
            // The first name stands for the type: it is printed here, stored by selectItem() and
            // compared to place the star. Each type therefore needs at least one name.
            const std::string& name = type.names.front();
            std::cout << std::setw(2) << ++number << ". (" << (name == chosen ? "*" : " ") << ") " << name << "\n"
                      << "       " << type.description << "\n\n";
        }
    }
    itemCount = number;
    std::cout << "\n";
    printLegend({"wizard_legend_f_forward", "wizard_legend_b_back", "wizard_legend_q_quit"},
                "wizard_prompt_action_or_number");
}

bool TextDlgInstTypes::selectItem(int number)
{
    const InstTypes& table = manager->installationTypes;
    if (number < 1) {
        return false;
    }
    // The product lines come from the table, so their count is taken off before the types are
    // looked up. With two products, 2 picks the second product and 4 becomes 2, the second type of
    // the current one.
    if (selection.size() > 1) {
        const int products = static_cast<int>(table.size());
        if (number <= products) {
            currentProduct = table.begin()[number - 1].id;
            return true;
        }
        number -= products;
    }
    const auto entry = table.findProduct(currentProduct);
    if (entry == table.end() || number > static_cast<int>(entry->types.size())) {
        return false;
    }
    selectedType(currentProduct) = entry->types[number - 1].names.front();
    return true;
}

int TextDlgInstTypes::run()
{
    // Cleared on entry so that an L from an earlier run does not last, even when there is nothing
    // to choose and the page is passed over.
    customize = false;
    if (selection.empty()) {
        return DLG_FORWARD;
    }
    currentProduct = selection.front().first;
    printPage();
    for (;;) {
        // The hint is a callback and not a fixed text because itemCount can change when another
        // product is chosen.
        const Action action = readLetter([this] { return keyHint("F/b/q", itemCount); }, 'F',
                                         [this](int number) { return selectItem(number); }, [this] { printPage(); });
        switch (action.letter) {
        case 'B':
        case 'P': return DLG_BACK;
        case 'F':
        case 'N': customize = false; return DLG_FORWARD;
        // Goes forward just as F does; the flag is the only difference the caller can see.
        case 'L': customize = true; return DLG_FORWARD;
        case 'Q': return DLG_QUIT;
        default: std::cout << Messages::getMessage("wizard_prompt_action_or_number_retry");
        }
    }
}
