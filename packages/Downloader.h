#ifndef PACKAGES_DOWNLOADER_H
#define PACKAGES_DOWNLOADER_H

#include "common/Digest.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

template <class T>
class ProgressValue;
class CurlTransfers;

/// Fetches one file from the first of its source base URLs into a local
/// target path, with retries, the process-wide proxy settings and two
/// observable counters (attempts and bytes) that a renderer can draw.
class Downloader {
public:
    /// Proxy settings of downloads: the options keep one record, all
    /// downloads share the process-wide one.
    struct Proxy {
        std::string host;
        int port = 3128;
        std::string user;
        std::string password;
    };

    /// The proxy of every download; an empty host means none.
    static Proxy proxy;
    /// How many times a failed transfer is tried again; 0 (or less) tries
    /// without end. The start-up copies the download retry option here.
    static int retryCount;

    /// Sets the host and port of the process-wide proxy; an empty host switches it off.
    static void setProxy(const std::string& host, int port);
    /// Sets the proxy credentials of every later download; empty texts clear them.
    static void setProxyCredentials(const std::string& user, const std::string& password);
    static void setRetryCount(int count);

    /// Creates the directory of the target path with its missing parents,
    /// unless createDirectory is false: then createTargetDirectory() does.
    Downloader(const std::string& targetPath, const std::string& relativePath, bool createDirectory = true);
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;
    virtual ~Downloader();

    /// Appends a source base URL, with "/" added at its end unless it has one.
    void addSource(const std::string& url);
    /// Authenticates against the server with user and password.
    void setAuth(const std::string& user, const std::string& password);
    /// Creates the directory of the target path with its missing parents;
    /// raises err_download_mkdir.
    void createTargetDirectory();
    /// Transfers the file; every failure is thrown.
    virtual void download() = 0;

    std::string targetPath;
    /// The largest file the reader of the download accepts; 0: no bound. A
    /// larger one fails at once, without a retry, and nothing of it stays.
    std::uint64_t maxBytes = 0;
    /// maxBytes is the size the catalog lists for the file, not a reader's bound.
    bool listedSize = false;
    std::string relativePath;
    std::vector<std::string> sources;
    std::string user;
    std::string password;
    /// Retries made so far; its total is the retry count, its text the retry message.
    std::shared_ptr<ProgressValue<unsigned long>> attempts;
    /// Bytes received in the current attempt of the expected total (0 while unknown).
    std::shared_ptr<ProgressValue<unsigned long>> bytes;
};

/// A stdio stream that is closed when the wrapper goes.
class StdioFile {
public:
    StdioFile() = default;
    StdioFile(const StdioFile&) = delete;
    StdioFile& operator=(const StdioFile&) = delete;
    /// Closes a stream that is still open; a failure is only logged.
    ~StdioFile();

    /// Opens path with the fopen mode; throws err_filewrite1 or err_fileread1.
    void open(const std::string& path, const char* mode);
    /// Closes the stream; throws err_filewrite2 or err_fileread2 when that fails.
    void close();

    std::string path;
    std::FILE* stream = nullptr;
    bool write = false;
};

/// Downloads over libcurl: HTTP, HTTPS and FTP.
class CurlDownloader : public Downloader {
public:
    enum { stateCreated = 0, stateReady = 1, stateDone = 2, stateFailed = 3 };

    CurlDownloader(const std::string& targetPath, const std::string& relativePath, bool createDirectory = true);
    /// Leaves the transfers it was started in.
    ~CurlDownloader() override;

    /// Transfers the file once; does nothing unless the downloader is ready.
    /// A first attempt started in transfers (startIn) is carried on from where it got.
    void download() override;
    /// Sets the options of one transfer into stream; answers libcurl's code of
    /// the first option that could not be set, 0 when all were set.
    int setupCurl(std::FILE* stream, const std::string& url);
    /// Takes libcurl's figures into the bytes counter; non-zero aborts the transfer.
    /// While the progress is held (a first attempt started ahead of its
    /// turn) the figures are only kept, for download() to show them.
    int progressCallback(unsigned long expectedTotal, unsigned long receivedNow);

    /// Computes the digest of the given kind of what each attempt writes,
    /// so that the file need not be read again to be checked.
    void computeDigest(Digest::Kind kind);
    /// The digest of what the last attempt wrote; empty without computeDigest.
    std::string digestHex();
    /// Starts the first attempt in transfers ahead of download(), which then
    /// carries it on: opens the target and sets the transfer up, with the
    /// progress held. Raises what download() would raise before its first
    /// attempt, and leaves the downloader ready then.
    void startIn(CurlTransfers& running);
    /// The transfer error text as it may be shown: without passwords, and
    /// naming the proxy when the proxy could not be reached.
    std::string shownError() const;

    /// Sleeps the given number of seconds between attempts; tests shorten it.
    static void (*sleepFunction)(unsigned long seconds);
    /// A transfer that moves fewer than stallBytesPerSecond for this many
    /// seconds fails its attempt (60; tests shorten it).
    static long stallSeconds;
    static constexpr long stallBytesPerSecond = 10;

    int state = stateCreated;
    /// The libcurl easy handle.
    void* handle = nullptr;
    /// The transfer error text of this downloader's transfers.
    char errorText[256] = {};
    /// libcurl's result of the last attempt; its own text stands in for an
    /// empty error text (libcurl leaves it empty for an address it refuses).
    int lastResult = 0;
    /// What the progress callback raised, to be thrown once libcurl returned.
    std::exception_ptr callbackError;

    /// The transfers the first attempt runs in, until it has ended there.
    CurlTransfers* transfers = nullptr;
    /// Set by the transfers when the first attempt ended there, with libcurl's result.
    bool attemptEnded = false;
    int attemptResult = 0;

private:
    /// Opens the target and sets the transfer of url up.
    void prepareTransfer(const std::string& url);
    /// Waits in the transfers for the first attempt started there; its result.
    int finishStartedAttempt();
    /// libcurl's write function: the body into the target, through the digest.
    static std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* downloader);

    /// The open target, from prepareTransfer until download() takes it over.
    std::unique_ptr<StdioFile> output;
    /// What the body is written to; set while a transfer may run.
    std::FILE* bodyStream = nullptr;
    std::unique_ptr<BackgroundDigest> digest;
    bool progressHeld = false;
    bool heldSeen = false;
    unsigned long heldTotal = 0;
    unsigned long heldReceived = 0;
    /// Bytes of the body the current attempt wrote, against maxBytes.
    std::uint64_t bodyBytes = 0;
    /// The current attempt went past maxBytes.
    bool tooLarge = false;
};

#endif
