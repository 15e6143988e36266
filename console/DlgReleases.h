#ifndef CONSOLE_DLGRELEASES_H
#define CONSOLE_DLGRELEASES_H

#include "console/Dialog.h"

class BuildManager;
class DlgAdvSettings;
class Repository;

/// The release page's model: the administrator chooses, per product, the
/// release to install or upgrade to, directly in the catalog's selection; the
/// model decides whether that choice may be accepted.
class DlgReleases : public Dialog {
public:
    DlgReleases(BuildManager* catalog, Repository* repository) : catalog(catalog), repository(repository) {}

    /// Whether the catalog's current selection may be accepted: something is
    /// selected, every upgrade is confirmed (in product-id order, stopping at
    /// the first refusal), and the chosen releases suit one another (errors
    /// shown and refused, warnings asked). Asks its questions through a page
    /// factory of its own. Catalog errors pass through; two selected releases
    /// of one product are an internal error.
    bool canContinue();

    BuildManager* catalog;
    Repository* repository;
    /// The settings page the S key opens; set by the driver, not owned.
    DlgAdvSettings* settingsPage = nullptr;
};

#endif
