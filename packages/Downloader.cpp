#include "packages/Downloader.h"

#include "common/Log.h"
#include "common/Termination.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "packages/CurlTransfers.h"
#include "packages/ProgressValueRender.h"
#include "packages/SourceUrl.h"
#include "packages/http_error.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace {

static_assert(CURL_ERROR_SIZE == sizeof(CurlDownloader::errorText), "libcurl's error buffer size");

std::string systemErrorText(int number)
{
    return std::system_category().message(number);
}

/// libcurl's process-wide set-up is not thread-safe; do it once, before the
/// first handle, whichever thread gets there first.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

unsigned long toCount(curl_off_t amount)
{
    return amount > 0 ? static_cast<unsigned long>(amount) : 0;
}

/// libcurl's progress function. Nothing may be thrown through libcurl: a
/// failure is kept and thrown by download() once the transfer has returned.
int transferProgress(void* data, curl_off_t expectedTotal, curl_off_t receivedNow, curl_off_t, curl_off_t)
{
    CurlDownloader* self = static_cast<CurlDownloader*>(data);
    try {
        return self->progressCallback(toCount(expectedTotal), toCount(receivedNow));
    } catch (...) {
        self->callbackError = std::current_exception();
        return 1;
    }
}

/// A size bound as the error shows it: in MiB when it is whole ones.
std::string sizeText(std::uint64_t bytes)
{
    const std::uint64_t mebibyte = 1024 * 1024;
    return bytes % mebibyte == 0 ? std::to_string(bytes / mebibyte) + " MiB" : std::to_string(bytes) + " bytes";
}

bool beginsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

Downloader::Proxy Downloader::proxy;
int Downloader::retryCount = 3;

void Downloader::setProxy(const std::string& host, int port)
{
    proxy.host = host;
    proxy.port = port;
}

void Downloader::setProxyCredentials(const std::string& user, const std::string& password)
{
    proxy.user = user;
    proxy.password = password;
    // apt is given the proxy with its password, percent-encoded, and may print it.
    rememberSecret(password);
    rememberSecret(percentEncode(password));
}

void Downloader::setRetryCount(int count)
{
    retryCount = count;
}

Downloader::Downloader(const std::string& target, const std::string& relative, bool createDirectory)
    : targetPath(target),
      relativePath(relative),
      attempts(std::make_shared<ProgressValue<unsigned long>>()),
      bytes(std::make_shared<ProgressValue<unsigned long>>())
{
    // A negative count widens to a maximum that is never reached: no limit either.
    attempts->total = static_cast<unsigned long>(retryCount);
    if (createDirectory) {
        createTargetDirectory();
    }
}

void Downloader::createTargetDirectory()
{
    const std::string::size_type slash = targetPath.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : targetPath.substr(0, slash);
    if (directory.empty()) {
        return;
    }
    try {
        fileops::create_directory(directory);
    } catch (error& e) {
        e.wrap(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_download_mkdir", {directory});
        throw;
    }
}

Downloader::~Downloader() = default;

void Downloader::addSource(const std::string& url)
{
    sources.push_back(url);
    appendIfMissing(sources.back(), '/');
}

void Downloader::setAuth(const std::string& serverUser, const std::string& serverPassword)
{
    user = serverUser;
    password = serverPassword;
}

StdioFile::~StdioFile()
{
    if (!stream) {
        return;
    }
    try {
        if (std::fclose(stream) != 0) {
            const int number = errno;
            Log::Line(Log::warning) << formatMessage(write ? "err_filewrite2" : "err_fileread2",
                                                     {path, systemErrorText(number)});
        }
    } catch (...) {
    }
    stream = nullptr;
}

void StdioFile::open(const std::string& filePath, const char* mode)
{
    path = filePath;
    write = std::string(mode).find('w') != std::string::npos;
    stream = std::fopen(path.c_str(), mode);
    if (!stream) {
        const int number = errno;
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage(write ? "err_filewrite1" : "err_fileread1", {path, systemErrorText(number)});
    }
}

void StdioFile::close()
{
    if (!stream) {
        return;
    }
    std::FILE* closing = stream;
    stream = nullptr;
    if (std::fclose(closing) != 0) {
        const int number = errno;
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage(write ? "err_filewrite2" : "err_fileread2", {path, systemErrorText(number)});
    }
}

void (*CurlDownloader::sleepFunction)(unsigned long seconds) = &sleepSec;
long CurlDownloader::stallSeconds = 60;

CurlDownloader::CurlDownloader(const std::string& target, const std::string& relative, bool createDirectory)
    : Downloader(target, relative, createDirectory)
{
    initCurlOnce();
    handle = curl_easy_init();
    if (!handle) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_curl_init");
    }
    state = stateReady;
}

CurlDownloader::~CurlDownloader()
{
    if (transfers != nullptr) {
        transfers->remove(*this);
    }
    if (handle) {
        curl_easy_cleanup(static_cast<CURL*>(handle));
    }
}

int CurlDownloader::setupCurl(std::FILE* stream, const std::string& url)
{
    CURL* curl = static_cast<CURL*>(handle);
    CURLcode result = CURLE_OK;
    auto failed = [&result](CURLcode code) {
        result = code;
        return code != CURLE_OK;
    };
    if (failed(curl_easy_setopt(curl, CURLOPT_URL, url.c_str())) ||
        failed(curl_easy_setopt(curl, CURLOPT_WRITEDATA, stream)) ||
        failed(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText)) ||
        failed(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L)) ||
        failed(curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this)) ||
        failed(curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &transferProgress)) ||
        failed(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L)) ||
        failed(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 1L)) ||
        // The installer fetches from web and FTP servers only: libcurl would
        // speak any scheme it knows (gopher, dict, file ...), and a redirect
        // may lead to another web or FTP server, never to a local file.
        failed(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps")) ||
        failed(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp,ftps")) ||
        failed(curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L)) ||
        failed(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 120L)) ||
        // A server that sends a byte now and then would otherwise hold the run for ever.
        failed(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, stallBytesPerSecond)) ||
        failed(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds)) ||
        // Packages run to hundreds of megabytes: read in the blocks the curl
        // tool uses rather than libcurl's 16 KiB, a sixth of the system calls.
        failed(curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 102400L))) {
        return result;
    }
    if (!user.empty()) {
        const std::string credentials = user + ":" + password;
        if (failed(curl_easy_setopt(curl, CURLOPT_USERPWD, credentials.c_str())) ||
            failed(curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY)))) {
            return result;
        }
    }
    if (!proxy.host.empty()) {
        if (failed(curl_easy_setopt(curl, CURLOPT_PROXY, proxy.host.c_str())) ||
            failed(curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(proxy.port)))) {
            return result;
        }
        if (!proxy.user.empty()) {
            // libcurl percent-decodes the proxy's user and password: encoded,
            // a "%", ":" or "@" of theirs reaches the proxy as it is.
            const std::string credentials = percentEncode(proxy.user) + ":" + percentEncode(proxy.password);
            if (failed(curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, credentials.c_str()))) {
                return result;
            }
        }
    }
    // libcurl refuses a file whose announced length is over the bound;
    // writeBody stops one that comes without a length.
    if (maxBytes != 0 &&
        failed(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes)))) {
        return result;
    }
    return 0;
}

std::string CurlDownloader::shownError() const
{
    // libcurl quotes the address that failed, which alone does not tell
    // that it is the proxy of the installer's settings; it leaves the text
    // empty for an address it refuses, where its own text of the result
    // stands in.
    std::string text = errorText[0] == '\0' && lastResult != CURLE_OK
                           ? std::string(curl_easy_strerror(static_cast<CURLcode>(lastResult)))
                           : redactUrlPassword(errorText);
    const bool proxyUnreachable = lastResult == CURLE_COULDNT_RESOLVE_PROXY || lastResult == CURLE_COULDNT_CONNECT ||
                                  lastResult == CURLE_PROXY;
    if (!proxy.host.empty() && proxyUnreachable) {
        text += " (through the proxy server " + redactUrlPassword(proxy.host) + ":" + std::to_string(proxy.port) +
                ")";
    }
    return text;
}

int CurlDownloader::progressCallback(unsigned long expectedTotal, unsigned long receivedNow)
{
    ProgressValue<unsigned long>::checkRange(0, receivedNow, expectedTotal);
    if (progressHeld) {
        heldSeen = true;
        heldTotal = expectedTotal;
        heldReceived = receivedNow;
    } else {
        bytes->current = receivedNow;
        bytes->total = expectedTotal;
        bytes->notify();
    }
    bool stop = takeTerminationRequest();
    if (transfers != nullptr) {
        // One interrupt request stops every transfer running beside this one.
        transfers->interrupted = transfers->interrupted || stop;
        stop = transfers->interrupted;
    }
    return stop ? 1 : 0;
}

std::size_t CurlDownloader::writeBody(char* data, std::size_t size, std::size_t count, void* downloader)
{
    CurlDownloader* self = static_cast<CurlDownloader*>(downloader);
    if (self->maxBytes != 0 && size * count > self->maxBytes - self->bodyBytes) {
        self->tooLarge = true;
        return 0;
    }
    const std::size_t written = std::fwrite(data, 1, size * count, self->bodyStream);
    self->bodyBytes += written;
    try {
        if (self->digest) {
            self->digest->update(data, written);
        }
    } catch (...) {
        self->callbackError = std::current_exception();
        return 0;
    }
    return written;
}

void CurlDownloader::computeDigest(Digest::Kind kind)
{
    // Hashed on a thread of its own while the transfers go on.
    digest.reset(new BackgroundDigest(kind));
}

std::string CurlDownloader::digestHex()
{
    return digest ? digest->hex() : std::string();
}

void CurlDownloader::prepareTransfer(const std::string& url)
{
    output.reset(new StdioFile);
    output->open(targetPath, "wb");
    CURL* curl = static_cast<CURL*>(handle);
    if (setupCurl(output->stream, url) != 0 ||
        // Written through the digest, so that the file is checked as it arrives.
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlDownloader::writeBody) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this) != CURLE_OK) {
        output.reset();
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << Messages::getMessage("err_curl_setup");
    }
    bodyStream = output->stream;
}

void CurlDownloader::startIn(CurlTransfers& running)
{
    if (state != stateReady || sources.empty() || transfers != nullptr) {
        return;
    }
    prepareTransfer(sources.front() + relativePath);
    progressHeld = true;
    running.add(*this);
}

int CurlDownloader::finishStartedAttempt()
{
    if (heldSeen && !callbackError) {
        heldSeen = false;
        // What the transfer did before its turn is shown now, at once.
        try {
            progressCallback(heldTotal, heldReceived);
        } catch (...) {
            callbackError = std::current_exception();
        }
    }
    const int result = callbackError ? static_cast<int>(CURLE_ABORTED_BY_CALLBACK) : transfers->waitFor(*this);
    transfers->remove(*this);
    return result;
}

void CurlDownloader::download()
{
    if (state != stateReady) {
        return;
    }
    if (sources.empty()) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << Messages::getMessage("err_srcs_empty");
    }
    const std::string url = sources.front() + relativePath;
    Log::Line(Log::debug) << "CurlDownloader: save url '" << redactUrlPassword(url) << "' to file '" << targetPath
                          << "'";

    if (transfers == nullptr) {
        prepareTransfer(url);
    }
    // The target is closed as the download is left, whichever way.
    const std::unique_ptr<StdioFile> file(std::move(output));
    progressHeld = false;

    CURL* curl = static_cast<CURL*>(handle);
    long responseCode = 0;
    CURLcode codeQuery = CURLE_OK;
    for (;;) {
        progressCallback(0, 0);
        CURLcode result;
        if (transfers != nullptr) {
            result = static_cast<CURLcode>(finishStartedAttempt());
        } else {
            callbackError = nullptr;
            result = curl_easy_perform(curl);
        }
        lastResult = result;
        if (callbackError) {
            state = stateFailed;
            std::exception_ptr raised = callbackError;
            callbackError = nullptr;
            std::rethrow_exception(raised);
        }
        checkTermination();
        if (result == CURLE_OK) {
            state = stateDone;
            bodyStream = nullptr;
            file->close();
            return;
        }
        state = stateFailed;
        lastResult = result;
        if (tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
            // Asking again brings the same file; what came of it is of no
            // use. The target is closed as the download is left.
            bodyStream = nullptr;
            ::unlink(targetPath.c_str());
            const std::string reason =
                listedSize ? "the file is larger than the " + sizeText(maxBytes) + " listed for it"
                           : "the file is larger than " + sizeText(maxBytes) + ", more than its reader accepts";
            throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << formatMessage("err_pkg_dwnld", {redactUrlPassword(url), reason});
        }
        if (result == CURLE_WRITE_ERROR) {
            throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << Messages::getMessage("err_no_space2");
        }
        if (beginsWith(url, "http")) {
            codeQuery = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &responseCode);
            if ((responseCode >= 401 && responseCode <= 404) || responseCode == 418) {
                break;
            }
        }
        // A scheme refused, a redirect to a local file included, stays
        // refused however often it is asked for; so does an address that
        // libcurl cannot read (a password with a bare "/", "@" or blank).
        if (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_URL_MALFORMAT) {
            break;
        }
        if (attempts->total != 0 && attempts->current == attempts->total) {
            attempts->text = shownError();
            attempts->notify();
            break;
        }

        const unsigned long wait = attempts->current == 0 ? 3 : attempts->current == 1 ? 7 : 15;
        for (unsigned long left = wait; left >= 1; --left) {
            attempts->text = formatMessage("download_retry", {shownError(), std::to_string(left)});
            attempts->notify();
            sleepFunction(1);
        }

        // The next attempt transfers the whole file again. Truncate as well as
        // rewind: a shorter answer must not leave bytes of the longer one behind.
        std::fflush(file->stream);
        std::rewind(file->stream);
        if (::ftruncate(::fileno(file->stream), 0) != 0 && errno != EINVAL) {
            const int number = errno;
            throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << formatMessage("err_filewrite2", {targetPath, systemErrorText(number)});
        }
        if (digest) {
            digest->reset();
        }
        bodyBytes = 0;
        curl_easy_setopt(curl, CURLOPT_RESUME_FROM, 0L);
        bytes->current = 0;
        bytes->total = 0;
        bytes->notify();
        ProgressValue<unsigned long>::checkRange(0, attempts->current + 1, attempts->total);
        ++attempts->current;
        attempts->text = "";
        attempts->notify();
    }

    const std::string text = formatMessage("err_pkg_dwnld", {redactUrlPassword(url), shownError()});
    if (codeQuery != CURLE_OK) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe) << text;
    }
    http_error failure(error::classRepository, error::repeatLater, error::stateStable, error::supportMaybe, url,
                       responseCode);
    failure << text;
    throw failure;
}
