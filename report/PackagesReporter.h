#ifndef REPORT_PACKAGESREPORTER_H
#define REPORT_PACKAGESREPORTER_H

#include "common/checked_pointer.h"
#include "report/Reporter.h"

#include <iosfwd>
#include <vector>

class Package;
class Repository;

/// What an installation would do to the packages of the system: a numbered
/// list of the packages it installs ("[I]"), upgrades ("[U]") and removes
/// ("[R]"), or a "packages" element with counts and bytes per kind inside the
/// status document. The plan is an installer's resolved package list; each
/// installed package is removed at most once, so it is listed and counted once.
class PackagesReporter : public Reporter {
public:
    /// Neither the plan nor the repository is owned; both must outlive the
    /// report. xml chooses the form, whatever the process-wide output mode.
    PackagesReporter(const std::vector<Package*>* plan, Repository* repository, bool xml);
    ~PackagesReporter() override;

    /// A null repository raises the null-pointer internal error.
    std::ostream& put(std::ostream& os) const override;

private:
    const std::vector<Package*>* plan;
    checked_pointer<Repository> repository;
    bool xml;
};

#endif
