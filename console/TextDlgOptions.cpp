/*
 * Tells the user how many components have their parameters set and, on request, asks for the
 * values one by one. printPage() derives mode from the counts, and run() needs it for the hint and
 * the meaning of the letters, so the page is printed before the first key is read. ask() sends an
 * Asker through the ParamManager, and the Asker calls back into askParamValue() for the parameters
 * it does not pass over. When the user wants to redo a component, the rest of that walk is ignored
 * and ask() starts another.
 */
#include "console/TextDlgOptions.h"

#include "common/ConsoleLayout.h"
#include "common/ConsoleText.h"
#include "common/Utf8.h"
#include "common/error.h"
#include "components/ZuComponent.h"
#include "console/TextPages.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "params/Param.h"
#include "params/ParamManager.h"
#include "params/ParamTypes.h"

#include <iomanip>
#include <iostream>
#include <string>

namespace {

// A value that was set wins over the default; with neither the result is empty. askParamValue()
// uses it as the present value to offer.
std::string currentValue(const Param& param)
{
    if (param.isValueSetFlag()) {
        return param.getValue();
    }
    return param.hasDefault() ? param.getDefault() : std::string();
}

/// Asks a text until the parameter accepts it.
template <class Ask>
void askUntilAccepted(Param& param, Ask ask)
{
    // A refused value prints the parameter's own error and calls ask again, so the loop ends only
    // with a value that setValue() accepts.
    while (!param.setValue(ask())) {
        std::cout << param.getFullErrorMessage() << "\n";
    }
}

/// Walks the parameters component by component and asks each one; after a
/// component it offers to enter that component's values again.
class Asker : public ParamManager::Visitor, public TextDialog {
public:
    Asker(TextDlgOptions& page, bool undefinedOnly) : page(page), undefinedOnly(undefinedOnly) {}

    void visit(const std::shared_ptr<Param>& param) override
    {
        // After R the walk still runs to its end, so the remaining visits must do nothing. With
        // undefinedOnly, a component whose parameters are all set opens no section.
        if (redefine || (undefinedOnly && param->isValueSet())) {
            return;
        }
        // A hidden parameter only takes its default: nothing is shown for it,
        // so it opens no component's section either.
        if (dynamic_cast<ParamHidden*>(param.get()) != nullptr) {
            page.askParamValue(param);
            return;
        }
        // The first component in the list counts as the owner, so the list must not be empty. A
        // change of owner is what ends one section and starts the next.
        ZuComponent* owner = param->getComponents().front().operator->();
        if (owner != component) {
            // Asks about the component just finished before anything is overwritten: on R,
            // firstParam must still point to the start of that component, where the next walk
            // begins.
            askRedefine();
            if (redefine) {
                return;
            }
            ++count;
            component = owner;
            firstParam = param;
            std::cout << "\n\n" << count << ") Component: " << owner->getName() << "\n\n";
        }
        page.askParamValue(param);
    }

    // No further parameter follows the last component to bring up its question, so it is asked
    // here, unless R has already been chosen.
    void finish() override
    {
        if (!redefine) {
            askRedefine();
        }
    }

    /// Prepares the next walk; the first parameter of the last component stays.
    void restart()
    {
        redefine = false;
        // Without a current component, the first parameter of the new walk opens a section and no
        // question about an earlier one is asked.
        component = nullptr;
        count = 0;
    }

    // Where the next walk starts; empty for the first walk, then the first parameter asked of the
    // latest component.
    std::shared_ptr<Param> firstParam;
    bool redefine = false;

private:
    void askRedefine()
    {
        // Nothing has been asked yet, as at the first component or when no parameter opened a
        // section.
        if (component == nullptr) {
            return;
        }
        std::cout << formatMessage("options_page_body5", {component->getName()}) << "\n";
        printLegend({"wizard_legend_f_forward", "wizard_legend_r_redefine_params_one"}, "wizard_prompt_action");
        for (;;) {
            const Action action = readAction("F/r", 'F');
            switch (action.letter) {
            case 'F':
            case 'N': return;
            case 'R': redefine = true; return;
            default: std::cout << Messages::getMessage("wizard_prompt_action_retry");
            }
        }
    }

    TextDlgOptions& page;
    bool undefinedOnly;
    ZuComponent* component = nullptr;
    int count = 0;
};

}  // namespace

void TextDlgOptions::printPage()
{
    printHeader(Messages::getMessage("options_page_hdr"));
    // With 5 components of which 2 are configured, the mode is modeSomeSet and the message gets 3.
    // With no components both counts are 0, and the first test wins, giving modeNoneSet.
    const int total = params->countComponentsWithParams();
    const int configured = params->countConfiguredComponents();
    std::string first = std::to_string(total) + Messages::getMessage("options_page_body1");
    std::string second;
    if (configured == 0) {
        second = Messages::getMessage("options_page_body3");
        mode = modeNoneSet;
    } else if (configured == total) {
        second = Messages::getMessage("options_page_body4");
        mode = modeAllSet;
    } else {
        second = formatMessage("options_page_body2", {std::to_string(total - configured)});
        mode = modeSomeSet;
    }
    // The two sentences stand on lines of their own where the first fits a
    // row; where the terminal must break it, the second carries on its last
    // row, which would otherwise hold a word or two alone.
    const std::size_t width = ConsoleLayout::width();
    // The newline is left out of the measurement. A sentence exactly as wide as the row still fits
    // and keeps its newline; a width of 0 turns the joining off.
    if (width > 0 && !first.empty() && first.back() == '\n' &&
        displayWidth(first.substr(0, first.size() - 1)) > width) {
        first.pop_back();
        const char32_t last = lastCharacter(first);
        char32_t next = 0;
        decodeUtf8At(second, 0, next);
        // Chinese and Japanese run on without a blank.
        first += last == ' ' || (isIdeographic(last) && isIdeographic(next)) ? "" : " ";
    }
    ConsoleLayout::writeParagraphs(std::cout, first + second);
    std::cout << "\n";
    switch (mode) {
    case modeNoneSet:
        printLegend({"wizard_legend_f_forward_specify_params", "wizard_legend_b_back", "wizard_legend_q_quit"},
                    "wizard_prompt_action");
        break;
    case modeSomeSet:
        printLegend({"wizard_legend_f_forward_specify_params", "wizard_legend_u_specify_undefined_params",
                     "wizard_legend_b_back", "wizard_legend_q_quit"},
                    "wizard_prompt_action");
        break;
    default:
        printLegend({"wizard_legend_f_forward_skip_params", "wizard_legend_r_redefine_params_all",
                     "wizard_legend_b_back", "wizard_legend_q_quit"},
                    "wizard_prompt_action");
    }
}

int TextDlgOptions::run()
{
    printPage();
    // One hint serves the whole loop, because mode is set in printPage() and no branch below
    // prints the page again.
    const char* hint = mode == modeAllSet ? "F/r/b/q" : mode == modeNoneSet ? "F/b/q" : "F/u/b/q";
    for (;;) {
        const Action action = readAction(hint, 'F');
        switch (action.letter) {
        case 'B':
        case 'P': return DLG_BACK;
        case 'Q': return DLG_QUIT;
        case 'F':
        // With everything set, forward skips the questions; otherwise it asks all parameters,
        // including those that already have a value.
        case 'N': return mode == modeAllSet ? DLG_FORWARD : ask(false);
        case 'R':
            if (mode == modeAllSet) {
                return ask(false);
            }
            break;
        case 'U':
            // U limits the walk to parameters without a value only while some components are
            // configured. With everything set it does the same as R, and with nothing set it falls
            // through to the retry prompt.
            if (mode == modeSomeSet) {
                return ask(true);
            }
            if (mode == modeAllSet) {
                return ask(false);
            }
            break;
        default: break;
        }
        std::cout << Messages::getMessage("wizard_prompt_action_retry");
    }
}

int TextDlgOptions::ask(bool undefinedOnly)
{
    // One Asker serves all rounds because firstParam has to survive from one walk to the next;
    // restart() clears only what belongs to a single walk.
    Asker asker(*this, undefinedOnly);
    do {
        asker.restart();
        params->accept(asker, asker.firstParam, true);
    } while (asker.redefine);
    return DLG_FORWARD;
}

void TextDlgOptions::askParamValue(const std::shared_ptr<Param>& param)
{
    const std::string current = currentValue(*param);
    // The casts pick the way of asking by the parameter's type; a type that matches none of them
    // ends in the last branch and is asked as plain text.
    if (auto* choice = dynamic_cast<ParamEnum*>(param.get())) {
        std::cout << param->getDescription() << "\n";
        const ParamEnum::choices_t& choices = choice->getChoices();
        // Without choices there is no valid answer: the parameter is left as it is.
        if (!choices.empty()) {
            // Stays 1 when the current value matches no choice, so F then takes the first. With
            // choices a, b, c and the current value b, the star stands at 2 and F takes 2.
            int preselected = 1;
            for (std::size_t i = 0; i < choices.size(); ++i) {
                const bool isCurrent = choices[i].first == current;
                if (isCurrent && preselected == 1) {
                    preselected = static_cast<int>(i) + 1;
                }
                std::cout << std::setw(2) << i + 1 << ". (" << (isCurrent ? "*" : " ") << ") " << choices[i].second
                          << "\n";
            }
            const int count = static_cast<int>(choices.size());
            const std::string hint = count == 1 ? "1" : "1-" + std::to_string(count);
            std::cout << Messages::getMessage("wizard_prompt_number");
            for (;;) {
                const Action action = readAction(hint, 'F');
                // Numbers start at 1, so 0 can mean that no valid answer was given. F is the
                // default letter passed to readAction() and takes the preselected choice; anything
                // else leads to the retry prompt.
                int chosen = 0;
                if (action.isNumber && action.number >= 1 && action.number <= count) {
                    chosen = action.number;
                } else if (!action.isNumber && action.letter == 'F') {
                    chosen = preselected;
                }
                if (chosen != 0) {
                    param->setValue(choices[chosen - 1].first);
                    break;
                }
                std::cout << Messages::getMessage("wizard_prompt_number_retry");
            }
        }
    } else if (dynamic_cast<ParamBool*>(param.get()) != nullptr) {
        std::cout << param->getDescription() << "\n";
        // true and false are offered as yes and no, and other text is offered unchanged. What the
        // user answers goes to setValue() as it was returned, without being turned back here.
        const std::string shown = current == "true" ? "yes" : current == "false" ? "no" : current;
        askUntilAccepted(*param, [&] { return askString(param->getName(), shown); });
    } else if (dynamic_cast<SubParams*>(param.get()) != nullptr) {
        // Only a heading for a group of parameters: nothing is asked and no value is set.
        std::cout << "\n --- " << param->getDescription() << " ---\n";
    } else if (dynamic_cast<ParamPassword*>(param.get()) != nullptr) {
        std::cout << param->getDescription() << "\n";
        askUntilAccepted(*param, [&] { return askPassword(param->getName(), current); });
    } else if (dynamic_cast<ParamStatic*>(param.get()) != nullptr) {
        // The user sees the fixed text but is not asked; it is still stored, so that the parameter
        // counts as having been given a value.
        const std::string text = param->hasDefault() ? param->getDefault() : std::string();
        std::cout << param->getDescription() << "\n" << param->getName() << ": " << text << "\n";
        param->setValue(text);
    } else if (dynamic_cast<ParamHidden*>(param.get()) != nullptr) {
        param->setValue(param->hasDefault() ? param->getDefault() : std::string());
        // Returns before the closing blank line, so that a hidden parameter leaves no trace on the
        // screen.
        return;
    } else {
        std::cout << param->getDescription() << "\n";
        askUntilAccepted(*param, [&] { return askString(param->getName(), current); });
    }
    std::cout << "\n";
}
