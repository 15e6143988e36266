#ifndef PACKAGES_SOURCEQUARN_H
#define PACKAGES_SOURCEQUARN_H

#include "packages/FileFetcher.h"
#include "packages/Source.h"
#include "packages/SourceBuild.h"

#include <cstdint>
#include <memory>
#include <string>

/// One package directory of a product build on the update server or in a
/// local source: the build's own directory ('b'), or its updates ('u'),
/// thirdparty ('t') or extras ('x') directory, as its build description names
/// it. Its package list is the directory's headers file, a gzip-compressed
/// file in the package cache line format; its packages get the source's type
/// letter. It downloads the package files the installation needs, checked
/// against their digests, and carries the settings the system's repository
/// configuration is written with.
class SourceQuarn : public Source {
public:
    /// Registers with repository; copies fetcher and points the copy at the
    /// package directory. build must be loaded (have its build description);
    /// a type other than b, u, t, x or a record without a directory is an
    /// internal error.
    SourceQuarn(Repository& repository, const FileFetcher& fetcher, const std::shared_ptr<SourceBuild>& build,
                char type);
    ~SourceQuarn() override;

    /// Fetches the file of an RPM package whose size is not 0, checked
    /// against its digest, and records the local path as its file name;
    /// other packages are left alone. The fetcher's errors pass on.
    void downloadPackage(Package* package) override;
    bool isRemote() const override;
    /// "QuarnSource_<type>_<release id>".
    void printName(std::ostream& os) const override;

    void setGpgCheck(bool check, const std::string& publicKey);
    void setPersistentRepo(bool persistent) { persistentRepo = persistent; }
    void setYumRepoId(const std::string& id) { yumId = id; }
    void setYumRepoName(const std::string& name) { yumName = name; }

    bool isPersistentRepo() const { return persistentRepo; }
    const std::string& yumRepoId() const { return yumId; }
    const std::string& yumRepoName() const { return yumName; }
    char getType() const { return type; }
    /// The release id of the build description, the same for every source of one build.
    const std::string& getName() const { return name; }
    bool getGpgCheck() const { return gpgCheck; }
    const std::string& getGpgPublicKey() const { return gpgPublicKey; }
    const std::weak_ptr<SourceBuild>& getBuild() const { return build; }
    /// The headers file below the package directory; empty when the build names none.
    const std::string& getHeadersFile() const { return headersFile; }
    /// Where the packages lie: the installation source's directory and the
    /// package directory below it, a URL or a local path.
    std::string getLocation() const;
    /// The source's own fetcher, pointed at the package directory.
    const FileFetcher& getFetcher() const { return fetcher; }

    /// The most a headers list may expand to; a longer one fails, naming it.
    static std::uint64_t maxHeadersBytes;

protected:
    void doGetBrief() override;
    /// Reads the packages of the headers file into the repository. A broken
    /// file fails with err_prodpkg_read; a failed read leaves none of its
    /// packages in the repository.
    void doGetFull() override;

private:
    void readHeaders(std::FILE* file, const std::string& localPath);

    FileFetcher fetcher;
    std::weak_ptr<SourceBuild> build;
    std::string headersFile;
    char type;
    std::string name;
    bool gpgCheck = false;
    std::string gpgPublicKey;
    bool persistentRepo = false;
    std::string yumId;
    std::string yumName;
};

/// The build's own package directory (type 'b'); the repository
/// configurators and the source manager recognise it by this class.
class SourceDistQuarn : public SourceQuarn {
public:
    SourceDistQuarn(Repository& repository, const FileFetcher& fetcher, const std::shared_ptr<SourceBuild>& build);
};

/// The lower-case hexadecimal digit of 0 to 15; a larger number is an `error`
/// of class 3 (internal).
std::string htos(unsigned int number);

#endif
