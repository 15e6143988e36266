#ifndef TESTS_REPORT_LISTINGFIXTURE_H
#define TESTS_REPORT_LISTINGFIXTURE_H

#include "catalog/BuildManager.h"
#include "catalog/Release.h"
#include "common/error.h"
#include "packages/FileFetcher.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "report/PatchViews.h"
#include "support/EnglishCatalog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace listingtest {

/// Everything a listing test changes in the process: the output mode, the
/// listings' settings and the catalog locale. Put back on destruction.
class ListingEnvironment {
public:
    ListingEnvironment();
    ~ListingEnvironment();
    ListingEnvironment(const ListingEnvironment&) = delete;
    ListingEnvironment& operator=(const ListingEnvironment&) = delete;

private:
    testsupport::EnglishCatalog english;
};

/// A catalog read from files written into a fresh directory, classified
/// against a repository holding the given installed packages, on a system
/// detected as Linux CentOS 7 x86_64.
class FixtureCatalog {
public:
    /// files: path below the source directory to content ("products.inf3" is the catalog file).
    /// installed: (package name, version) pairs. classify false leaves the
    /// releases unclassified.
    FixtureCatalog(const std::map<std::string, std::string>& files,
                   const std::vector<std::pair<std::string, std::string>>& installed, bool classify = true);
    ~FixtureCatalog();

    BuildManager& catalog() { return *manager; }
    /// The release with that id; fails the test when there is none.
    Release& release(const std::string& id);

private:
    testsupport::TempDir source;
    testsupport::TempDir target;
    std::vector<std::unique_ptr<Package>> packages;
    std::unique_ptr<Repository> repository;
    std::unique_ptr<FileFetcher> fetcher;
    std::unique_ptr<BuildManager> manager;
};

/// The sample catalog of the listing tests: product "quarn" (installed 17.0)
/// with the releases q16 (too old), q17 (installed), q18 (an update, with
/// tags), q18h (hidden from the command-line listing under a tier filter) and
/// q19 (no build for this system); then product "folimar" (not installed)
/// with one release and two builds.
std::map<std::string, std::string> sampleCatalogFiles();
std::vector<std::pair<std::string, std::string>> sampleInstalled();

/// Applied patches held in memory.
class MemoryAppliedPatches : public AppliedPatchesView {
public:
    struct Entry {
        std::string lastPatch;  ///< empty: no patch
        boost::posix_time::ptime patchTime;
        boost::posix_time::ptime installedAt;
    };
    std::map<std::pair<std::string, std::string>, Entry> entries;

    bool lastPatch(const std::string& productId, const std::string& version, std::string& patchVersion,
                   boost::posix_time::ptime& appliedAt) const override;
    boost::posix_time::ptime installedAt(const std::string& productId, const std::string& version) const override;
};

/// Patches on offer held in memory.
class MemoryAvailablePatches : public AvailablePatchesView {
public:
    std::map<std::pair<std::string, std::string>, std::vector<Patch>> offered;

    std::string latestPatchVersion(const std::string& productId, const std::string& version) const override;
    std::vector<Patch> offeredPatches(const std::string& productId, const std::string& version) const override;
};

/// What a reporter of type R made for object prints.
template <class R, class T>
std::string print(const T* object)
{
    std::ostringstream os;
    R(object).put(os);
    return os.str();
}

/// The error a reporter of type R made for object throws while printing, and
/// in printed what it printed before; fails the test when nothing is thrown.
template <class R, class T>
error failure(const T* object, std::string& printed)
{
    std::ostringstream os;
    try {
        R(object).put(os);
    } catch (const error& e) {
        printed = os.str();
        return e;
    }
    printed = os.str();
    ADD_FAILURE() << "no error";
    return error();
}

using testsupport::xmllintProblems;

/// "<?xml ... ?><morvane status=\"ok\">" + inner + "</morvane>\n"
std::string statusDocument(const std::string& inner, const std::string& status = "ok");

}  // namespace listingtest

#endif
