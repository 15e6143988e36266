#ifndef CONSOLE_TEXTDLGINSTTYPES_H
#define CONSOLE_TEXTDLGINSTTYPES_H

#include "console/DlgInstTypes.h"
#include "console/TextDialog.h"

#include <string>

/// The installation-type page: one type per product being installed. With
/// several products the first numbers choose the product whose types are
/// listed and the following ones its type. The key L, not in the legend,
/// goes forward asking to choose the components anyway.
class TextDlgInstTypes : public DlgInstTypes, public TextDialog {
public:
    using DlgInstTypes::DlgInstTypes;

    int run() override;
    /// Draws the page and counts its numbered items.
    void printPage();
    /// Applies a number typed on the page; false when no item has it.
    bool selectItem(int number);

private:
    std::string currentProduct;
    int itemCount = 0;
};

#endif
