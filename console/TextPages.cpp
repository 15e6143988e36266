/*
 * Runs the plain terminal pages and questions. The welcome and settings pages share one pattern:
 * run draws the page through printPage, whose legend ends with the prompt, then reads letters
 * until one maps to a result code. Any other letter gets the retry text as the next prompt,
 * without a new drawing of the page. The message, the prompt and the yes/no question have no
 * legend and rest on pressEnter and askString; of these only the yes/no question loops here.
 */
#include "console/TextPages.h"

#include "common/ConsoleLayout.h"
#include "common/SystemPaths.h"
#include "console/ConsoleSettings.h"
#include "messages/Messages.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>

void printLegend(std::initializer_list<const char*> keys, const char* prompt)
{
    std::cout << Messages::getMessage("wizard_legend_header") << "\n";
    for (const char* key : keys) {
        std::cout << Messages::getMessage(key) << "\n";
    }
    std::cout << "\n" << Messages::getMessage(prompt);
}

namespace {

/// After an unknown key the retry text becomes the prompt.
void printRetry()
{
    std::cout << Messages::getMessage("wizard_prompt_action_retry");
}

}  // namespace

void TextDlgHello::printPage()
{
    printHeader(Messages::getMessage("hello_page_hdr"));
    ConsoleLayout::writeParagraphs(std::cout, Messages::getMessage("hello_page_body"));
    std::cout << "\n";
    printLegend({"wizard_legend_f_forward", "wizard_legend_q_quit"}, "wizard_prompt_action");
}

int TextDlgHello::run()
{
    printPage();
    for (;;) {
        const Action action = readAction("F/q", 'F');
        switch (action.letter) {
        case 'F':
        case 'N': return DLG_FORWARD;
        case 'Q': return DLG_QUIT;
        default: printRetry();
        }
    }
}

void TextDlgAdvSettings::printPage()
{
    printHeader(Messages::getMessage("settings_page_hdr"));
    std::cout << Messages::getMessage("wizard_current_settings") << "\n";
    // A leading slash marks a path on this machine. Everything else, an empty source included,
    // counts as network, and only then do the target directory, proxy and retry lines below
    // appear.
    const bool local = !source.empty() && source[0] == '/';
    std::cout << Messages::getMessage("source_product_source");
    // The default server is announced by a text of its own, without its address; other sources are
    // shown by kind and address.
    if (source == paths::defaultUpdateServer) {
        std::cout << Messages::getMessage("source_from_quarn");
    } else {
        std::cout << Messages::getMessage(local ? "source_from_local" : "source_from_network") << " " << source;
    }
    std::cout << "\n";
    if (!local) {
        std::cout << Messages::getMessage("source_target_dir") << targetDir << "\n";
        if (!proxy.host.empty()) {
            std::cout << Messages::getMessage("proxy_proxy_host") << proxy.host << ":" << proxy.port << "\n";
            // The proxy password is never shown.
            if (!proxy.user.empty()) {
                std::cout << Messages::getMessage("proxy_auth") << proxy.user << "\n";
            } else {
                std::cout << Messages::getMessage("proxy_no_auth") << "\n";
            }
        } else {
            std::cout << Messages::getMessage("proxy_no_proxy") << "\n";
        }
        std::cout << Messages::getMessage("settings_download_retries") << Downloader::retryCount << "\n";
    }
    std::cout << "\n";
    ConsoleLayout::writeParagraphs(std::cout, Messages::getMessage("settings_page_body"));
    std::cout << Messages::getMessage("settings_page_cfg") << consoleSettings::rcFilePath << "\n";
    std::cout << "\n";
    // Has to branch on quitOnly just as run does, so that the legend offers only keys that run
    // accepts.
    if (quitOnly) {
        printLegend({"wizard_legend_q_quit"}, "wizard_prompt_action");
    } else {
        printLegend({"wizard_legend_b_back", "wizard_legend_q_quit"}, "wizard_prompt_action");
    }
}

int TextDlgAdvSettings::run()
{
    printPage();
    for (;;) {
        const Action action = quitOnly ? readAction("Q", 'Q') : readAction("B/q", 'B');
        switch (action.letter) {
        case 'B':
        case 'P':
            // With quitOnly set, B and P leave the switch and end at the retry text below, like an
            // unknown key.
            if (!quitOnly) {
                return DLG_BACK;
            }
            break;
        case 'Q': return DLG_QUIT;
        default: break;
        }
        printRetry();
    }
}

int TextDlgMessage::run()
{
    pressEnter(text);
    return DLG_DONE;
}

int TextDlgPrompt::run()
{
    answer = askString(question, defaultValue);
    return DLG_DONE;
}

int TextDlgYesNo::run()
{
    std::cout << "\n" << std::flush;
    // Prose is laid out in paragraphs; other text is printed as it stands, so its own spacing and
    // line breaks are kept.
    if (prose) {
        ConsoleLayout::writeParagraphs(std::cout, text);
    } else {
        std::cout << text;
    }
    for (;;) {
        // Only yes can be a default. Without it an empty line matches neither test below and is
        // asked again.
        std::string answer = askString(defaultYes ? " [Y/n]" : " [y/n]", "");
        // Lowers A to Z by arithmetic, so the result does not depend on the locale and other bytes
        // pass unchanged. 'Y' is 89, and 89 - 65 + 97 gives 121, which is 'y'.
        std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char c) {
            return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        });
        if ((answer.empty() && defaultYes) || answer == "y" || answer == "yes") {
            return DLG_YES;
        }
        if (answer == "n" || answer == "no") {
            return DLG_NO;
        }
        // Only this text and the answer hint come again, not the question itself.
        std::cout << Messages::getMessage("yesno_retry");
    }
}
