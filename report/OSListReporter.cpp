/*
 * Writes one line per build of each selected release straight to the caller's stream, after
 * refusing XML output. Releases that are not selected are passed over.
 */
#include "report/OSListReporter.h"

#include "catalog/Build.h"
#include "catalog/BuildManager.h"
#include "catalog/Release.h"
#include "common/OutputMode.h"
#include "common/error.h"
#include "common/fileops.h"
#include "messages/Messages.h"

#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>

OSListReporter::OSListReporter(const BuildManager* catalog) : Reporter(Reporter::ok, std::string(), ""), catalog(catalog) {}

OSListReporter::~OSListReporter() = default;

std::ostream& OSListReporter::put(std::ostream& os) const
{
    if (xmlOutput) {
        throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_src_xmlblist");
    }
    for (const std::shared_ptr<Release>& release : catalog->getReleases()) {
        if (!release->isSelected()) {
            continue;
        }
        for (const std::shared_ptr<Build>& build : release->getBuilds()) {
            // A stream of its own keeps the alignment setting off the caller's stream. The width
            // covers vendor, version and ": " together: "Abc" and "9" make 6 characters after 9
            // blanks, and a longer text is not cut.
            std::ostringstream line;
            line << std::right << std::setw(15) << build->getOsVendor() + build->getOsVersion() + ": "
                 << fileops::basename(build->getConfig());
            os << line.str() << std::endl;
        }
    }
    return os;
}
