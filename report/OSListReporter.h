#ifndef REPORT_OSLISTREPORTER_H
#define REPORT_OSLISTREPORTER_H

#include "common/checked_pointer.h"
#include "report/Reporter.h"

class BuildManager;

/// The operating systems for which the selected releases have builds, one
/// line per build with its description file name. Text only.
class OSListReporter : public Reporter {
public:
    /// The catalog is borrowed and must outlive the report.
    explicit OSListReporter(const BuildManager* catalog);
    ~OSListReporter() override;

    /// Throws `error` with XML output on, before printing anything.
    std::ostream& put(std::ostream& os) const override;

private:
    checked_pointer<const BuildManager> catalog;
};

#endif
