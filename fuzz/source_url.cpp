// The installation source in every spelling: the input gives, one per line, a
// spelling of the scheme, a user, a password, a host and a path. However they
// are put together, no password may survive redactUrlPassword, neither in the
// text as given, nor after SourceUrl normalized it, nor in the command line as
// the log shows it.
#include "FuzzSupport.h"

#include "driver/ArgumentMask.h"
#include "packages/SourceUrl.h"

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

void mustHide(const std::string& shown, const std::string& password)
{
    if (shown.find(password) != std::string::npos) {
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
    // Separators of words and of the user part cannot stand inside it.
    const std::string scheme = without(lines[0], "@");
    const std::string user = without(lines[1], ":@/\\ \t\r\n\v\f");
    const std::string password = without(lines[2], "/\\ \t\r\n\v\f");
    const std::string host = without(lines[3], "@/\\ \t\r\n\v\f");
    const std::string path = "/" + without(lines[4], "@");
    if (password.size() < 3) {
        return 0;
    }
    const std::string url = scheme + user + ":" + password + "@" + host + path;
    // A password that also stands in the other parts cannot be told apart.
    if ((scheme + user + host + path).find(password) != std::string::npos ||
        password.find('@') != std::string::npos) {
        return 0;
    }
    mustHide(redactUrlPassword(url), password);
    const SourceUrl normalized(url);
    mustHide(redactUrlPassword(normalized.str()), password);
    mustHide(redactUrlPassword(dirNameOf(normalized.str())), password);
    const char* argv[] = {"morvane", "--source", url.c_str(), nullptr};
    for (const std::string& word : maskedArguments(3, argv)) {
        mustHide(word, password);
    }
    return 0;
}
