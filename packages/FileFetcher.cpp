#include "packages/FileFetcher.h"

#include "common/Digest.h"
#include "common/Log.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "common/tinybind.h"
#include "messages/MessageFormat.h"
#include "packages/CurlTransfers.h"
#include "packages/Downloader.h"
#include "packages/ProgressValueRender.h"
#include "packages/SourceUrl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

namespace {

/// The digest of the file in the kind the expected digest names: 64 digits
/// are a SHA-256 digest, anything else is taken as MD5. Empty when the file
/// cannot be read.
std::string digestOfFile(const std::string& path, const std::string& expected)
{
    return digestHexOfFile(path, Digest::kindOf(expected));
}

/// Hexadecimal digests are the same whatever the case of their letters.
bool sameDigest(const std::string& computed, const std::string& expected)
{
    if (computed.empty() || computed.size() != expected.size()) {
        return false;
    }
    for (std::string::size_type i = 0; i < computed.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(computed[i])) !=
            std::tolower(static_cast<unsigned char>(expected[i]))) {
            return false;
        }
    }
    return true;
}

/// Remote names come from catalogs and headers files, which a tampered
/// server controls: the local copy must stay inside the target directory.
/// The name is judged by its lexically normalised form, so "a/../b" is fine
/// and "a/../../b" is not.
void checkInsideTarget(const std::string& localName)
{
    bool inside = localName.empty() || localName[0] != '/';
    long depth = 0;
    std::string::size_type start = 0;
    while (inside && start <= localName.size()) {
        std::string::size_type end = localName.find('/', start);
        if (end == std::string::npos) {
            end = localName.size();
        }
        const std::string component = localName.substr(start, end - start);
        if (component == "..") {
            inside = --depth >= 0;
        } else if (!component.empty() && component != ".") {
            ++depth;
        }
        start = end + 1;
    }
    if (!inside) {
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "Refusing to store a downloaded file outside the target directory: " << localName;
    }
}

}  // namespace

FileFetcher::FileFetcher(const std::string& mainSource, const std::string& target)
    : sourceUrls(1, dirNameOf(mainSource)),
      mainSourceUrl(mainSource),
      targetDir(target),
      renderer(makeDownloadProgressRenderer())
{
    appendIfMissing(targetDir, '/');
    Log::Line(Log::info) << "FileFetcher new object: "
                         << "target_dir=" << targetDir << ", "
                         << "main_source_url=" << redactUrlPassword(sourceUrls.front());
}

FileFetcher::FileFetcher(const FileFetcher& other)
    : sourceUrls(other.sourceUrls),
      mainSourceUrl(other.mainSourceUrl),
      targetDir(other.targetDir),
      subdirsOffset(other.subdirsOffset),
      serverUser(other.serverUser),
      serverPassword(other.serverPassword),
      renderer(makeDownloadProgressRenderer())
{
}

FileFetcher& FileFetcher::operator=(const FileFetcher& other)
{
    // The renderer stays: it draws for this object.
    sourceUrls = other.sourceUrls;
    mainSourceUrl = other.mainSourceUrl;
    targetDir = other.targetDir;
    subdirsOffset = other.subdirsOffset;
    serverUser = other.serverUser;
    serverPassword = other.serverPassword;
    return *this;
}

FileFetcher::~FileFetcher() = default;

void FileFetcher::setSubdirsOffset(const std::string& path)
{
    if (path.empty()) {
        return;
    }
    subdirsOffset += path;
    appendIfMissing(subdirsOffset, '/');
    Log::Line(Log::debug) << "FileFetcher: current subdirs offset is " << subdirsOffset;
}

void FileFetcher::attachProgress(const std::shared_ptr<ProgressValue<unsigned long>>& total)
{
    renderer->attachTotal(total);
}

int FileFetcher::maxTransfers = 4;

/// What was done for one file of fetchAll ahead of its turn.
struct FileFetcher::Lookahead {
    bool examined = false;
    /// A copy with the expected digest is in place: nothing to download.
    bool present = false;
    /// Its download, started in the transfers; null when none was started.
    std::unique_ptr<CurlDownloader> downloader;
};

std::string FileFetcher::addressOf(const std::string& remotePath) const
{
    return redactUrlPassword(sourceUrls.front() + subdirsOffset + remotePath);
}

std::string FileFetcher::fetch(const std::string& remotePath, const std::string& expectedDigest,
                               const std::string& givenLocalName)
{
    return fetchOne(Request{remotePath, expectedDigest, givenLocalName}, nullptr);
}

std::string FileFetcher::fetchDocument(const std::string& remotePath)
{
    return fetchOne(Request{remotePath, std::string(), std::string(), tinybind::maxDocumentBytes}, nullptr);
}

std::string FileFetcher::fetch(const Request& request)
{
    return fetchOne(request, nullptr);
}

std::uint64_t FileFetcher::maxUnlistedBytes = 512 * 1024 * 1024;

void FileFetcher::placeOf(const Request& request, std::string& relativePath, std::string& result) const
{
    relativePath = subdirsOffset + request.remotePath;
    std::string localName = request.localName.empty() ? relativePath : request.localName;
    for (char& c : localName) {
        if (c != '\0' && std::strchr(":*?<>|", c)) {
            c = '_';
        }
    }
    checkInsideTarget(localName);
    result = targetDir + localName;
}

std::unique_ptr<CurlDownloader> FileFetcher::newDownloader(const std::string& checkedPath,
                                                           const std::string& relativePath, const Request& request,
                                                           bool createDirectory) const
{
    std::unique_ptr<CurlDownloader> downloader(new CurlDownloader(checkedPath, relativePath, createDirectory));
    if (!request.expectedDigest.empty()) {
        downloader->computeDigest(Digest::kindOf(request.expectedDigest));
    }
    downloader->maxBytes = request.maxBytes != 0 ? request.maxBytes : maxUnlistedBytes;
    downloader->listedSize = request.maxBytes != 0 && request.listedSize;
    return downloader;
}

std::string FileFetcher::fetchOne(const Request& request, Lookahead* ahead)
{
    Log::Line(Log::info) << "FileFetcher: get file (" << subdirsOffset << ")/" << request.remotePath;
    // The download of a network source; whatever fails after it began (the
    // transfer, its size, its digest) removes it: the next run downloads the
    // file afresh, and a refused copy would only fill the target directory.
    std::string partial;
    try {
        return fetchInto(request, ahead, partial);
    } catch (...) {
        if (!partial.empty() && ::unlink(partial.c_str()) != 0 && errno != ENOENT) {
            Log::Line(Log::warning) << "Warning: can't remove " << partial << ": " << std::strerror(errno);
        }
        throw;
    }
}

std::string FileFetcher::fetchInto(const Request& request, Lookahead* ahead, std::string& partial)
{
    const std::string& expectedDigest = request.expectedDigest;
    std::string relativePath;
    std::string result;
    std::string checkedPath;
    std::string digest;

    if (isAbsolutePath(mainSourceUrl)) {
        // A local source: the file is used where it lies.
        relativePath = subdirsOffset + request.remotePath;
        result = checkedPath = sourceUrls.front() + relativePath;
        if (!expectedDigest.empty()) {
            digest = digestOfFile(checkedPath, expectedDigest);
        }
    } else {
        placeOf(request, relativePath, result);
        DownloadProgressRenderer::FileScope scope(renderer, relativePath);
        if (!expectedDigest.empty()) {
            Log::Line(Log::debug) << "FileFetcher: calculate md5sum of " << result;
            const bool present = ahead != nullptr && ahead->examined
                                     ? ahead->present
                                     : sameDigest(digestOfFile(result, expectedDigest), expectedDigest);
            if (present) {
                scope.completed = true;
                return result;
            }
        }
        checkedPath = result + ".tmp";
        partial = checkedPath;
        const bool started = ahead != nullptr && ahead->downloader;
        std::unique_ptr<CurlDownloader> downloader =
            started ? std::move(ahead->downloader) : newDownloader(checkedPath, relativePath, request, true);
        if (started) {
            // Said now, in its place among the file's lines.
            downloader->createTargetDirectory();
        }
        renderer->attach(downloader->bytes, downloader->attempts);
        if (!started) {
            for (const std::string& url : sourceUrls) {
                downloader->addSource(url);
            }
        }
        if (!serverUser.empty()) {
            Log::Line(Log::debug) << "FileFetcher: set auth for downloader: user=" << serverUser;
            downloader->setAuth(serverUser, serverPassword);
        }
        downloader->download();
        // Computed as the file was written: it need not be read again.
        digest = downloader->digestHex();
    }

    if (!fileops::is_file(checkedPath)) {
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportNone)
            << formatMessage("err_misfile", {checkedPath});
    }
    if (!expectedDigest.empty() && !sameDigest(digest, expectedDigest)) {
        Log::Line(Log::info) << ("MD5 mismatch: " + digest + " of " + checkedPath);
        // The address says where the wrong content came from; the local
        // copy is only the installer's own download.
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_mk5check", {addressOf(request.remotePath)});
    }
    if (result == checkedPath) {
        return result;
    }
    if (fileops::exists(result)) {
        fileops::remove(result);
    }
    fileops::rename(checkedPath, result);
    partial.clear();
    return result;
}

void FileFetcher::lookAhead(const Request& request, Lookahead& ahead, CurlTransfers& transfers)
{
    ahead.examined = true;
    try {
        std::string relativePath;
        std::string result;
        placeOf(request, relativePath, result);
        if (!request.expectedDigest.empty() &&
            sameDigest(digestOfFile(result, request.expectedDigest), request.expectedDigest)) {
            ahead.present = true;
            return;
        }
        // Its directory is made, and said to be made, at the file's turn: a
        // file whose directory is not there yet is not started ahead.
        struct stat directory;
        const std::string::size_type slash = result.rfind('/');
        if (slash != std::string::npos &&
            (::stat(result.substr(0, slash).c_str(), &directory) != 0 || !S_ISDIR(directory.st_mode))) {
            return;
        }
        std::unique_ptr<CurlDownloader> downloader =
            newDownloader(result + ".tmp", relativePath, request, false);
        for (const std::string& url : sourceUrls) {
            downloader->addSource(url);
        }
        if (!serverUser.empty()) {
            downloader->setAuth(serverUser, serverPassword);
        }
        downloader->startIn(transfers);
        if (downloader->transfers != nullptr) {
            ahead.downloader = std::move(downloader);
        }
    } catch (const error&) {
        // Whatever fails here fails again at the file's turn, where it is
        // reported in order.
    }
}

std::vector<std::string> FileFetcher::fetchAll(const std::vector<Request>& requests)
{
    std::vector<std::string> results;
    if (isAbsolutePath(mainSourceUrl) || maxTransfers <= 1 || requests.size() < 2) {
        for (const Request& request : requests) {
            results.push_back(fetchOne(request, nullptr));
        }
        return results;
    }

    // Declared first, so that it outlives the downloaders started in it.
    CurlTransfers transfers;
    std::vector<Lookahead> ahead(requests.size());
    // A file named twice (in whatever spelling) is fetched at its second
    // turn as fetch() would, after the first is in place: never two
    // downloads into one file.
    std::vector<bool> repeated(requests.size(), false);
    {
        std::set<std::string> seen;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            std::string relativePath;
            std::string result;
            try {
                placeOf(requests[i], relativePath, result);
            } catch (const error&) {
                continue;
            }
            repeated[i] = !seen.insert(std::filesystem::path(result).lexically_normal().string()).second;
        }
    }
    try {
        const std::size_t window = static_cast<std::size_t>(maxTransfers);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            // The file whose turn it is and the next ones, at most the window.
            for (std::size_t j = i; j < requests.size() && j < i + window; ++j) {
                if (!ahead[j].examined && !repeated[j]) {
                    lookAhead(requests[j], ahead[j], transfers);
                }
            }
            results.push_back(fetchOne(requests[i], repeated[i] ? nullptr : &ahead[i]));
        }
    } catch (...) {
        // Downloads begun ahead of a failure leave nothing behind.
        for (Lookahead& dropped : ahead) {
            if (dropped.downloader) {
                const std::string path = dropped.downloader->targetPath;
                dropped.downloader.reset();
                ::unlink(path.c_str());
            }
        }
        throw;
    }
    return results;
}
