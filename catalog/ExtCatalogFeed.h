#ifndef CATALOG_EXTCATALOGFEED_H
#define CATALOG_EXTCATALOGFEED_H

#include <map>
#include <memory>
#include <string>

/// The extension catalog feed: the JSON list of the extensions that can be
/// installed for a platform and a product version. Read by the build
/// description reader, whose "ext_catalog" section turns every entry into an
/// extension-catalog package.
namespace ExtCatalog {

/// A source of the feed text.
class IFeedDownloader {
public:
    virtual ~IFeedDownloader() = default;
    /// The feed for the platform and product version, as received. Failures are
    /// `error` objects.
    virtual std::string download(const std::string& platform, const std::string& version) = 0;
};

/// One feed, fetched and parsed on each load; nothing is cached between loads.
class Feed {
public:
    /// One extension of the feed.
    struct Entry {
        std::string name;  ///< display name
        std::string version;
        std::string release;
        std::string download_url;
    };
    /// Entries by extension code, in byte-wise order of the codes.
    using entries_t = std::map<std::string, Entry>;

    /// A feed fetched with libcurl from url (not empty: an internal error).
    explicit Feed(const std::string& url);
    /// A feed read through the given downloader (null: an internal error).
    explicit Feed(std::shared_ptr<IFeedDownloader> downloader);

    /// Downloads and parses the feed. The root of the document is an array or
    /// an object whose direct children are the items; an item lacking one of
    /// "code", "name", "version", "release" and "download_url" is logged and
    /// skipped, and of two items with one code the later wins. A download or
    /// JSON failure is thrown as `error` (class 4).
    entries_t load(const std::string& platform, const std::string& version) const;

private:
    std::shared_ptr<IFeedDownloader> downloader;
};

}  // namespace ExtCatalog

#endif
