#include "messages/Messages.h"

#include "messages/MessagesRep.h"

#include <cstdlib>
#include <locale>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

using Fill = void (Messages::messages_rep::*)();

struct LocaleTable {
    const char* code;
    const char* label;
    Fill fills[3];
};

#define MORVANE_LOCALE_TABLE(code, label)                                                                            \
    {                                                                                                                \
        #code, label,                                                                                                \
        {                                                                                                            \
            &Messages::messages_rep::fill_##code##_1, &Messages::messages_rep::fill_##code##_2,                      \
                &Messages::messages_rep::fill_##code##_3                                                             \
        }                                                                                                            \
    }

// The language menu's order and labels; the labels are fixed names, not catalog texts.
const LocaleTable localeTables[] = {
    MORVANE_LOCALE_TABLE(en_US, "English"),
    MORVANE_LOCALE_TABLE(ar, "Arabic"),
    MORVANE_LOCALE_TABLE(ca_ES, "Catalan"),
    MORVANE_LOCALE_TABLE(cs_CZ, "Czech"),
    MORVANE_LOCALE_TABLE(da_DK, "Danish"),
    MORVANE_LOCALE_TABLE(de_DE, "German"),
    MORVANE_LOCALE_TABLE(el_GR, "Greek"),
    MORVANE_LOCALE_TABLE(es_ES, "Spanish"),
    MORVANE_LOCALE_TABLE(fi_FI, "Finnish"),
    MORVANE_LOCALE_TABLE(fr_FR, "French"),
    MORVANE_LOCALE_TABLE(he_IL, "Hebrew"),
    MORVANE_LOCALE_TABLE(hu_HU, "Hungarian"),
    MORVANE_LOCALE_TABLE(id_ID, "Indonesian"),
    MORVANE_LOCALE_TABLE(it_IT, "Italian"),
    MORVANE_LOCALE_TABLE(ja_JP, "Japanese"),
    MORVANE_LOCALE_TABLE(ko_KR, "Korean"),
    MORVANE_LOCALE_TABLE(ms_MY, "Malay"),
    MORVANE_LOCALE_TABLE(nb_NO, "Norweigian"),
    MORVANE_LOCALE_TABLE(nl_NL, "Dutch"),
    MORVANE_LOCALE_TABLE(pl_PL, "Polish"),
    MORVANE_LOCALE_TABLE(pt_BR, "Brazilian Portuguese"),
    MORVANE_LOCALE_TABLE(pt_PT, "Portuguese"),
    MORVANE_LOCALE_TABLE(ro_RO, "Romanian"),
    MORVANE_LOCALE_TABLE(ru_RU, "Russian"),
    MORVANE_LOCALE_TABLE(sv_SE, "Swedish"),
    MORVANE_LOCALE_TABLE(th_TH, "Thai"),
    MORVANE_LOCALE_TABLE(tl_PH, "Filipino"),
    MORVANE_LOCALE_TABLE(tr_TR, "Turkish"),
    MORVANE_LOCALE_TABLE(uk_UA, "Ukrainian"),
    MORVANE_LOCALE_TABLE(vi_VN, "Vietnamese"),
    MORVANE_LOCALE_TABLE(zh_CN, "Chinese (Simplified)"),
    MORVANE_LOCALE_TABLE(zh_TW, "Chinese (Traditional)"),
};

#undef MORVANE_LOCALE_TABLE

const char* const supportedLocalesLine =
    "Supported locales are: ar_*.UTF-8 ca_ES.UTF-8 cs_CZ.UTF-8 da_DK.UTF-8 de_DE.UTF-8 el_GR.UTF-8 en_US.UTF-8 "
    "es_ES.UTF-8 fi_FI.UTF-8 fr_FR.UTF-8 he_IL.UTF-8 hu_HU.UTF-8 id_ID.UTF-8 it_IT.UTF-8 ja_JP.UTF-8 ko_KR.UTF-8 "
    "ms_MY.UTF-8 nb_NO.UTF-8 nl_NL.UTF-8 pl_PL.UTF-8 pt_BR.UTF-8 pt_PT.UTF-8 ro_RO.UTF-8 ru_RU.UTF-8 sv_SE.UTF-8 "
    "th_TH.UTF-8 tl_PH.UTF-8 tr_TR.UTF-8 uk_UA.UTF-8 vi_VN.UTF-8 zh_CN.UTF-8 zh_TW.UTF-8 ";

const char* const missingKeySuffix = "_(non_localized)";

// Plain pointers, set before any lookup by the log's start-up and never
// destroyed, so they work during static initialisation and at exit.
Messages::logHook_t logHook = nullptr;
Messages::faultHook_t faultHook = nullptr;

void logLine(int level, const std::string& text)
{
    if (logHook) {
        logHook(level, text);
    }
}

[[noreturn]] void fault(int line)
{
    if (faultHook) {
        faultHook("Messages", line);
    }
    throw std::logic_error("message catalog: programming fault at line " + std::to_string(line));
}

// Guards the current-catalog pointer, the set of built catalogs and every map
// access after a catalog is published. Nothing is logged while it is held, so
// a log line that looks up a text or the locale cannot deadlock against it.
std::mutex& catalogMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

Messages::messages_rep* current = nullptr;

// Catalogs by resulting locale name. A replaced catalog is kept rather than
// freed: another thread may still hold one of its texts, and a later switch
// back to the same locale reuses it. At most one catalog per name exists.
std::map<std::string, Messages::messages_rep*>& builtCatalogs()
{
    static auto* built = new std::map<std::string, Messages::messages_rep*>;
    return *built;
}

struct Match {
    const LocaleTable* table;  // null: English only
    std::string catalogName;
    bool supported;
};

// "ar_", any two characters and ".UTF-8", as a whole.
bool isArabicName(const std::string& name)
{
    return name.size() == 11 && name.compare(0, 3, "ar_") == 0 && name.compare(5, 6, ".UTF-8") == 0;
}

Match matchLocale(const std::string& name, bool tablesAllowed)
{
    if (tablesAllowed) {
        if (name == "C" || name == "POSIX" || name == "en_US" || name == "en_US.UTF-8") {
            return Match{nullptr, name, true};
        }
        for (const LocaleTable& table : localeTables) {
            if (std::string(table.code) != "en_US" && name == std::string(table.code) + ".UTF-8") {
                return Match{&table, name, true};
            }
        }
        if (isArabicName(name)) {
            for (const LocaleTable& table : localeTables) {
                if (std::string(table.code) == "ar") {
                    return Match{&table, "ar", true};
                }
            }
        }
    }
    return Match{nullptr, "en_US", false};
}

void logUnsupported(const std::string& name)
{
    logLine(1, "Warning: Locale " + name + " is not supported, used en_US.");
    logLine(1, supportedLocalesLine);
}

// Names that may reach LC_ALL and LANG: glibc reads a name with a "/" as a
// path to load locale files from, and child programs inherit the variables.
bool exportableName(const std::string& name)
{
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                  c == '.' || c == '@';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The catalog for a locale name: an existing one with the same resulting name,
// or a new one. The lines about an unsupported name are logged either way.
Messages::messages_rep* obtainCatalog(const std::string& name, bool tablesAllowed)
{
    Match match = matchLocale(name, tablesAllowed);
    Messages::messages_rep* found = nullptr;
    {
        std::lock_guard<std::mutex> guard(catalogMutex());
        auto it = builtCatalogs().find(match.catalogName);
        if (it != builtCatalogs().end()) {
            found = it->second;
        }
    }
    if (!match.supported) {
        logUnsupported(name);
    }
    if (found) {
        return found;
    }
    // An unsupported name gets the English-only catalog, the same as "en_US".
    std::unique_ptr<Messages::messages_rep> rep(
        new Messages::messages_rep(match.supported ? name : std::string("en_US")));
    std::lock_guard<std::mutex> guard(catalogMutex());
    auto inserted = builtCatalogs().emplace(match.catalogName, rep.get());
    if (inserted.second) {
        rep.release();
    }
    return inserted.first->second;
}

}  // namespace

Messages::messages_rep::messages_rep(const std::string& localeName) : name(localeName)
{
    fill_en_US_1();
    fill_en_US_2();
    fill_en_US_3();
    Match match = matchLocale(localeName, true);
    if (match.table) {
        for (Fill fill : match.table->fills) {
            (this->*fill)();
        }
    }
    name = match.catalogName;
    if (!match.supported) {
        logUnsupported(localeName);
    }
}

void Messages::messages_rep::fillRows(const TextRow* rows, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        (*this)[rows[i].key].assign(rows[i].text, rows[i].length);
    }
}

std::vector<std::string> Messages::messages_rep::keys() const
{
    std::lock_guard<std::mutex> guard(catalogMutex());
    std::vector<std::string> result;
    for (const auto& entry : texts) {
        result.push_back(entry.first);
    }
    return result;
}

const std::string& Messages::messages_rep::getMessage(const char* key)
{
    if (key == nullptr) {
        fault(__LINE__);
    }
    const std::string* text;
    bool warn = false;
    {
        std::lock_guard<std::mutex> guard(catalogMutex());
        auto it = texts.find(key);
        if (it != texts.end()) {
            return it->second;
        }
        auto miss = missTexts.find(key);
        if (miss == missTexts.end()) {
            miss = missTexts.emplace(key, std::string(key) + missingKeySuffix).first;
        }
        text = &miss->second;
        warn = warned.insert(key).second;
    }
    if (warn) {
        logLine(1, "Warning: unlocalized key " + std::string(key));
    }
    return *text;
}

void Messages::messages_rep::forgetMisses()
{
    std::lock_guard<std::mutex> guard(catalogMutex());
    warned.clear();
}

Messages::messages_rep* Messages::instance()
{
    {
        std::lock_guard<std::mutex> guard(catalogMutex());
        if (current) {
            return current;
        }
    }
    std::string name;
    bool created = true;
    try {
        name = std::locale("").name();
    } catch (...) {
        created = false;
    }
    if (created) {
        logLine(2, "Environment locale name is '" + name + "'");
    } else {
        logLine(1, "Can't create locale object, check your locale settings.\nMorvane will use en_US locale.");
        ::setenv("LC_ALL", "C", 1);
        ::setenv("LANG", "C", 1);
    }
    messages_rep* rep = obtainCatalog(name, true);
    std::lock_guard<std::mutex> guard(catalogMutex());
    if (!current) {
        current = rep;
    }
    return current;
}

const std::string& Messages::getMessage(const char* key)
{
    return instance()->getMessage(key);
}

const std::string& Messages::getLocale()
{
    return instance()->localeName();
}

void Messages::setLocale(const std::string& locale)
{
    std::string name = locale;
    if (!name.empty() && name.find('.') == std::string::npos) {
        name += ".UTF-8";
    }
    logLine(2, "Messages::setLocale: try to create object for locale: " + name);
    if (name.size() > 3 && name[2] == '-') {
        name[2] = '_';
    }
    const bool exportable = exportableName(name);
    messages_rep* rep = obtainCatalog(name, exportable);
    // A catalog selected again is reused, but like a freshly built one it
    // warns about every key it lacks.
    rep->forgetMisses();
    {
        std::lock_guard<std::mutex> guard(catalogMutex());
        current = rep;
    }
    if (exportable) {
        ::setenv("LC_ALL", name.c_str(), 1);
        ::setenv("LANG", name.c_str(), 1);
        logLine(3, "DEBUG: Messages::setLocale: updated locale in environment to: " + name);
    } else {
        logLine(1, "Warning: Messages::setLocale: locale name not exported to the environment");
    }
}

void Messages::setHooks(logHook_t log, faultHook_t fault)
{
    logHook = log;
    faultHook = fault;
}

std::vector<std::pair<std::string, std::string>> Messages::supportedLocales()
{
    std::vector<std::pair<std::string, std::string>> result;
    for (const LocaleTable& table : localeTables) {
        result.emplace_back(table.code, table.label);
    }
    return result;
}
