/*
 * Builds the numbered release page and turns typed numbers into catalog selections. The
 * constructor flattens the catalog into one list, each product item followed by its releases, and
 * gives every marked product a selected release. The marks live in the items, the chosen releases
 * in the catalog. printPage and toggleItem walk the list with the same skipping, so that a typed
 * number means the item shown under it; a change to one walk has to be made in the other too.
 */
#include "console/TextDlgReleases.h"

#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/ConsoleLayout.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "console/ConsoleSettings.h"
#include "console/DlgAdvSettings.h"
#include "console/DlgMaker.h"
#include "console/TextPages.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"

#include <iostream>
#include <memory>
#include <sstream>

namespace {

// The one test for both showing and choosing a release, so that the page's defaults never fall on
// a release it does not show.
bool listed(const Release& release)
{
    return release.hasSupportedBuild(Opsys::get());
}

}  // namespace

TextDlgReleases::TextDlgReleases(BuildManager* catalog, Repository* repository) : DlgReleases(catalog, repository)
{
    std::string lastProduct;
    std::vector<std::string> marked;
    for (const auto& release : catalog->getReleases()) {
        if (!listed(*release)) {
            continue;
        }
        const std::string& productId = release->getProduct()->getId();
        // A change of product id starts a new product item, so the catalog has to deliver the
        // releases of a product one after another. Releases a1, a2, b1 of products A and B give
        // the items A, a1, a2, B, b1.
        if (productId != lastProduct) {
            Item product;
            product.productId = productId;
            product.name = release->getProduct()->getName();
            product.marked = !catalog->getSelectedReleaseId(productId).empty() ||
                             !catalog->getCurrentReleaseId(productId).empty();
            if (product.marked) {
                marked.push_back(productId);
            }
            items.push_back(product);
        }
        Item item;
        item.release = release;
        items.push_back(item);
        lastProduct = productId;
    }
    // A marked product keeps the release chosen before the page (by a
    // selector, or before a restart), else its installed one, as long as the
    // page lists it: a release that is not listed could never be loaded.
    for (const std::string& productId : marked) {
        std::string keep;
        // The order of the two candidates is their priority: keep takes the first that passes and
        // is not replaced. If the selected release is not listed but the installed one is, the
        // installed one is kept; if both fail, keep stays empty and the default is taken.
        for (const std::string& candidate :
             {catalog->getSelectedReleaseId(productId), catalog->getCurrentReleaseId(productId)}) {
            const std::shared_ptr<Release> release = catalog->findRelease(candidate);
            if (keep.empty() && release && release->getProduct()->getId() == productId && listed(*release)) {
                keep = candidate;
            }
        }
        if (keep.empty()) {
            selectDefault(productId);
        } else {
            catalog->selectRelease(productId, keep);
        }
    }
}

void TextDlgReleases::selectDefault(const std::string& productId)
{
    bool first = true;
    for (const auto& release : catalog->getReleases()) {
        if (release->getProduct()->getId() != productId || !listed(*release)) {
            continue;
        }
        // The first listed release is selected at once, and a later one takes its place only when
        // it is the current one. With 1, 2 (current) and 3 the calls name 1, then 2, and 3 is
        // passed over; with no current one, 1 stays.
        if (first || release->isCurrent()) {
            catalog->selectRelease(productId, release->getId());
            first = false;
        }
    }
}

const TextDlgReleases::Item* TextDlgReleases::productOf(std::size_t releaseIndex) const
{
    // The test comes before the decrement, so the walk starts just before releaseIndex, includes
    // item 0 and stops there without wrapping the unsigned index. From 3 it looks at 2, 1 and 0.
    for (std::size_t i = releaseIndex; i-- > 0;) {
        if (!items[i].release) {
            return &items[i];
        }
    }
    return nullptr;
}

void TextDlgReleases::printPage()
{
    printHeader(Messages::getMessage("releases_page_hdr"));
    if (catalog->getReleases().empty()) {
        std::ostringstream system;
        system << *Opsys::get();
        ConsoleLayout::writeParagraphs(std::cout, formatMessage("releases_no_avail", {system.str()}));
        std::cout << "\n\n\n";
    } else {
        ConsoleLayout::writeParagraphs(std::cout, Messages::getMessage("releases_page_body"));
        std::cout << "\n";
        int number = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Item& item = items[i];
            // An item is either a product with an id or a release; one that is neither breaks the
            // rule the constructor keeps.
            if (item.productId.empty() && !item.release) {
                throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                    << "bad item object";
            }
            if (!item.release) {
                std::cout << "\n" << ++number << ". [" << (item.marked ? "*" : " ") << "] " << item.name << "\n";
                continue;
            }
            const Item* product = productOf(i);
            // Releases of an unmarked product are neither shown nor counted, so marking shifts the
            // numbers below. Unmarked products A and B are 1 and 2; once A is marked and shows two
            // releases as 2 and 3, B is 4.
            if (product == nullptr || !product->marked) {
                continue;
            }
            const Release& release = *item.release;
            std::cout << "  " << ++number << ". " << (release.isSelected() ? "(*) " : "( ) ")
                      << release.displayName();
            if (release.isShownIn(1)) {
                std::cout << " (" << release.getStateLabel() << ")";
            }
            std::cout << "\n";
        }
        itemCount = number;
    }
    std::cout << "\n";
    printLegend({"wizard_legend_f_forward", "wizard_legend_b_back", "wizard_legend_q_quit",
                 "wizard_legend_s_advanced_settings"},
                "wizard_prompt_action_or_number");
}

bool TextDlgReleases::toggleItem(int number)
{
    int current = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        Item& item = items[i];
        if (item.release) {
            const Item* product = productOf(i);
            if (product == nullptr || !product->marked) {
                continue;
            }
        }
        // Counts just the items that printPage numbers, starting at 1, so 0 and negative numbers
        // match nothing.
        if (++current != number) {
            continue;
        }
        if (item.release) {
            catalog->selectRelease(item.release->getProduct()->getId(), item.release->getId());
        } else if (item.marked) {
            // The catalog's selection has to go together with the mark, or the product would still
            // be selected while the page shows it unmarked.
            catalog->unselectProductReleases(item.productId);
            item.marked = false;
        } else {
            item.marked = true;
            // Gives the product a release at once, so that no marked product is left without one.
            selectDefault(item.productId);
        }
        return true;
    }
    return false;
}

int TextDlgReleases::run()
{
    printPage();
    for (;;) {
        // The hint is built from itemCount through a function rather than once, because toggling a
        // product changes how many numbers the page has.
        const Action action = readLetter([this] { return keyHint("F/b/q/s", itemCount); }, 'F',
                                         [this](int number) { return toggleItem(number); }, [this] { printPage(); });
        switch (action.letter) {
        case 'B':
        case 'P': return DLG_BACK;
        case 'F':
        case 'N':
            if (canContinue()) {
                askCustomerFeedback();
                return DLG_FORWARD;
            }
            printPage();
            break;
        case 'Q': return DLG_QUIT;
        case 'S':
            // Only quitting on the settings page ends this page too. After any other answer, or
            // without a settings page, this page is drawn again.
            if (settingsPage != nullptr && settingsPage->run() == DLG_QUIT) {
                return DLG_QUIT;
            }
            printPage();
            break;
        default: std::cout << Messages::getMessage("wizard_prompt_action_or_number_retry");
        }
    }
}

void askCustomerFeedback()
{
    // The hook may be unset; then, as when the choice has been made already, nothing is asked and
    // nothing is recorded.
    if (!consoleSettings::isFeedbackUndecided || !consoleSettings::isFeedbackUndecided()) {
        return;
    }
    const std::unique_ptr<DlgMaker> maker = newTextDlgMaker();
    std::cout << "\n" << std::flush;
    const std::unique_ptr<DlgYesNo> question = maker->createYesNo(Messages::getMessage("ask_customer_feedback"));
    question->prose = true;
    // Consent needs an explicit yes result; whatever else the question returns is recorded as a
    // refusal.
    const bool enabled = question->run() == DLG_YES;
    if (consoleSettings::setFeedbackEnabled) {
        consoleSettings::setFeedbackEnabled(enabled);
    }
}
