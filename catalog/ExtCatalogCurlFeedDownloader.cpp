#include "catalog/ExtCatalogCurlFeedDownloader.h"

#include "common/Log.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "packages/SourceUrl.h"

#include <curl/curl.h>

#include <memory>

namespace {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

/// A feed lists a few hundred extensions; an answer past this size is no feed.
const std::size_t maxFeedBytes = 1048576;

struct FeedBody {
    std::string text;
    bool tooLarge = false;
};

extern "C" size_t appendToText(char* data, size_t size, size_t count, void* target)
{
    FeedBody& body = *static_cast<FeedBody*>(target);
    const size_t length = size * count;
    if (length > maxFeedBytes - body.text.size()) {
        body.tooLarge = true;
        return 0;  // ends the transfer
    }
    body.text.append(data, length);
    return length;
}

}  // namespace

ExtCatalog::CurlFeedDownloader::CurlFeedDownloader(const std::string& url) : url(url)
{
    if (url.empty()) {
        throw MORVANE_INTERNAL_ERROR();
    }
}

std::string ExtCatalog::CurlFeedDownloader::requestUrl(const std::string& platform, const std::string& version) const
{
    // The service expects the bare key "zu-compatible"; values are plain
    // tokens ("unix", a version), so they go in unescaped.
    return url + "?platform=" + platform + "&version=" + version + "&zu-compatible";
}

std::string ExtCatalog::CurlFeedDownloader::download(const std::string& platform, const std::string& version)
{
    if (platform.empty()) {
        throw MORVANE_INTERNAL_ERROR();
    }
    if (version.empty()) {
        throw MORVANE_INTERNAL_ERROR();
    }
    const std::string request = requestUrl(platform, version);
    // A feed address may carry credentials; they never reach the log.
    Log::Line(Log::debug) << "Debug: download extension catalog feed: " << redactUrlPassword(request);

    std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
    if (!curl) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_curl_init");
    }
    FeedBody body;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // TLS peer and host verification stay at libcurl's defaults (on): the
    // download URLs of the feed are installed as root. The address comes from
    // a build description: only the web schemes, also after a redirect, so no
    // local file or device is ever read as a feed.
    curl_easy_setopt(curl.get(), CURLOPT_URL, request.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 30L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 500L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendToText);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorBuffer);

    const CURLcode result = curl_easy_perform(curl.get());
    if (result == CURLE_OK) {
        return body.text;
    }
    if (body.tooLarge) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_ext_catalog_feed_dwnld",
                             {redactUrlPassword(request), "the answer is larger than 1 MiB"});
    }
    if (result == CURLE_WRITE_ERROR) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_no_space2");
    }
    // libcurl quotes the address, or the proxy, that failed.
    const std::string reason = redactUrlPassword(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result));
    throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
        << formatMessage("err_ext_catalog_feed_dwnld", {redactUrlPassword(request), reason});
}
