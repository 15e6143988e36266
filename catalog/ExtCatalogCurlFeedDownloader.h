#ifndef CATALOG_EXTCATALOGCURLFEEDDOWNLOADER_H
#define CATALOG_EXTCATALOGCURLFEEDDOWNLOADER_H

#include "catalog/ExtCatalogFeed.h"

#include <string>

namespace ExtCatalog {

/// Fetches the feed with one libcurl transfer: the feed URL followed by
/// "?platform=<platform>&version=<version>&zu-compatible". Only http and https
/// are spoken, redirects (at most 30) are followed between them, TLS
/// certificates are verified, the connection must be made within 30 s, the
/// transfer is aborted when it stays below 500 bytes/s for 30 s and an answer
/// larger than 1 MiB is refused. An HTTP error status is not a failure: its
/// body is the result.
class CurlFeedDownloader : public IFeedDownloader {
public:
    /// An empty url is an internal error.
    explicit CurlFeedDownloader(const std::string& url);

    /// Empty platform or version: internal error. A failed transfer, another
    /// scheme or an answer over the size limit throws
    /// err_ext_catalog_feed_dwnld, a write failure err_no_space2 (both class 4).
    std::string download(const std::string& platform, const std::string& version) override;

    /// The URL a download for platform and version requests.
    std::string requestUrl(const std::string& platform, const std::string& version) const;

private:
    std::string url;
};

}  // namespace ExtCatalog

#endif
