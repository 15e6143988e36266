/*
 * Turns the text of an installation source into a normal form and stores it in `url`. Construction
 * and assignment both go through normalize, which looks at the prefix, then if need be at the file
 * system, and hands the text to localFix for a path or networkFix for a URL. The result can
 * therefore depend on what exists on disk and on the current directory at that moment. The free
 * functions at the end only cut text at its last slash.
 */
#include "packages/SourceUrl.h"

#include "common/Log.h"
#include "common/TextUtils.h"
#include "common/fileops.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A failed existence test counts as a path that does not exist.
bool pathExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string currentDirectory()
{
    // PATH_MAX is just the starting size: getcwd reports a longer directory with ERANGE and is
    // tried again with twice the room, while another error ends in an empty text.
    std::vector<char> buffer(PATH_MAX);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string localFix(std::string path)
{
    // A path that does not exist is passed back as it came, so a relative one stays relative.
    if (!pathExists(path)) {
        return path;
    }
    if (path.empty() || path[0] != '/') {
        std::string cwd = currentDirectory();
        if (!cwd.empty() && cwd.back() != '/') {
            cwd += "/";
        }
        path = cwd + path;
    }
    if (fileops::is_directory(path) && !endsWith(path, "/")) {
        path += "/";
    }
    return path;
}

std::string networkFix(std::string url)
{
    std::string::size_type scheme = url.find("://");
    if (scheme == std::string::npos) {
        url = "http://" + url;
        // Position of "://" in the text just prefixed, as "http" has four characters; rest then
        // becomes 7, where the host starts.
        scheme = 4;
    }
    const std::string::size_type rest = scheme + 3;
    if (rest == url.size()) {
        return std::string();
    }
    // The slash must come after the host: host/a.inf3 keeps its ending, while a bare host.inf3
    // counts as a server name and gets a slash.
    if (url.find('/', rest) != std::string::npos && endsWith(url, ".inf3")) {
        return url;
    }
    if (!endsWith(url, "/")) {
        url += "/";
    }
    return url;
}

bool beginsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

SourceUrl::SourceUrl(const std::string& text)
{
    normalize(text);
}

SourceUrl& SourceUrl::operator=(const std::string& text)
{
    normalize(text);
    return *this;
}

void SourceUrl::normalize(const std::string& text)
{
    Log::Line(Log::info) << "SourceUrl: original source url is " << redactUrlPassword(text);
    // Commands that are given the address may print its password in any spelling.
    rememberSecret(addressPassword(text));
    url = text;
    if (url.empty()) {
        return;
    }
    if (beginsWith(url, "file://")) {
        Log::Line(Log::debug) << "DEBUG: SourceUrl: process as local source, 'file://' proto specified.";
        url = localFix(url.substr(7));
    } else if (!beginsWith(url, "http://") && !beginsWith(url, "ftp://")) {
        // Other schemes, such as https, come this way too; unless a file has that name they reach
        // networkFix, which keeps the scheme it finds.
        if (url[0] == '/') {
            Log::Line(Log::debug) << "DEBUG: SourceUrl: process as local, '/' at begin is unix path.";
            url = localFix(url);
        } else if (url.size() >= 3 && url[1] == ':' && url[2] == '\\') {
            Log::Line(Log::debug)
                << "DEBUG: SourceUrl: process as local, <drive> letter and ':\\' at begin, seems windows path.";
            url = localFix(url);
        } else if (pathExists(url)) {
            Log::Line(Log::debug) << "DEBUG: SourceUrl: process as local because 'url' exist in filesystem.";
            url = localFix(url);
        } else {
            Log::Line(Log::debug) << "DEBUG: SourceUrl: process as network with hope on success.";
            url = networkFix(url);
        }
    } else {
        Log::Line(Log::debug) << "DEBUG: SourceUrl: process as network source, 'http://' or 'ftp://' proto specified.";
        url = networkFix(url);
    }
    Log::Line(Log::info) << "SourceUrl: fixed url is " << redactUrlPassword(url);
}

bool isAbsolutePath(const std::string& text)
{
    return !text.empty() && text[0] == '/';
}

std::string dirNameOf(const std::string& text)
{
    const std::string::size_type slash = text.rfind('/');
    if (slash == std::string::npos) {
        return "/";
    }
    return text.substr(0, slash + 1);
}

std::string baseNameOf(const std::string& text)
{
    const std::string::size_type slash = text.rfind('/');
    if (slash == std::string::npos) {
        return text;
    }
    return text.substr(slash + 1);
}
