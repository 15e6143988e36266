#ifndef CATALOG_RELEASESCOMPATIBILITYCHECKER_H
#define CATALOG_RELEASESCOMPATIBILITYCHECKER_H

#include "catalog/BuildManager.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

class Release;
class Repository;

/// Checks that the chosen releases of different products suit one another.
/// Walked over the catalog (BuildManager::accept) after the selection, it
/// compares every chosen release that is not the installed one with every
/// other chosen release of another product, and collects errors (a product
/// declares the other one incompatible) and warnings (the release names other
/// versions of the other product that it works best with). The callers turn
/// the findings into errors, warnings or questions.
class ReleasesCompatibilityChecker : public BuildManager::Visitor {
public:
    /// What one best-with warning names of the other product.
    struct best_item_t {
        std::string product_id;
        std::string product_name;
        /// The best version the release names for it (version part only).
        std::string best_version;
        /// The version of its chosen release (version part only).
        std::string selected_version;
    };

    /// The warnings of one product's chosen release.
    struct best_with_t {
        std::string product_id;
        std::string product_name;
        /// The version of the chosen release whose warning came first.
        std::string version;
        std::vector<best_item_t> items;
    };

    /// The repository is kept for the callers' sake; the check does not consult it.
    ReleasesCompatibilityChecker(BuildManager& catalog, Repository& repository);

    void visitRelease(std::shared_ptr<Release> release) override;
    void visitAddon(Addon& addon) override;
    void visitBuild(Build& build) override;

    bool isError() const { return !errors.str().empty(); }
    bool isWarning() const { return !warnings.str().empty(); }
    /// Each warning line preceded by "\n".
    std::string getWarnings() const { return warnings.str(); }
    /// Incompatibility messages separated by "\n".
    std::string getErrors() const { return errors.str(); }
    const std::vector<best_with_t>& getBestWith() const { return bestWith; }

    /// Whether any release of a's product names b's product among its
    /// best-with entries. An internal error for two releases of one product.
    bool isBestWith(const Release& a, const Release& b) const;
    /// Records a warning when a names versions of b's product to work best
    /// with and b's version is none of them.
    void reportBest(const Release& a, const Release& b);

private:
    std::ostringstream warnings;
    std::vector<best_with_t> bestWith;
    std::ostringstream errors;
    BuildManager& catalog;
    Repository& repository;
};

#endif
