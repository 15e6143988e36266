#ifndef CONSOLE_TEXTDLGOPTIONS_H
#define CONSOLE_TEXTDLGOPTIONS_H

#include "console/DlgOptions.h"
#include "console/TextDialog.h"

#include <memory>

class Param;

/// The parameter page: tells how many selected components need settings and
/// how many have them already, then offers to skip (all set), to enter every
/// parameter, or to enter only those without a value. Values are asked
/// component by component, each checked by its parameter and asked again
/// until it passes; after each component the administrator may enter its
/// values again.
class TextDlgOptions : public DlgOptions, public TextDialog {
public:
    /// Page modes: every component configured, none, some.
    enum { modeAllSet = 0, modeNoneSet = 1, modeSomeSet = 2 };

    using DlgOptions::DlgOptions;

    int run() override;
    /// Draws the page and sets the mode.
    void printPage();
    /// Walks the visible parameters, again from the start of a component
    /// whose values are to be entered again; with undefinedOnly, parameters
    /// that have a value are not asked. Returns DLG_FORWARD.
    int ask(bool undefinedOnly);
    /// Asks one value in the way its kind needs, until it is accepted.
    void askParamValue(const std::shared_ptr<Param>& param);

    int mode = modeNoneSet;
};

#endif
