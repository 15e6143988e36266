/*
 * Carries out a mirror run: it refuses a source that starts with a slash, then chains a
 * downloader, a build catalog and the mirror itself. The catalog is handed to the mirror through
 * accept() before run() begins.
 */
#include "driver/MirrorMode.h"

#include "catalog/BuildManager.h"
#include "common/error.h"
#include "driver/Options.h"
#include "install/Mirror.h"
#include "messages/Messages.h"
#include "packages/FileFetcher.h"
#include "packages/SourceUrl.h"
#include "report/ReportError.h"

#include <memory>

namespace driver {

void runMirrorMode()
{
    const Options& options = *Options::instance();
    const std::string source = options.source.str();
    ReportError::setSourceUrl(source);
    // A local directory is a mirror already; the mode copies from a server.
    if (!source.empty() && source[0] == '/') {
        throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_mirr_src");
    }
    std::unique_ptr<FileFetcher> fetcher(new FileFetcher(source, options.target));
    std::unique_ptr<BuildManager> catalog(new BuildManager(fetcher.get(), baseNameOf(source)));
    std::unique_ptr<Mirror> mirror(new Mirror(*fetcher, options.mirrorTargets));
    catalog->accept(*mirror);
    mirror->run();
    // Teardown reverses construction, because the mirror and the catalog were both given the
    // fetcher that this function owns.
    mirror.reset();
    catalog.reset();
    fetcher.reset();
}

}  // namespace driver
