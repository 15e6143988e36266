#ifndef MESSAGES_MESSAGES_H
#define MESSAGES_MESSAGES_H

#include <string>
#include <utility>
#include <vector>

/// The message catalog: every user-visible text by message key, in the
/// locale chosen from the environment or set explicitly. Every unit may use
/// its own object or the static functions; all act on one process-wide
/// catalog. Lookups and locale changes may come from any thread.
class Messages {
public:
    /// The catalog itself (internal; declared in messages/MessagesRep.h).
    class messages_rep;

    /// The text of key in the current locale. A missing key gives the key
    /// followed by "_(non_localized)" and one warning per catalog. The
    /// reference stays valid for the life of the process.
    static const std::string& getMessage(const char* key);
    static const std::string& getMessage(const std::string& key) { return getMessage(key.c_str()); }
    /// The locale name of the catalog: the name that selected its texts,
    /// "ar" after an Arabic pattern match, "en_US" after a fallback.
    static const std::string& getLocale();
    /// Switches the catalog to the given locale ("pt-BR" and "pt_BR" mean
    /// "pt_BR.UTF-8") and exports the name to LC_ALL and LANG.
    static void setLocale(const std::string& locale);
    /// (code, language name) of every supported locale, in menu order.
    static std::vector<std::pair<std::string, std::string>> supportedLocales();

    /// The catalog sits below the log and the error types, so it speaks
    /// through these two hooks, which the log installs when it starts. Until
    /// then its log lines are dropped and a fault throws std::logic_error.
    using logHook_t = void (*)(int level, const std::string& text);
    /// Raises the internal error of a programming fault at unit and line.
    using faultHook_t = void (*)(const char* unit, int line);
    static void setHooks(logHook_t log, faultHook_t fault);

private:
    /// The current catalog, created from the environment's locale on first use.
    static messages_rep* instance();
};

#endif
