#ifndef REPORT_RELEASESREPORTER_H
#define REPORT_RELEASESREPORTER_H

#include "common/checked_pointer.h"
#include "report/Reporter.h"

class AvailablePatchesView;
class BuildManager;
class TiXmlElement;

/// The releases of the catalog with their state against the installed
/// system: a table for people, or a "releases" element in the status document
/// for programs that decide about updates. Releases of products that the
/// command line's release selectors do not name are left out.
///
/// The catalog must be classified (BuildManager::checkInstallation) and must
/// outlive the report, like the patch manager.
class ReleasesReporter : public Reporter {
public:
    enum { modeAll = 0, modeUpdates = 1 };

    /// patchManager may be null: the listing then shows no patches on offer.
    /// mode: modeAll, or modeUpdates (the XML form leaves out the releases
    /// that are up to date and tells minor from major updates).
    ReleasesReporter(const BuildManager* catalog, const AvailablePatchesView* patchManager, int mode);
    ~ReleasesReporter() override;

    /// Throws `error` for an upgrade command (after the table in text form,
    /// before anything in XML form) and lets the catalog's and the patch
    /// database's errors pass.
    std::ostream& put(std::ostream& os) const override;
    /// True for an empty release list, which put reports as a failure.
    bool reportsFailure() const override;

private:
    bool isListed(const std::string& productId) const;
    void putTable(std::ostream& os) const;
    TiXmlElement* makeXml() const;

    checked_pointer<const BuildManager> catalog;
    const AvailablePatchesView* patchManager;
    int mode;
};

#endif
