#include "packages/RPMPackage.h"

#include "common/Log.h"
#include "common/error.h"
#include "messages/MessageFormat.h"

#include <rpm/rpmlib.h>

namespace {

bool configurationRead = false;
unsigned readAttempts = 0;

// The configuration stays in force for the rest of the process, also for
// the RPM transactions of the installers.
void readRpmConfiguration()
{
    if (configurationRead) {
        return;
    }
    ++readAttempts;
    if (rpmReadConfigFiles(nullptr, nullptr) != 0) {
        Log::Line(Log::warning) << "rpmReadConfigFiles() failed.";
        error e(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe);
        e << formatMessage("err_rpm_read_config");
        throw e;
    }
    configurationRead = true;
}

}  // namespace

RPMPackage::RPMPackage(const std::string& name, const std::string& versionText) : Package(name, versionText)
{
    readRpmConfiguration();
}

RPMPackage::~RPMPackage() = default;

unsigned RPMPackage::configurationReads()
{
    return readAttempts;
}
