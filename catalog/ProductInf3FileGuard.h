#ifndef CATALOG_PRODUCTINF3FILEGUARD_H
#define CATALOG_PRODUCTINF3FILEGUARD_H

#include "packages/FileFetcher.h"

#include <string>

/// Set by a guard that found its build description changed on the server;
/// never reset. Read by the console wizard.
extern bool newBuildAvailable;

/// Fetches one build description and remembers its MD5; at the end of the run,
/// when the guard is destroyed, fetches the file again and warns when the
/// server now offers a different build. The build loader reads the build
/// description from the guard's local path and keeps the guard until the run
/// ends.
class ProductInf3FileGuard {
public:
    /// Fetches name through a copy of fetcher (with a progress renderer of its
    /// own). Fetch failures propagate; an MD5 that cannot be computed throws
    /// `error` (classSystem, repeatNoAdvice, stateStable, supportMaybe)
    /// err_md5_pre.
    ProductInf3FileGuard(const FileFetcher& fetcher, const std::string& name);
    ProductInf3FileGuard(const ProductInf3FileGuard&) = delete;
    ProductInf3FileGuard& operator=(const ProductInf3FileGuard&) = delete;
    /// The end-of-run check, quietly: skipped while an exception propagates
    /// and once an interrupt came, pending or raised; never throws.
    ~ProductInf3FileGuard();

    /// Where the fetched file lies.
    const std::string& getLocalPath() const { return localPath; }
    /// The name the file is fetched by.
    const std::string& getName() const { return name; }
    /// Lower-case hexadecimal MD5 of the file as first fetched.
    const std::string& getMd5() const { return md5; }

private:
    void checkForNewBuild();

    FileFetcher fetcher;
    std::string name;
    std::string localPath;
    std::string md5;
    int exceptionsAtConstruction;
};

#endif
