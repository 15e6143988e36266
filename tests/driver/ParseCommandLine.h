#ifndef TESTS_DRIVER_PARSECOMMANDLINE_H
#define TESTS_DRIVER_PARSECOMMANDLINE_H

#include "common/Opsys.h"
#include "common/OutputMode.h"
#include "driver/Options.h"
#include "support/TestSupport.h"

#include <cstdlib>

#include <memory>
#include <string>
#include <vector>

namespace drivertest {

/// The settings built in-process from the installer's command line
/// "morvane args...", as the program builds them at start-up; what the
/// settings throw passes through.
inline std::unique_ptr<Options> parseCommandLine(const std::vector<std::string>& args)
{
    std::vector<std::string> all{"morvane"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    return std::unique_ptr<Options>(new Options(static_cast<int>(all.size()), argv.data()));
}

/// Puts back what a settings object built in-process changes beyond itself:
/// the output globals, the system overrides, the environment it reads and the
/// rc and component options files.
inline void resetProcessSettings()
{
    xmlOutput = false;
    statusPrefix.clear();
    noClear = false;
    opsysOverrides = OpsysOverrides();
    for (const char* name : {"WEB_SECRET", "XDG_CONFIG_HOME", "QUARN_INSTALLER_DEBUG",
                             "ZU_WEB_UI_DEFAULT_PAGE_OVERRIDE", "MORVANE_STATUS_COOKIE"}) {
        ::unsetenv(name);
    }
    testsupport::sh("rm -rf /root/.morvanerc /root/.config/.morvanerc /root/.morvane");
}

}  // namespace drivertest

#endif
