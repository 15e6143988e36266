#ifndef RESOLVER_PKGMANAGER_H
#define RESOLVER_PKGMANAGER_H

/// The package resolver. Until it lands, only its failure type exists, so
/// that the run's final handler can name it.
class PkgManager {
public:
    /// The resolver could not find a plan; its report went to the log.
    class unhappy {};
};

#endif
