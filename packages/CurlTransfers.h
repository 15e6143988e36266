#ifndef PACKAGES_CURLTRANSFERS_H
#define PACKAGES_CURLTRANSFERS_H

#include <vector>

class CurlDownloader;

/// The first attempts of several curl downloads running at once over one
/// libcurl multi handle, which also keeps their connections for reuse. A
/// download started here (CurlDownloader::startIn) is carried on by its own
/// download(), which waits here for its transfer while the others go on
/// too. Used by one thread; must outlive the downloaders added to it, or see
/// them removed first.
class CurlTransfers {
public:
    CurlTransfers();
    CurlTransfers(const CurlTransfers&) = delete;
    CurlTransfers& operator=(const CurlTransfers&) = delete;
    /// Removes the transfers still added.
    ~CurlTransfers();

    /// Starts the downloader's transfer, set up already.
    void add(CurlDownloader& downloader);
    /// Ends the downloader's transfer where it is, if it is still here.
    void remove(CurlDownloader& downloader);
    /// Carries every transfer on until the downloader's one has ended;
    /// answers libcurl's result of it.
    int waitFor(CurlDownloader& downloader);

    /// Set once a transfer took an interrupt request: the others stop too.
    bool interrupted = false;

private:
    /// Marks the transfers that ended since the last look.
    void collectEnded();

    void* multi;
    std::vector<CurlDownloader*> added;
};

#endif
