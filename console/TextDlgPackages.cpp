/*
 * Shows the counts of the installation plan, asks for an action and can put the whole plan into a
 * pager. run draws the page once and then loops on the typed letter: S goes through
 * showPackageList and draws the page again, while an unknown letter only gets the retry text.
 * showPackageList renders the report into a string first, so that the same text can go to less, to
 * more or straight to the terminal. writeToPager does the piping and copes with a pager that is
 * left early.
 */
#include "console/TextDlgPackages.h"

#include "common/ChildProcess.h"
#include "common/ConsoleLayout.h"
#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "console/DlgMaker.h"
#include "console/TextPages.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "report/PackagesReporter.h"

#include <signal.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

namespace {

const char* const lessProbe = "less --version";
const char* const lessCommand = "less -m -C -Pm\"Use arrow keys for navigation and 'q' to return to installer\"";
const char* const moreCommand = "more -d";

}  // namespace

bool writeToPager(const std::string& command, const std::string& text)
{
    // The pager writes to the terminal past this process's buffer, so text still held here has to
    // go out first to keep the order.
    std::cout << std::flush;
    FILE* pager = ::popen(command.c_str(), "w");
    if (pager == nullptr) {
        return false;
    }
    // The administrator may leave the pager before it has read everything:
    // the write then fails quietly instead of ending the installer. Only for
    // this write, so that the commands the installer starts keep the default.
    struct sigaction ignore {};
    struct sigaction saved {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &saved);
    // fwrite may take less than it is given, so the loop goes on from the first unwritten byte. A
    // result of 0 means the pipe takes nothing more, as after leaving the pager early.
    std::size_t done = 0;
    while (done < text.size()) {
        const std::size_t put = std::fwrite(text.data() + done, 1, text.size() - done, pager);
        if (put == 0) {
            break;
        }
        done += put;
    }
    // Pushes out what stdio still buffers while SIGPIPE is ignored. Left to pclose, that write
    // would come after the old handling is back and could end the installer.
    std::fflush(pager);
    ::sigaction(SIGPIPE, &saved, nullptr);
    ::pclose(pager);
    // pclose has waited for the pager to end, so the terminal is free again; the pager's exit
    // status does not change the result.
    return true;
}

void TextDlgPackages::printPage()
{
    printHeader(Messages::getMessage("packages_page_hdr"));
    ConsoleLayout::writeParagraphs(std::cout, formatMessage("packages_page_body_install", {std::to_string(newCount)}));
    std::cout << "\n";
    ConsoleLayout::writeParagraphs(std::cout,
                                   formatMessage("packages_page_body_upgrade", {std::to_string(updateCount)}));
    std::cout << "\n";
    // Only the removal paragraph depends on its count; the other two are printed for 0 as well.
    if (removeCount > 0) {
        ConsoleLayout::writeParagraphs(std::cout,
                                       formatMessage("packages_page_body_remove", {std::to_string(removeCount)}));
        std::cout << "\n";
    }
    std::cout << "\n";
    printLegend({"wizard_legend_f_forward", "wizard_legend_b_back", "wizard_legend_q_quit",
                 "wizard_legend_s_show_packages"},
                "wizard_prompt_action");
}

int TextDlgPackages::run()
{
    printPage();
    for (;;) {
        const Action action = readAction("F/b/q/s", 'F');
        switch (action.letter) {
        case 'B':
        case 'P': return DLG_BACK;
        case 'F':
        case 'N': return DLG_FORWARD;
        case 'Q': return DLG_QUIT;
        case 'S':
            showPackageList();
            printPage();
            continue;
        default: std::cout << Messages::getMessage("wizard_prompt_action_retry");
        }
    }
}

void TextDlgPackages::showPackageList()
{
    // The report lists the plan without changing it.
    std::vector<Package*> packages;
    for (const Package* package : *plan) {
        packages.push_back(const_cast<Package*>(package));
    }
    std::ostringstream text;
    PackagesReporter(&packages, repository, false).put(text);
    try {
        const std::unique_ptr<DlgMaker> maker = newTextDlgMaker();
        if (runCommand(lessProbe, false, false) == 0) {
            // less keeps the screen until the administrator leaves it: no pause.
            if (writeToPager(lessCommand, text.str())) {
                return;
            }
            std::cout << text.str() << std::endl;
        } else if (fileops::is_file("/bin/more")) {
            if (!writeToPager(moreCommand, text.str())) {
                std::cout << text.str() << std::endl;
            }
        } else {
            Log::Line(Log::notice) << Messages::getMessage("err_no_pagers");
            std::cout << text.str() << std::endl;
        }
        // Reached by each path except a less that was started: the pause keeps the list on the
        // screen until it is acknowledged, before run draws the page over it.
        maker->createMessage("")->run();
    } catch (error& e) {
        // Adds what was being attempted to the caught error itself. The bare throw then passes on
        // that same object, where throwing e would copy it and lose a derived type.
        e.wrap(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_show_pkglist");
        throw;
    }
}
