// Interim catalog with the few texts the start-up needs; replaced by the
// full catalog.
#include "messages/Messages.h"

#include <map>

namespace {
std::map<std::string, std::string>& table()
{
    static std::map<std::string, std::string> t = {
        {"Morvane", "Quarn Installer"},
        {"err_not_root", "Quarn Installer should be executed with root privileges."},
        {"error_sys_stable", "Not all packages were installed."},
        {"error_sys_unsure", "Warning! Not all packages were installed.\nPlease check if your system services are operable."},
        {"error_sys_broken", "Attention! Your software might be inoperable."},
        {"error_rep_again", "Please try to install packages again later."},
        {"error_supp_none", "Please resolve this issue and try to install the packages again."},
        {"error_supp_maybe", "Please resolve this issue and try to install the packages again.\nIf you cannot resolve the issue on your own, contact product technical support for assistance."},
        {"error_supp_need", "Please contact product technical support."},
    };
    return t;
}
std::string currentLocale = "en_US";
}  // namespace

const std::string& Messages::getMessage(const char* key)
{
    auto& t = table();
    auto it = t.find(key);
    if (it == t.end()) {
        it = t.emplace(key, std::string(key) + "_(non_localized)").first;
    }
    return it->second;
}

const std::string& Messages::getLocale()
{
    return currentLocale;
}

void Messages::setLocale(const std::string& locale)
{
    currentLocale = locale;
}

std::vector<std::pair<std::string, std::string>> Messages::supportedLocales()
{
    return {{"en_US", "English"}};
}
