#include "packages/DownloadUrl.h"

#include "common/error.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "packages/SourceUrl.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

/// Past this size the resource is no icon: the transfer stops.
const std::size_t memoryCap = 1048576;

size_t appendToVector(char* data, size_t size, size_t count, void* userData)
{
    std::vector<unsigned char>* result = static_cast<std::vector<unsigned char>*>(userData);
    if (result->size() > memoryCap) {
        return 0;
    }
    const size_t length = size * count;
    try {
        result->insert(result->end(), data, data + length);
    } catch (...) {
        // Nothing may be thrown through libcurl; taking nothing ends the transfer.
        return 0;
    }
    return length;
}

}  // namespace

std::vector<unsigned char> downloadUrlToMemory(const std::string& url, long timeoutSeconds)
{
    if (url.empty()) {
        throw internalError("DownloadUrl", 15);
    }
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_curl_init");
    }
    std::vector<unsigned char> result;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &appendToVector);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &result);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorText);
    // The URL comes from the catalog: no local files, no other schemes than
    // the web and FTP ones. The web wizard answers one request at a time, so a
    // silent host must not hang it.
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, timeoutSeconds);

    const CURLcode code = curl_easy_perform(curl.get());
    curl.reset();
    if (code == CURLE_OK) {
        return result;
    }
    if (code == CURLE_WRITE_ERROR) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_no_space2");
    }
    throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
        << formatMessage("err_pkg_dwnld", {redactUrlPassword(url), redactUrlPassword(errorText)});
}
