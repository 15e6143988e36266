#ifndef PACKAGES_FILEFETCHER_H
#define PACKAGES_FILEFETCHER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

template <class T>
class ProgressValue;
class CurlDownloader;
class CurlTransfers;
class DownloadProgressRenderer;

/// Obtains files from the installation source. A caller names a file by its
/// path below the source, optionally with its expected digest and a local
/// name, and receives the path of a local file with that content: a file of a
/// local source is used where it lies; a file of a network source is
/// downloaded into the target directory (or a matching copy there is used again).
class FileFetcher {
public:
    /// mainSourceUrl: the installation source (a local directory or a URL);
    /// files are fetched below its directory part.
    FileFetcher(const std::string& mainSourceUrl, const std::string& targetDir);
    /// Copies the settings; the copy draws its progress with a renderer of its own.
    FileFetcher(const FileFetcher& other);
    FileFetcher& operator=(const FileFetcher& other);
    ~FileFetcher();

    /// Appends a further directory level put before every requested path.
    void setSubdirsOffset(const std::string& path);
    /// The local path of the file at remotePath below the source. An empty
    /// expectedDigest means no check (32 hexadecimal digits: MD5, 64: SHA-256,
    /// either case); an empty localName means the relative path.
    std::string fetch(const std::string& remotePath, const std::string& expectedDigest = std::string(),
                      const std::string& localName = std::string());

    /// fetch() of a file its reader takes whole as an XML document (a
    /// catalog, a build or patch description): a download larger than that
    /// reader accepts fails, naming the address, and leaves nothing behind.
    std::string fetchDocument(const std::string& remotePath);

    /// The arguments of one fetch().
    struct Request {
        std::string remotePath;
        std::string expectedDigest;
        std::string localName;
        /// The largest download accepted: the file's size where its catalog
        /// lists one (listedSize), else its reader's bound; 0: maxUnlistedBytes.
        std::uint64_t maxBytes = 0;
        bool listedSize = false;
    };
    /// fetch() with a bound: a download past request.maxBytes stops there,
    /// fails naming the address and leaves nothing behind.
    std::string fetch(const Request& request);
    /// The bound of a download whose size nothing lists (a headers list, a
    /// patch file, the installer's own build): a server cannot fill the disk.
    static std::uint64_t maxUnlistedBytes;
    /// Fetches the files in order, as fetch() would one after another, with
    /// the same log lines, progress and errors, while the downloads of a
    /// network source run ahead of their turn, up to maxTransfers at once;
    /// answers the local paths. A failure ends the list at its file: what was
    /// downloaded ahead of it is dropped, and no later file is stored.
    std::vector<std::string> fetchAll(const std::vector<Request>& requests);
    /// The most downloads fetchAll runs at once; 1 or less: one after another.
    static int maxTransfers;
    /// Counts the fetched files in the caller's counter instead of the renderer's own.
    void attachProgress(const std::shared_ptr<ProgressValue<unsigned long>>& total);

    const std::shared_ptr<DownloadProgressRenderer>& progressRenderer() const { return renderer; }
    const std::string& getTargetDir() const { return targetDir; }
    const std::string& getSubdirsOffset() const { return subdirsOffset; }
    const std::string& getMainSourceUrl() const { return mainSourceUrl; }
    /// The directory of the installation source, with its final "/".
    const std::string& getPrimarySource() const { return sourceUrls.front(); }
    /// Where fetch() takes the file at remotePath from, as it may be shown:
    /// the address below the source, its password masked.
    std::string addressOf(const std::string& remotePath) const;

private:
    struct Lookahead;
    /// fetch(), with what was done for the file ahead of its turn (null: nothing).
    std::string fetchOne(const Request& request, Lookahead* ahead);
    /// fetchOne() but for the removal of a failed download, which it names
    /// in partial while there is one.
    std::string fetchInto(const Request& request, Lookahead* ahead, std::string& partial);
    /// Looks at a file ahead of its turn: whether a matching copy is in
    /// place, or else starts its download in transfers.
    void lookAhead(const Request& request, Lookahead& ahead, CurlTransfers& transfers);
    /// The relative path, local name and result path of a request; raises
    /// when the local name would leave the target directory.
    void placeOf(const Request& request, std::string& relativePath, std::string& result) const;
    std::unique_ptr<CurlDownloader> newDownloader(const std::string& checkedPath, const std::string& relativePath,
                                                  const Request& request, bool createDirectory) const;

    std::vector<std::string> sourceUrls;
    std::string mainSourceUrl;
    std::string targetDir;
    std::string subdirsOffset;
    std::string serverUser;
    std::string serverPassword;
    std::shared_ptr<DownloadProgressRenderer> renderer;
};

#endif
