#ifndef REPORT_TOINSTALLREPORTER_H
#define REPORT_TOINSTALLREPORTER_H

#include "common/checked_pointer.h"
#include "report/Reporter.h"

#include <iosfwd>

class BuildManager;
class ComponentManager;

/// A plain-text summary of what a run was asked to do, for error reports:
/// the selected and the installed releases with their update mode, then
/// every component with its requested change and its installed and
/// available versions. A release or component that cannot be described is
/// shown with its error text instead; the summary goes on. Text only.
class ToInstallReporter : public Reporter {
public:
    /// Neither is owned; both must outlive the report.
    ToInstallReporter(BuildManager* catalog, const ComponentManager* components);
    ~ToInstallReporter() override;

    /// A null catalog or component manager raises the null-pointer internal error.
    std::ostream& put(std::ostream& os) const override;

private:
    checked_pointer<BuildManager> catalog;
    checked_pointer<const ComponentManager> components;
};

#endif
