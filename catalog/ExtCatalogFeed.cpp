/*
 * Turns the feed's JSON text into a map of extensions keyed by code. A load gets the text from the
 * downloader, checks its nesting depth, parses it into a property tree and then reads the items
 * one by one. Failures up to and including the parse end the load with an error, while a faulty
 * item costs only itself. The downloader is shared and set at construction, so a load can rely on
 * having one.
 */
#include "catalog/ExtCatalogFeed.h"

#include "catalog/ExtCatalogCurlFeedDownloader.h"
#include "common/Log.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>

namespace pt = boost::property_tree;

namespace {

/// The JSON parser descends once per array or object; a feed nests three
/// levels, so anything near this is no feed.
const int maxJsonDepth = 256;

/// True when arrays and objects (outside strings) nest deeper than limit.
bool nestsDeeperThan(const std::string& text, int limit)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash hides the character after it, so an escaped quote does not end the
            // string.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With limit 2, the text "[[[" returns true at its third bracket.
            if (++depth > limit) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

ExtCatalog::Feed::Feed(const std::string& url) : downloader(std::make_shared<CurlFeedDownloader>(url)) {}

ExtCatalog::Feed::Feed(std::shared_ptr<IFeedDownloader> downloader) : downloader(std::move(downloader))
{
    if (!this->downloader) {
        throw MORVANE_INTERNAL_ERROR();
    }
}

ExtCatalog::Feed::entries_t ExtCatalog::Feed::load(const std::string& platform, const std::string& version) const
{
    Log::Line(Log::notice) << Messages::getMessage("download_ext_catalog_feed");
    entries_t entries;
    const std::string text = downloader->download(platform, version);

    // This must come before read_json, whose recursion on deeply nested text could exhaust the
    // stack.
    if (nestsDeeperThan(text, maxJsonDepth)) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_ext_catalog_feed_parse",
                             {"arrays and objects nested deeper than " + std::to_string(maxJsonDepth) + " levels"});
    }
    pt::ptree tree;
    try {
        std::istringstream input(text);
        pt::read_json(input, tree);
    } catch (const pt::ptree_error& e) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_ext_catalog_feed_parse", {e.what()});
    }

    // Each direct child of the root is one item; under an object root the
    // item's own key carries no meaning.
    for (const auto& item : tree) {
        // The try block sits inside the loop so that one bad item does not discard the rest.
        try {
            Entry entry;
            entry.download_url = item.second.get<std::string>("download_url");
            entry.release = item.second.get<std::string>("release");
            entry.version = item.second.get<std::string>("version");
            entry.name = item.second.get<std::string>("name");
            // A missing "code" throws before the map is touched, so no partial entry is left
            // behind.
            entries[item.second.get<std::string>("code")] = entry;
        } catch (const pt::ptree_error& e) {
            Log::Line(Log::info) << formatMessage("err_ext_catalog_feed_parse_item", {e.what()});
        }
    }
    return entries;
}
