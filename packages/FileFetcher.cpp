#include "packages/FileFetcher.h"

#include "common/Log.h"
#include "common/Md5.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "messages/MessageFormat.h"
#include "packages/Downloader.h"
#include "packages/ProgressValueRender.h"
#include "packages/SourceUrl.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

/// SHA-256 of the file as 64 lower-case hexadecimal digits; empty when the
/// file cannot be read.
std::string sha256HexOfFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    bool good = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    std::vector<unsigned char> block(1 << 17);
    while (good) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got == 0) {
            break;
        }
        if (got < 0) {
            good = errno == EINTR;
            continue;
        }
        good = EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!good || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return std::string();
    }
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0f];
    }
    return text;
}

/// The digest of the file in the kind the expected digest names: 64 digits
/// are a SHA-256 digest, anything else is taken as MD5. Empty when the file
/// cannot be read.
std::string digestOfFile(const std::string& path, const std::string& expected)
{
    return expected.size() == 64 ? sha256HexOfFile(path) : md5HexOfFile(path);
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
        throw error(1, 1, 1, 3) << "Refusing to store a downloaded file outside the target directory: " << localName;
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
    Log::Line(2) << "FileFetcher new object: " << "target_dir=" << targetDir << ", "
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
    Log::Line(3) << "FileFetcher: current subdirs offset is " << subdirsOffset;
}

void FileFetcher::attachProgress(const std::shared_ptr<ProgressValue<unsigned long>>& total)
{
    renderer->attachTotal(total);
}

std::string FileFetcher::fetch(const std::string& remotePath, const std::string& expectedDigest,
                               const std::string& givenLocalName)
{
    Log::Line(2) << "FileFetcher: get file (" << subdirsOffset << ")/" << remotePath;
    const std::string relativePath = subdirsOffset + remotePath;
    std::string localName = givenLocalName.empty() ? relativePath : givenLocalName;
    for (char& c : localName) {
        if (c != '\0' && std::strchr(":*?<>|", c)) {
            c = '_';
        }
    }
    std::string result = targetDir + localName;
    std::string checkedPath;

    if (isAbsolutePath(mainSourceUrl)) {
        // A local source: the file is used where it lies.
        result = checkedPath = sourceUrls.front() + relativePath;
    } else {
        checkInsideTarget(localName);
        DownloadProgressRenderer::FileScope scope(renderer, relativePath);
        if (!expectedDigest.empty()) {
            Log::Line(3) << "FileFetcher: calculate md5sum of " << result;
            if (sameDigest(digestOfFile(result, expectedDigest), expectedDigest)) {
                scope.completed = true;
                return result;
            }
        }
        checkedPath = result + ".tmp";
        std::unique_ptr<Downloader> downloader(createCurlDownloader(checkedPath, relativePath));
        renderer->attach(downloader->bytes, downloader->attempts);
        for (const std::string& url : sourceUrls) {
            downloader->addSource(url);
        }
        if (!serverUser.empty()) {
            Log::Line(3) << "FileFetcher: set auth for downloader: user=" << serverUser;
            downloader->setAuth(serverUser, serverPassword);
        }
        downloader->download();
    }

    if (!fileops::is_file(checkedPath)) {
        throw error(4, 2, 1, 1) << formatMessage("err_misfile", {checkedPath});
    }
    if (!expectedDigest.empty()) {
        const std::string digest = digestOfFile(checkedPath, expectedDigest);
        if (!sameDigest(digest, expectedDigest)) {
            Log::Line(2) << ("MD5 mismatch: " + digest);
            throw error(4, 1, 1, 2) << formatMessage("err_mk5check", {checkedPath});
        }
    }
    if (result == checkedPath) {
        return result;
    }
    if (fileops::exists(result)) {
        fileops::remove(result);
    }
    fileops::rename(checkedPath, result);
    return result;
}
