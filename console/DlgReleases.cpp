/*
 * Decides whether the releases selected in the catalog may be accepted. canContinue gathers them
 * by product, has the applicable upgrades confirmed, then sends a compatibility checker through
 * the catalog and turns its errors into a refusal and its warnings into a question. A refusal at
 * one step ends the call, so the later steps run only when the earlier ones passed.
 */
#include "console/DlgReleases.h"

#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "catalog/ReleasesCompatibilityChecker.h"
#include "common/Log.h"
#include "common/error.h"
#include "console/DlgMaker.h"
#include "console/Dialog.h"
#include "messages/Messages.h"

#include <map>
#include <memory>
#include <string>

bool DlgReleases::canContinue()
{
    // Keyed by product id, so the questions below come in id order and a second selected release
    // of the same product shows up as a failed emplace.
    std::map<std::string, std::shared_ptr<Release>> selected;
    for (const auto& release : catalog->getReleases()) {
        if (!release->isSelected()) {
            continue;
        }
        if (!selected.emplace(release->getProduct()->getId(), release).second) {
            throw MORVANE_INTERNAL_ERROR();
        }
    }
    const std::unique_ptr<DlgMaker> maker = newTextDlgMaker();
    if (selected.empty()) {
        maker->createMessage(Messages::getMessage("releases_no_selected"))->run();
        return false;
    }
    for (const auto& [productId, release] : selected) {
        if (!release->isApplicable() || release->getUpdateMode() != Release::modeUpgrade) {
            continue;
        }
        const std::string question = Messages::getMessage("releases_upgrade_request1") +
                                     release->getProduct()->getName() + " " +
                                     catalog->getCurrentReleaseVersion(productId) +
                                     Messages::getMessage("releases_upgrade_request2");
        if (maker->createYesNo(question)->run() != DLG_YES) {
            return false;
        }
    }

    Log::Line(Log::debug) << "DlgReleases::canContinue: ReleasesCompatibilityChecker";
    ReleasesCompatibilityChecker checker(*catalog, *repository);
    catalog->accept(checker);
    // Errors outrank warnings: when the checker has both, only the errors are shown and no
    // question is asked.
    if (checker.isError()) {
        Log::Line(Log::debug) << "DlgReleases::canContinue: bwc.isError()";
        maker->createMessage(checker.getErrors() + "\n")->run();
        return false;
    }
    if (checker.isWarning()) {
        Log::Line(Log::debug) << "DlgReleases::canContinue: bwc.isWarning()";
        const std::string question = checker.getWarnings() + "\n\n" + Messages::getMessage("question_continue");
        return maker->createYesNo(question)->run() == DLG_YES;
    }
    return true;
}
