/*
 * Runs several libcurl transfers at once in one thread and lets a caller wait for a chosen one.
 * add() ties a downloader to its easy handle, waitFor() drives all the transfers, and
 * collectEnded() writes each finished result into the downloader it belongs to. A transfer that
 * ends while another is awaited therefore has its result ready when its own waitFor() comes.
 */
#include "packages/CurlTransfers.h"

#include "common/error.h"
#include "packages/Downloader.h"

#include <curl/curl.h>

#include <algorithm>

namespace {

/// How long a wait for the network lasts at most before the transfers are
/// looked at again; a signal cuts it short.
constexpr int pollMs = 100;

}  // namespace

CurlTransfers::CurlTransfers() : multi(curl_multi_init())
{
    if (multi == nullptr) {
        throw MORVANE_INTERNAL_ERROR() << ": no libcurl multi handle";
    }
}

CurlTransfers::~CurlTransfers()
{
    // remove() shortens added, which ends the loop; the easy handles must be detached before the
    // multi handle is cleaned up.
    while (!added.empty()) {
        remove(*added.back());
    }
    curl_multi_cleanup(static_cast<CURLM*>(multi));
}

void CurlTransfers::add(CurlDownloader& downloader)
{
    CURL* easy = static_cast<CURL*>(downloader.handle);
    if (curl_easy_setopt(easy, CURLOPT_PRIVATE, &downloader) != CURLE_OK ||
        curl_multi_add_handle(static_cast<CURLM*>(multi), easy) != CURLM_OK) {
        throw MORVANE_INTERNAL_ERROR() << ": transfer not added";
    }
    // Reached only when both libcurl calls succeeded, so a failed add() leaves the downloader
    // unlisted.
    downloader.transfers = this;
    downloader.attemptEnded = false;
    added.push_back(&downloader);
}

void CurlTransfers::remove(CurlDownloader& downloader)
{
    const auto found = std::find(added.begin(), added.end(), &downloader);
    if (found == added.end()) {
        return;
    }
    added.erase(found);
    curl_multi_remove_handle(static_cast<CURLM*>(multi), static_cast<CURL*>(downloader.handle));
    downloader.transfers = nullptr;
}

void CurlTransfers::collectEnded()
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(static_cast<CURLM*>(multi), &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        char* owner = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
        CurlDownloader* downloader = reinterpret_cast<CurlDownloader*>(owner);
        if (downloader != nullptr) {
            downloader->attemptEnded = true;
            downloader->attemptResult = static_cast<int>(message->data.result);
        }
    }
}

int CurlTransfers::waitFor(CurlDownloader& downloader)
{
    CURLM* handle = static_cast<CURLM*>(multi);
    // The downloader must have been added or have ended already, otherwise nothing sets
    // attemptEnded and the loop does not finish.
    while (!downloader.attemptEnded) {
        int running = 0;
        const CURLMcode performed = curl_multi_perform(handle, &running);
        if (performed != CURLM_OK) {
            throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << "libcurl: " << curl_multi_strerror(performed);
        }
        // Looked at before polling, so that a transfer that has just ended does not cost another
        // wait of up to pollMs.
        collectEnded();
        if (downloader.attemptEnded) {
            break;
        }
        const CURLMcode polled = curl_multi_poll(handle, nullptr, 0, pollMs, nullptr);
        if (polled != CURLM_OK) {
            throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << "libcurl: " << curl_multi_strerror(polled);
        }
    }
    return downloader.attemptResult;
}
