#ifndef CONSOLE_TEXTDLGRELEASES_H
#define CONSOLE_TEXTDLGRELEASES_H

#include "console/DlgReleases.h"
#include "console/TextDialog.h"

#include <memory>
#include <string>
#include <vector>

class Release;

/// The release page: the catalog's products with their releases that have a
/// build for this system. A number marks or unmarks a product, or selects a
/// release of a marked one; F goes forward once DlgReleases::canContinue
/// holds, asking for consent to error reports while that is undecided; S
/// shows the settings page.
class TextDlgReleases : public DlgReleases, public TextDialog {
public:
    /// Builds the item list and selects a release of every marked product:
    /// the one selected before, else the installed one, when it is listed;
    /// else the product's first listed release.
    TextDlgReleases(BuildManager* catalog, Repository* repository);

    int run() override;
    /// Draws the page and counts its numbered items.
    void printPage();
    /// Applies a number typed on the page; false when no item has it.
    bool toggleItem(int number);

private:
    struct Item {
        std::shared_ptr<Release> release;  ///< none for a product item
        bool marked = false;               ///< product items
        std::string productId;             ///< empty for a release item
        std::string name;                  ///< empty for a release item
    };

    /// The product item of the release items that follow it.
    const Item* productOf(std::size_t releaseIndex) const;
    /// Selects the first listed release of the product, or its installed one.
    void selectDefault(const std::string& productId);

    std::vector<Item> items;
    int itemCount = 0;
};

/// Asks once, while consent to error reports is undecided, whether reports
/// may be sent, and records the answer.
void askCustomerFeedback();

#endif
