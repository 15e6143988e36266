#ifndef MESSAGES_MESSAGES_H
#define MESSAGES_MESSAGES_H

#include <string>
#include <utility>
#include <vector>

/// The message catalog: every user-visible text by message key, in the
/// locale chosen from the environment or set explicitly.
class Messages {
public:
    /// The text of key in the current locale; a missing key gives the key
    /// followed by "_(non_localized)". The reference stays valid until the
    /// next setLocale.
    static const std::string& getMessage(const char* key);
    static const std::string& getMessage(const std::string& key) { return getMessage(key.c_str()); }
    static const std::string& getLocale();
    static void setLocale(const std::string& locale);
    /// (code, language name) of every supported locale, in menu order.
    static std::vector<std::pair<std::string, std::string>> supportedLocales();
};

#endif
