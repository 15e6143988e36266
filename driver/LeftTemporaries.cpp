#include "driver/LeftTemporaries.h"

#include "common/ComponentOptionsFile.h"
#include "common/Log.h"
#include "common/SystemPaths.h"
#include "common/fileops.h"
#include "install/DebianAPTConfigurator.h"
#include "install/YumConfigurator.h"
#include "patches/MUInstalledDB.h"
#include "report/FeedbackConsent.h"
#include "report/TimeReport.h"

#include <string>
#include <vector>

void driver::removeLeftTemporaries()
{
    try {
        // Files replaced whole through fileops::writeFileAtomically. The yum
        // files of each product are swept where they are written: their
        // names come from the catalog.
        std::vector<std::string> replaced = {
            DebianAPTConfigurator::temporaryList,  DebianAPTConfigurator::persistentList,
            DebianAPTConfigurator::persistentListBackup, DebianAPTConfigurator::temporaryAuth,
            DebianAPTConfigurator::persistentAuth, DebianAPTConfigurator::persistentAuthBackup,
            YumConfigurator::temporaryRepoFile,    YumConfigurator::scriptPath,
            componentOptionsIniPath(),             paths::installedPatchesSummary,
            timeReportPath(),                      paths::errorReportSender,
        };
        for (const std::string& file : feedbackValueFiles()) {
            replaced.push_back(file);
        }
        for (const std::string& path : replaced) {
            fileops::removeLeftTemporariesOf(path);
        }
        // The patch database's own temporaries, in the installer's own directory.
        fileops::removeLeftTemporaries(fileops::dirname(installedPatchesDbPath()), "mudb");
        // The checksum beside each cached build of the installer, in its own cache.
        fileops::removeLeftTemporaries(paths::selfUpgradeCache, ".", ".md5sum.tmp");
    } catch (...) {
        // Left files cost space, not correctness: the run goes on.
        Log::Line(Log::info) << "Warning: files left by an interrupted run were not all removed";
    }
}
