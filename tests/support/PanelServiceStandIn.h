#ifndef TESTS_SUPPORT_PANELSERVICESTANDIN_H
#define TESTS_SUPPORT_PANELSERVICESTANDIN_H

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace testsupport {

/// The stand-in of the panel's service script at its real path, inside the
/// test sandbox only: every run appends its arguments as one line to a
/// marker file and exits with the status it was told, which the test may
/// change while a run of the installer is under way.
class PanelServiceStandIn {
public:
    static constexpr const char* scriptPath = "/etc/init.d/hvd";
    static constexpr const char* markerPath = "/tmp/hvd-standin.log";
    static constexpr const char* statusPath = "/tmp/hvd-standin.status";

    explicit PanelServiceStandIn(int status = 0)
    {
        if (!insideSandbox()) {
            ADD_FAILURE() << "the panel service stand-in is placed inside the sandbox only";
            return;
        }
        sh("mkdir -p /etc/init.d && rm -f " + std::string(markerPath));
        exitWith(status);
        writeFile(scriptPath, "#!/bin/sh\necho \"$*\" >> " + std::string(markerPath) + "\nexit $(cat " +
                                  statusPath + ")\n");
        sh("chmod 755 " + std::string(scriptPath));
    }
    ~PanelServiceStandIn()
    {
        sh("rm -f " + std::string(scriptPath) + " " + markerPath + " " + statusPath);
    }
    PanelServiceStandIn(const PanelServiceStandIn&) = delete;
    PanelServiceStandIn& operator=(const PanelServiceStandIn&) = delete;

    /// The exit status of the following runs.
    void exitWith(int status) { writeFile(statusPath, std::to_string(status) + "\n"); }

    /// The arguments of every run so far, one line each.
    std::string calls() const { return readFile(markerPath); }

    /// How many runs asked for a restart.
    int restarts() const
    {
        std::istringstream lines(calls());
        int count = 0;
        for (std::string line; std::getline(lines, line);) {
            count += line == "restart" ? 1 : 0;
        }
        return count;
    }
};

}  // namespace testsupport

#endif
