// The installation source in every spelling: the input gives, one per line, a
// spelling of the scheme, a user, a password, a host and a path. However they
// are put together, no password may survive redactUrlPassword, neither in the
// text as given, nor after SourceUrl normalized it, nor in the command line as
// the log shows it.
#include "FuzzSupport.h"

#include "driver/ArgumentMask.h"
#include "packages/SourceUrl.h"

#include <cctype>
#include <cstdlib>

namespace {

/// text without the characters in banned.
std::string without(const std::string& text, const char* banned)
{
    std::string kept;
    for (char c : text) {
        if (std::char_traits<char>::find(banned, std::char_traits<char>::length(banned), c) == nullptr && c != '\0') {
            kept += c;
        }
    }
    return kept;
}

/// scheme is a spelling that marks an address: a scheme name followed by
/// "://", or "http", "https", "ftp" or "ftps" and ":", with any slashes.
bool marksAddress(const std::string& scheme)
{
    std::string::size_type colon = scheme.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(scheme[0]))) {
        return false;
    }
    for (std::string::size_type i = colon + 1; i < scheme.size(); ++i) {
        if (scheme[i] != '/' && scheme[i] != '\\') {
            return false;
        }
    }
    std::string name;
    for (std::string::size_type i = 0; i < colon; ++i) {
        const char c = scheme[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '.' && c != '-') {
            return false;
        }
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme.compare(colon, 3, "://") == 0 || name == "http" || name == "https" || name == "ftp" || name == "ftps";
}

/// The password shows when a character that stands nowhere else survives.
void mustHide(const std::string& shown, char mark)
{
    if (shown.find(mark) != std::string::npos) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::quiet();
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> fields;
        std::string text(reinterpret_cast<const char*>(data), size);
        std::string::size_type start = 0;
        while (fields.size() < 5) {
            const std::string::size_type end = text.find('\n', start);
            fields.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
        fields.resize(5);
        return fields;
    }();
    // The user name holds no separator; behind a scheme the password holds anything but a line's end, which ends
    // an address. Without one only the word tells where an address begins, so a blank cannot stand in it.
    const std::string scheme = without(lines[0], "@");
    const std::string user = without(lines[1], ":@/\\ \t\r\n\v\f");
    const std::string password =
        without(lines[2], marksAddress(scheme) ? "\r\n" : " \t\r\n\v\f");
    const std::string host = without(lines[3], "@/\\ \t\r\n\v\f");
    const std::string path = "/" + without(lines[4], "@");
    const std::string url = scheme + user + ":" + password + "@" + host + path;
    // The password is told by a character of it that stands nowhere else, not
    // even in what normalization adds ("http://") or in the mask.
    const std::string others = scheme + user + ":@" + host + path + "http://*";
    char mark = '\0';
    for (char c : password) {
        if (others.find(c) == std::string::npos) {
            mark = c;
            break;
        }
    }
    // Without a scheme (normalization takes "file://" away), "user://password@host" reads as an address of the
    // scheme "user", whose user part has no password.
    if (mark == '\0' || password.compare(0, 2, "//") == 0) {
        return 0;
    }
    mustHide(redactUrlPassword(url), mark);
    const SourceUrl normalized(url);
    // Normalization makes a local path of a "file:" address; a blank then ends the word again.
    const std::string shown = normalized.str();
    const bool blank = password.find_first_of(" \t\v\f") != std::string::npos;
    if (!blank || marksAddress(shown.substr(0, shown.find_first_not_of("/\\", shown.find(':') + 1)))) {
        mustHide(redactUrlPassword(shown), mark);
        mustHide(redactUrlPassword(dirNameOf(shown)), mark);
    }
    // A word that begins with "-" is read as an option of its own, not as the source.
    if (url[0] != '-') {
        const char* argv[] = {"morvane", "--source", url.c_str(), nullptr};
        mustHide(maskedArguments(3, argv).back(), mark);
    }
    return 0;
}
