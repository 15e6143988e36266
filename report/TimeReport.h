#ifndef REPORT_TIMEREPORT_H
#define REPORT_TIMEREPORT_H

#include <ctime>
#include <string>
#include <vector>

class BuildManager;
class ComponentManager;

/// "/var/log/quarn/install": where the installer keeps its logs of actions.
std::string installLogDir();
/// installLogDir() followed by "/zu_action_time.xml".
std::string timeReportPath();

/// How long one action of the installer took, with the releases and
/// components it concerned, appended as one "action" record to
/// zu_action_time.xml. Constructed when the action starts and reported once
/// when it ends. A report never throws: every failure is logged and the run
/// goes on.
class TimeReport {
public:
    struct ComponentRecord {
        /// The component's label.
        std::string name;
        /// "I" install, "R" remove, "U" update.
        std::string mode;
        /// Set for "U" only.
        std::string from;
        std::string to;
    };
    struct ReleaseRecord {
        std::string id;
        /// "install", "upgrade" or "up2date".
        std::string modeName;
        int updateMode;
    };

    TimeReport();

    /// Records the releases of the listed products that are selected or
    /// installed, and the changed components (none without a component
    /// manager, as after an action that only applied patches), then saves.
    void report(BuildManager* catalog, const ComponentManager* componentManager, bool success);

    const std::vector<ComponentRecord>& getComponents() const { return components; }
    const std::vector<ReleaseRecord>& getReleases() const { return releases; }

private:
    void save();

    std::time_t start;
    long duration = 0;
    std::string status;
    std::vector<ComponentRecord> components;
    std::vector<ReleaseRecord> releases;
};

#endif
