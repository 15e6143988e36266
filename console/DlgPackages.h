#ifndef CONSOLE_DLGPACKAGES_H
#define CONSOLE_DLGPACKAGES_H

#include "console/Dialog.h"

#include <vector>

class Package;
class Repository;

/// The package page's model: the installer's package plan counted into new
/// packages, updates and removals.
class DlgPackages : public Dialog {
public:
    /// Counts each package of the plan into at most one counter: a remover
    /// (dummy package) that obsoletes something is a removal; a package whose
    /// name is installed is an update; any other package but a dummy is new.
    DlgPackages(const std::vector<const Package*>& plan, Repository* repository);

    const std::vector<const Package*>* plan;
    Repository* repository;
    int newCount = 0;
    int updateCount = 0;
    int removeCount = 0;
};

#endif
