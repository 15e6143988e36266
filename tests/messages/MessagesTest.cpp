/*
 * Checks the message catalog from single lookups up to the output of the whole program. The first
 * group selects a locale with Messages::setLocale, reads texts with getMessage and inspects the
 * log that CatalogTest redirects into a string. The chosen locale, the log settings and the
 * environment are shared by the whole process, so tests select their own locale and the fixture
 * restores the rest. A second group checks the catalog built from the environment in child
 * processes, and the last one runs the program under real locales.
 */
#include "messages/Messages.h"

#include "common/Log.h"
#include "common/error.h"
#include "common/SystemPaths.h"
#include "messages/MessagesRep.h"
#include "support/TestSupport.h"

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>

namespace {

// Keeps an unset variable apart from an empty one: only the unset one gives the fallback. The null
// test is required, since a std::string must not be built from a null pointer.
std::string envOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

int countOf(const std::string& text, const std::string& part)
{
    int n = 0;
    // The search goes on one character after the last match, so overlapping matches count: "aa" is
    // found twice in "aaa".
    for (std::string::size_type p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) {
        ++n;
    }
    return n;
}

/// Captures the log's console output and restores the log and the two
/// locale variables afterwards.
class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedConsole = Log::console;
        savedLevel = Log::consoleLevel;
        Log::console = &captured;
        // Several tests compare debug lines, which would not reach the captured stream at a lower
        // level.
        Log::consoleLevel = Log::debug;
        for (const char* name : {"LC_ALL", "LANG"}) {
            const char* value = std::getenv(name);
            // A null pointer records that the variable was unset, so that TearDown can remove it
            // again instead of leaving it set to an empty value.
            saved.emplace_back(name, value ? std::make_unique<std::string>(value) : nullptr);
        }
    }

    void TearDown() override
    {
        // The console pointer must leave the captured stream before the fixture is destroyed, or
        // later log output would go to a dead object.
        Log::console = savedConsole;
        Log::consoleLevel = savedLevel;
        for (auto& entry : saved) {
            if (entry.second) {
                ::setenv(entry.first, entry.second->c_str(), 1);
            } else {
                ::unsetenv(entry.first);
            }
        }
    }

    // Returns what was logged since the last call and empties the stream. Tests call it after
    // setLocale to drop the lines of the switch, so that the next check sees only the lines of the
    // lookups.
    std::string takeLog()
    {
        std::string text = captured.str();
        captured.str(std::string());
        return text;
    }

    std::ostringstream captured;
    std::ostream* savedConsole = nullptr;
    int savedLevel = 0;
    // The names point to string literals and need no owner; the values are copies, because setenv
    // may invalidate what getenv returned.
    std::vector<std::pair<const char*, std::unique_ptr<std::string>>> saved;
};

// The part of the warning that lists the 32 locales. The Arabic entry is a pattern, and a blank
// stands before the line feed, which the comparisons include.
const char* const supportedLine =
    "Supported locales are: ar_*.UTF-8 ca_ES.UTF-8 cs_CZ.UTF-8 da_DK.UTF-8 de_DE.UTF-8 el_GR.UTF-8 en_US.UTF-8 "
    "es_ES.UTF-8 fi_FI.UTF-8 fr_FR.UTF-8 he_IL.UTF-8 hu_HU.UTF-8 id_ID.UTF-8 it_IT.UTF-8 ja_JP.UTF-8 ko_KR.UTF-8 "
    "ms_MY.UTF-8 nb_NO.UTF-8 nl_NL.UTF-8 pl_PL.UTF-8 pt_BR.UTF-8 pt_PT.UTF-8 ro_RO.UTF-8 ru_RU.UTF-8 sv_SE.UTF-8 "
    "th_TH.UTF-8 tl_PH.UTF-8 tr_TR.UTF-8 uk_UA.UTF-8 vi_VN.UTF-8 zh_CN.UTF-8 zh_TW.UTF-8 \n";

}  // namespace

TEST_F(CatalogTest, EnglishTableHoldsEveryKeyWithItsReferenceTexts)
{
    Messages::messages_rep rep("C");
    // Adding or removing a key changes this number, so it has to be updated together with the
    // table.
    EXPECT_EQ(rep.size(), 776u);
    EXPECT_EQ(rep.localeName(), "C");
    // Building a table directly for "C" logs nothing, whereas Messages::setLocale("C") warns that
    // the locale is not supported.
    EXPECT_EQ(takeLog(), "");

    Messages::setLocale("en_US");
    takeLog();
    EXPECT_EQ(Messages::getLocale(), "en_US.UTF-8");
    EXPECT_EQ(Messages::getMessage("Morvane"), "Quarn Installer");
    // The key exists with an empty text, which differs from a missing key: that one would answer
    // its name with the marker.
    EXPECT_EQ(Messages::getMessage("error_rep_none"), "");
    EXPECT_EQ(Messages::getMessage("err_exec_cmd"), " Full command was: %s");
    EXPECT_EQ(Messages::getMessage("err_bad_semnum"),
              "An error occurred during attempt to lock a file. Error in Lock, line ..");
    EXPECT_NE(Messages::getMessage("err_bad_match_arg").find("(Regexp:match(), line 31)."), std::string::npos);
    // The entities are part of the stored text; the lookup does not decode them.
    EXPECT_EQ(Messages::getMessage("err_lock_get"), "Failed to lock the file &lt;file name&gt; due to system error.");
    EXPECT_EQ(Messages::getMessage("webinterface_exit_by_timeout").substr(0, 7), " Quarn ");
    EXPECT_EQ(Messages::getMessage("error_supp_contacts_phone"), "- Call \n    %s\n\n");
    EXPECT_EQ(Messages::getMessage("mu_executing"), "Executing     ");
    EXPECT_EQ(Messages::getMessage("usage_cmd_prefix"), "Usage: installer ");
    // The length in bytes stands in for the long text, so an edit of that text has to change the
    // number too.
    EXPECT_EQ(Messages::getMessage("usage_list").size(), 2293u);
    EXPECT_NE(Messages::getMessage("usage_download").find("C:\\NordavineInstaller\\nordavine\n"), std::string::npos);
    // The version is joined between two separate texts, not formatted into one, so their blanks
    // and punctuation at the joints matter.
    EXPECT_EQ(Messages::getMessage("releases_upgrade_request1") + "Quarn 12.5.30" +
                  Messages::getMessage("releases_upgrade_request2"),
              "You have the product version Quarn 12.5.30 installed.\nDo you want to upgrade it?");
    // The addresses in the texts are the deployment's constants.
    EXPECT_NE(Messages::getMessage("usage_download").find(paths::defaultUpdateServer), std::string::npos);
    EXPECT_NE(Messages::getMessage("usage_download").find(paths::windowsBuildsServer), std::string::npos);
    EXPECT_NE(Messages::getMessage("mirroring_mode_is_deprecated").find(paths::mirrorArticle), std::string::npos);
    EXPECT_NE(Messages::getMessage("usage_obsolete").find(paths::mirrorSetupToolArticle), std::string::npos);
    EXPECT_EQ(Messages::getMessage("web_copyright"), paths::copyrightLine);
    // The log has been empty since the switch to en_US, so each key above was found without a
    // warning.
    EXPECT_EQ(takeLog(), "");
}

TEST_F(CatalogTest, MissingKeyAnswersTheMarkerAndWarnsOncePerCatalog)
{
    Messages::setLocale("fi_FI");
    takeLog();
    EXPECT_EQ(Messages::getMessage("no_such_key_once"), "no_such_key_once_(non_localized)");
    // The same key as a std::string shares the warning already given for the C string.
    EXPECT_EQ(Messages::getMessage(std::string("no_such_key_once")), "no_such_key_once_(non_localized)");
    std::string log = takeLog();
    EXPECT_EQ(countOf(log, "Warning: unlocalized key no_such_key_once\n"), 1) << log;
    // A single line feed in the whole log shows that the lookups logged nothing besides that
    // warning.
    EXPECT_EQ(countOf(log, "\n"), 1) << log;

    // Keys are case-sensitive although the tables are filled in case-blind order.
    EXPECT_EQ(Messages::getMessage("morvane"), "morvane_(non_localized)");
    takeLog();

    // Another catalog has not warned about this key yet, so the warning comes once more.
    Messages::setLocale("es_ES");
    takeLog();
    EXPECT_EQ(Messages::getMessage("no_such_key_once"), "no_such_key_once_(non_localized)");
    EXPECT_EQ(countOf(takeLog(), "Warning: unlocalized key no_such_key_once"), 1);

    // A locale selected again starts afresh: it warns again, once.
    Messages::setLocale("fi_FI");
    takeLog();
    EXPECT_EQ(Messages::getMessage("no_such_key_once"), "no_such_key_once_(non_localized)");
    EXPECT_EQ(Messages::getMessage("no_such_key_once"), "no_such_key_once_(non_localized)");
    EXPECT_EQ(countOf(takeLog(), "Warning: unlocalized key no_such_key_once"), 1);
    // The cast makes the argument a null C string. Such a key is answered with an exception, not
    // with the marker.
    EXPECT_THROW(Messages::getMessage(static_cast<const char*>(nullptr)), error);
}

TEST_F(CatalogTest, SetLocaleMatchesNamesExportsThemAndFallsBackToEnglish)
{
    struct Case {
        const char* requested;
        const char* locale;     // getLocale afterwards
        const char* exported;   // LC_ALL and LANG afterwards; null: unchanged
        const char* warnedName; // the name of the unsupported-locale warning; null: none
        const char* name;       // the program's name in the chosen table
    };
    // A dash becomes an underscore and a name without a suffix gets ".UTF-8", so "pt-BR" is
    // exported as "pt_BR.UTF-8"; the empty name stays empty. "ar_EG" finds the general Arabic
    // table, hence the locale "ar", but is exported with its country. An unsupported name such as
    // "de" falls back to "en_US" and is exported all the same. That fallback has no suffix, while
    // a requested "en_US" answers "en_US.UTF-8", which tells the two apart.
    const Case cases[] = {
        {"en_US", "en_US.UTF-8", "en_US.UTF-8", nullptr, "Quarn Installer"},
        {"pt-BR", "pt_BR.UTF-8", "pt_BR.UTF-8", nullptr, "Instalador do Quarn"},
        {"zh-TW.UTF-8", "zh_TW.UTF-8", "zh_TW.UTF-8", nullptr, "Quarn 安裝程式"},
        {"de_DE", "de_DE.UTF-8", "de_DE.UTF-8", nullptr, "Quarn Installer"},
        {"it_IT", "it_IT.UTF-8", "it_IT.UTF-8", nullptr, "Quarn Installer"},
        {"ar", "ar.UTF-8", "ar.UTF-8", nullptr, "Quarn Installer"},
        {"ar_EG", "ar", "ar_EG.UTF-8", nullptr, "Quarn Installer"},
        {"ar_SA.UTF-8", "ar", "ar_SA.UTF-8", nullptr, "Quarn Installer"},
        {"ar_EG.utf8", "en_US", "ar_EG.utf8", "ar_EG.utf8", "Quarn Installer"},
        {"ar_EGY.UTF-8", "en_US", "ar_EGY.UTF-8", "ar_EGY.UTF-8", "Quarn Installer"},
        {"C", "en_US", "C.UTF-8", "C.UTF-8", "Quarn Installer"},
        {"de", "en_US", "de.UTF-8", "de.UTF-8", "Quarn Installer"},
        {"de_DE.utf8", "en_US", "de_DE.utf8", "de_DE.utf8", "Quarn Installer"},
        {"de_DE.ISO-8859-1", "en_US", "de_DE.ISO-8859-1", "de_DE.ISO-8859-1", "Quarn Installer"},
        {"", "en_US", "", "", "Quarn Installer"},
        // Names that must not reach the environment of child programs.
        {"/tmp/x", "en_US", nullptr, "/tmp/x.UTF-8", "Quarn Installer"},
        {"ar_/x.UTF-8", "en_US", nullptr, "ar_/x.UTF-8", "Quarn Installer"},
        {"de\nDE", "en_US", nullptr, "de\nDE.UTF-8", "Quarn Installer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("requested '") + c.requested + "'");
        ::setenv("LC_ALL", "before", 1);
        ::setenv("LANG", "before", 1);
        Messages::setLocale(c.requested);
        EXPECT_EQ(Messages::getLocale(), c.locale);
        // Both variables held "before" ahead of the switch, so finding that value again shows that
        // setLocale left them alone; "(unset)" would show that it had removed them.
        EXPECT_EQ(envOr("LC_ALL", "(unset)"), c.exported ? c.exported : "before");
        EXPECT_EQ(envOr("LANG", "(unset)"), c.exported ? c.exported : "before");
        std::string log = takeLog();
        if (c.warnedName) {
            // The list of supported locales must follow the warning directly, with no other line
            // between them.
            EXPECT_NE(log.find(std::string("Warning: Locale ") + c.warnedName + " is not supported, used en_US.\n" +
                               supportedLine),
                      std::string::npos)
                << log;
        } else {
            EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
        }
        // Compares two conditions: the log says "not exported" exactly when the row has a null
        // name. The empty name counts as exported, since its pointer is not null.
        EXPECT_EQ(log.find("not exported") != std::string::npos, c.exported == nullptr) << log;
        // The German and Italian tables hold the English wording for this key, so for those rows
        // it is the getLocale check that proves the selection.
        EXPECT_EQ(Messages::getMessage("Morvane"), c.name);
    }

    Messages::setLocale("pt-BR");
    std::string log = takeLog();
    // The first log line shows the name with its suffix but still with the dash; the underscore
    // appears only in the name that is exported.
    EXPECT_NE(log.find("Messages::setLocale: try to create object for locale: pt-BR.UTF-8\n"), std::string::npos);
    EXPECT_NE(log.find("DEBUG: Messages::setLocale: updated locale in environment to: pt_BR.UTF-8\n"),
              std::string::npos);
}

TEST_F(CatalogTest, SupportedLocalesFormTheLanguageMenu)
{
    auto locales = Messages::supportedLocales();
    // The positions are checked as well as the number. They fit the order of supportedLine with
    // English moved to the front, which puts nb_NO at 17 and tl_PH at 26.
    ASSERT_EQ(locales.size(), 32u);
    EXPECT_EQ(locales.front(), std::make_pair(std::string("en_US"), std::string("English")));
    EXPECT_EQ(locales[1], std::make_pair(std::string("ar"), std::string("Arabic")));
    EXPECT_EQ(locales[17], std::make_pair(std::string("nb_NO"), std::string("Norweigian")));
    EXPECT_EQ(locales[26], std::make_pair(std::string("tl_PH"), std::string("Filipino")));
    EXPECT_EQ(locales.back(), std::make_pair(std::string("zh_TW"), std::string("Chinese (Traditional)")));

    // Every code of the menu selects its own table: no warning, every key held.
    Messages::messages_rep english("en_US");
    for (const auto& locale : locales) {
        SCOPED_TRACE(locale.first);
        Messages::setLocale(locale.first);
        // The menu offers Arabic as plain "ar", which answers "ar.UTF-8"; only a name with a
        // country, such as "ar_EG", answers the bare "ar".
        EXPECT_EQ(Messages::getLocale(), locale.first + ".UTF-8");
        // The English table supplies the full set of keys. The check looks for the marker and does
        // not compare with the English text, because a translation may rightly be the same.
        for (const std::string& key : english.keys()) {
            EXPECT_EQ(Messages::getMessage(key).find("_(non_localized)"), std::string::npos) << key;
        }
        // These three texts are the same in each language: one is empty and two are a lone full
        // stop. An empty translation is therefore no sign of a missing one.
        EXPECT_EQ(Messages::getMessage("error_rep_none"), "");
        EXPECT_EQ(Messages::getMessage("web_selfupgrade_autorefresh3"), ".");
        EXPECT_EQ(Messages::getMessage("web_warn_server_end"), ".");
        // Reading the log also empties it, so a warning is reported under the locale that caused
        // it.
        EXPECT_EQ(takeLog().find("Warning"), std::string::npos);
    }
}

// A translation has to accept the same values as the English text. boost::format throws when a
// text cannot be parsed, when too many values are fed and when too few were fed by the time str()
// is called, so a lost or added place shows up as an exception.
TEST_F(CatalogTest, EveryTextFormatsWithTheValuesItsCallersFeed)
{
    Messages::messages_rep english("en_US");
    const auto keys = english.keys();
    for (const auto& locale : Messages::supportedLocales()) {
        Messages::setLocale(locale.first);
        for (const std::string& key : keys) {
            SCOPED_TRACE(locale.first + " " + key);
            const std::string& reference = english.getMessage(key.c_str());
            const std::string& text = Messages::getMessage(key);
            // The number of values comes from the English text and not from the translation, which
            // is the one under test.
            int values = countOf(reference, "%s");
            bool numbered = reference.find("%1%") != std::string::npos;
            // Texts without places are left out, so a lone percent sign in one of them is not
            // checked here.
            if (values == 0 && !numbered) {
                continue;
            }
            std::string result;
            ASSERT_NO_THROW({
                boost::format format(text);
                if (numbered) {
                    // The command help feeds all three and allows surplus values.
                    format.exceptions(boost::io::all_error_bits ^ boost::io::too_many_args_bit);
                    format % "quarn" % "12.5.30" % "QUARN_12_5_30";
                } else {
                    // Each value is different, so that the check after formatting can tell which
                    // one got lost.
                    for (int i = 0; i < values; ++i) {
                        format % ("<value" + std::to_string(i) + ">");
                    }
                }
                result = format.str();
            });
            // Formatting alone would not notice a translation that repeats one place and omits
            // another. For a text with only numbered places the count is 0 and nothing is checked
            // here.
            for (int i = 0; i < values; ++i) {
                EXPECT_NE(result.find("<value" + std::to_string(i) + ">"), std::string::npos);
            }
        }
        // Texts that callers join before formatting.
        EXPECT_NO_THROW((boost::format(Messages::getMessage("err_opt_selector_no_match") +
                                       Messages::getMessage("err_opt_selector_use_list")) %
                         "x")
                            .str());
        // The joined text takes two values, the pair above it one. Both pieces count as a single
        // format, so a place may stand in either piece but their sum is fixed.
        EXPECT_NO_THROW((boost::format(Messages::getMessage("err_comps_not_found_in_prod") +
                                       Messages::getMessage("err_comps_not_found_use_list")) %
                         "quarn" % "a, b")
                            .str());
    }
    takeLog();
}

// One row per translated locale: a text its own table holds. An empty or
// unwired table would answer the English text instead.
TEST_F(CatalogTest, TranslatedTablesAnswerTheirOwnTexts)
{
    struct Row {
        const char* code;
        const char* key;
        const char* text;
    };
    // There is one row for each supported locale except en_US. A new row needs a key whose
    // translation differs from the English text: German uses usage_cmd_prefix because its
    // "Morvane" text is the English one. In texts with byte escapes, a hex escape swallows each
    // hex digit after it, so the next character must not be one.
    const Row rows[] = {
        {"uk_UA", "usage_cmd_prefix", "Використання: installer "},
        {"vi_VN", "Morvane", "B\xe1\xbb\x99 c\xc3\xa0i Quarn"},
        {"el_GR", "question_continue", "Θέλετε να συνεχίσετε;"},
        {"es_ES", "usage_cmd_prefix", "Uso: installer "},
        {"fi_FI", "usage_cmd_prefix", "Käyttö: asennusohjelma "},
        {"fr_FR", "web_caption", "Programme d'installation de Quarn"},
        {"ar", "usage_cmd_version", "عرض معلومات نسخة مثبت Quarn"},
        {"zh_CN", "Morvane", "Quarn 安装程序"},
        {"zh_TW", "Morvane", "Quarn 安裝程式"},
        {"nl_NL", "wizard_legend_f_forward", "(F) Verder"},
        {"pl_PL", "wizard_legend_f_forward", "(F) Idź dalej"},
        {"pt_BR", "Morvane", "Instalador do Quarn"},
        {"pt_PT", "yesno_retry", "Introduza Y para sim ou N para não"},
        {"ro_RO", "wizard_legend_f_forward", "(F) Înainte"},
        {"ca_ES", "web_intro1", "Instal·lar i actualitzar Quarn amb"},
        {"cs_CZ", "wizard_legend_f_forward", "(F) Přejít vpřed"},
        {"da_DK", "usage_cmd_prefix", "Anvendelse: installer "},
        {"ru_RU", "Morvane", "Установщик Quarn"},
        {"sv_SE", "wizard_legend_f_forward", "(F) Gå framåt"},
        {"th_TH", "usage_cmd_prefix", "การใช้งาน: โปรแกรมติดตั้ง "},
        {"tl_PH", "wizard_legend_f_forward", "(F) Ituloy"},
        {"tr_TR", "Morvane", "Quarn Kurulumcusu"},
        {"de_DE", "usage_cmd_prefix", "Verwendung: installer "},
        {"hu_HU", "usage_cmd_prefix", "Használat: installer "},
        {"he_IL", "Morvane", "מתקין Quarn"},
        {"it_IT", "usage_cmd_prefix", "Utilizzo: installer "},
        {"id_ID", "usage_cmd_prefix", "Penggunaan: installer "},
        {"ja_JP", "usage_cmd_prefix", "使用法: installer "},
        {"nb_NO", "usage_cmd_prefix", "Bruk: installasjonsprogram "},
        {"ko_KR", "usage_cmd_prefix", "사용법: installer "},
        {"ms_MY", "Morvane", "Pemasang Quarn"},
    };
    Messages::messages_rep english("en_US");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.code) + " " + row.key);
        Messages::setLocale(row.code);
        EXPECT_EQ(Messages::getMessage(row.key), row.text);
        // The separate English table is unaffected by setLocale, so it can be compared with the
        // current locale's text. Equal texts would make the row unable to detect a fallback.
        EXPECT_NE(english.getMessage(row.key), row.text);
    }
    takeLog();
}

// The console asks whether to upgrade by joining the first piece, the product
// with its version, and the second piece; the Finnish verb stands in the
// first piece, so the second begins with the sentence's full stop.
TEST_F(CatalogTest, FinnishUpgradeQuestionClosesItsSentenceRightAfterTheVersion)
{
    Messages::setLocale("fi_FI");
    takeLog();
    // The text ends its sentence right after the version, so the joint must contain neither a
    // blank nor a further word.
    EXPECT_EQ(Messages::getMessage("releases_upgrade_request1") + "Quarn 12.5.30" +
                  Messages::getMessage("releases_upgrade_request2"),
              "Järjestelmääsi on asennettu tuoteversio Quarn 12.5.30.\nHaluatko päivittää sen?");
    takeLog();
}

// Declining to go on after failed checks makes one error line of the two
// texts; the Romanian second text begins with a blank instead of a line feed,
// so the refusal stays one line with two blanks between its sentences.
TEST_F(CatalogTest, RomanianRefusalAfterFailedChecksStaysOnOneLine)
{
    Messages::setLocale("ro_RO");
    takeLog();
    // The two texts are joined with no separator of their own, so the blanks at the joint come
    // from the catalog.
    const std::string line = Messages::getMessage("err_stopped_by_user") + Messages::getMessage("err_examine_stopped");
    EXPECT_NE(line.find("utilizatorului.  Rezolvați"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    takeLog();
}

// The Hebrew download counter closes with a right-to-left mark before the
// blank that leads to the file name; formatting must keep the mark.
TEST_F(CatalogTest, HebrewCounterKeepsItsMarkAfterFormatting)
{
    Messages::setLocale("he_IL");
    takeLog();
    const std::string counter = (boost::format(Messages::getMessage("download_total_progress")) % 1 % 3).str();
    EXPECT_EQ(counter, "(1 \xd7\x9e\xd7\xaa\xd7\x95\xd7\x9a 3)\xe2\x80\x8f ");
    // The size is in bytes: 3 for "(1 ", 8 for four Hebrew letters, 3 for " 3)", 3 for the
    // invisible mark and 1 for the blank make 18. A lost mark would give 15 although the text
    // looks the same.
    EXPECT_EQ(counter.size(), 18u);
    takeLog();
}

// The reader must be running before the switching starts and must see
// switches while it reads: on a loaded machine a thread may not be scheduled
// at all within a thousand switches, which proves nothing either way.
TEST_F(CatalogTest, TextsStayValidWhileAnotherThreadSwitchesTheLocale)
{
    Messages::setLocale("ru_RU");
    // Held as a reference, not a copy, so the last check shows that the Russian text outlives all
    // the switches away from its table.
    const std::string& kept = Messages::getMessage("Morvane");
    std::atomic<bool> stop(false);
    std::atomic<bool> invalid(false);
    std::atomic<long> lookups(0);
    std::thread reader([&] {
        while (!stop) {
            const std::string& text = Messages::getMessage("usage_cmd_prefix");
            if (text.empty() || Messages::getLocale().empty()) {
                // The reader records the failure and ends. Both loops of the main thread test this
                // flag, as they would otherwise wait forever for lookups that no longer come.
                invalid = true;
                break;
            }
            ++lookups;
        }
    });
    while (lookups.load() == 0 && !invalid) {
        std::this_thread::yield();
    }
    long switches = 0;
    // Lookups made before the first switch prove nothing, so only those after this point are
    // counted.
    const long before = lookups.load();
    // Goes on until there have been at least 1000 switches and 1000 lookups alongside them,
    // however the threads are scheduled.
    while (!invalid && (switches < 1000 || lookups.load() - before < 1000)) {
        // Even counts select th_TH and odd ones sv_SE, so each call changes the table.
        Messages::setLocale(switches++ % 2 ? "sv_SE" : "th_TH");
    }
    stop = true;
    // The reader uses the local variables by reference, so it has to end before they do; a
    // std::thread destroyed without a join would also terminate the program.
    reader.join();
    EXPECT_FALSE(invalid);
    EXPECT_GE(lookups.load() - before, 1000);
    EXPECT_EQ(kept, "Установщик Quarn");
    takeLog();
}

// The catalog built from the environment is built once per process, so each
// case runs in a fresh copy of this test program.
class EnvironmentCatalogTest : public ::testing::Test {
protected:
    // In this style gtest starts the test binary anew for the child. A merely forked child would
    // inherit a catalog that an earlier test had already built, and its environment would no
    // longer matter.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

namespace {

// Runs in the child of a death test and writes to standard error, because that is the stream
// EXPECT_EXIT matches.
void reportCatalogFromEnvironment()
{
    // The level must be raised before the first use of Messages, which builds the catalog and logs
    // the name of the environment's locale.
    Log::consoleLevel = Log::debug;
    // Stored before the report is begun, so that the log lines of the building come ahead of it
    // and do not split it. The variables are read afterwards and show what the building left in
    // them.
    std::string locale = Messages::getLocale();
    std::cerr << "locale=" << locale << " LC_ALL=" << envOr("LC_ALL", "(unset)")
              << " LANG=" << envOr("LANG", "(unset)") << " Morvane=" << Messages::getMessage("Morvane") << std::endl;
    // glibc keeps a few bytes of a loaded locale unreachable; skip the leak
    // check of this throwaway child.
    std::_Exit(0);
}

void setEnvironment(const char* lcAll, const char* lang)
{
    // Variables inherited from the caller would override LANG or mix with it, so all of them are
    // cleared before the case sets its own.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_NUMERIC", "LC_TIME", "LC_COLLATE",
                             "LC_MONETARY", "LANG", "LANGUAGE"}) {
        ::unsetenv(name);
    }
    // A null argument leaves the variable unset, which is not the same as setting it to an empty
    // value.
    if (lcAll) {
        ::setenv("LC_ALL", lcAll, 1);
    }
    if (lang) {
        ::setenv("LANG", lang, 1);
    }
}

}  // namespace

TEST_F(EnvironmentCatalogTest, CLocaleGivesEnglishWithoutWarning)
{
    // [^W]* also matches line feeds but no capital W, so the pattern fails if "Warning" appears
    // anywhere before the report. A new log line containing a W would break it too.
    EXPECT_EXIT(
        {
            setEnvironment("C", nullptr);
            reportCatalogFromEnvironment();
        },
        ::testing::ExitedWithCode(0), "^[^W]*Environment locale name is 'C'\n[^W]*locale=C LC_ALL=C LANG=\\(unset\\) "
                                      "Morvane=Quarn Installer\n$");
}

TEST_F(EnvironmentCatalogTest, UnsupportedLocaleWarnsAndUsesEnglish)
{
    // The variables are reported unchanged: the fallback to English alters the table but not the
    // environment. That differs from a locale that cannot be created, where both become "C".
    EXPECT_EXIT(
        {
            setEnvironment(nullptr, "C.UTF-8");
            reportCatalogFromEnvironment();
        },
        ::testing::ExitedWithCode(0),
        "Environment locale name is 'C.UTF-8'\n.*Warning: Locale C.UTF-8 is not supported, used en_US.\n"
        ".*Supported locales are: ar_\\*.UTF-8 .* zh_TW.UTF-8 \n.*locale=en_US LC_ALL=\\(unset\\) LANG=C.UTF-8 "
        "Morvane=Quarn Installer");
}

TEST_F(EnvironmentCatalogTest, LocaleThatCannotBeCreatedFallsBackToC)
{
    // A locale that is not installed, a path and a list of categories with a line feed; none of
    // them can be created as a locale, and all end in the same way.
    for (const char* name : {"xx_YY.UTF-8", "../../../etc/passwd", "de_DE.UTF-8;LC_CTYPE=\n"}) {
        SCOPED_TRACE(name);
        // Both variables are replaced by "C", so child programs do not inherit the bad name. The
        // warning has two blanks after "Locale" because the name in it is empty.
        EXPECT_EXIT(
            {
                setEnvironment(name, name);
                reportCatalogFromEnvironment();
            },
            ::testing::ExitedWithCode(0),
            "Can't create locale object, check your locale settings.\nMorvane will use en_US locale.\n"
            ".*Warning: Locale  is not supported, used en_US.\n.*locale=en_US LC_ALL=C LANG=C "
            "Morvane=Quarn Installer");
    }
}

TEST_F(EnvironmentCatalogTest, InstalledLocaleSelectsItsTable)
{
    const std::string locales = testsupport::builtLocale("de_DE", "de_DE.UTF-8");
    // An empty result means that the locale could not be built on this machine, so the test is
    // skipped and does not fail.
    if (locales.empty()) {
        GTEST_SKIP() << "localedef and the de_DE locale sources (Debian package locales) are needed";
    }
    ::setenv("LOCPATH", locales.c_str(), 1);
    // glibc looks for locales in the LOCPATH directory, which the child inherits because
    // setEnvironment does not clear it. The pattern checks the locale's name and not the "Morvane"
    // text, which is the same in German and English. LOCPATH is removed afterwards so that later
    // tests do not see it.
    EXPECT_EXIT(
        {
            setEnvironment("de_DE.UTF-8", nullptr);
            reportCatalogFromEnvironment();
        },
        ::testing::ExitedWithCode(0),
        "^[^W]*Environment locale name is 'de_DE.UTF-8'\n[^W]*locale=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 ");
    ::unsetenv("LOCPATH");
}

// Runs the program itself, where the warning belongs in the log file and must not get in front of
// the regular output.
TEST(CatalogInProgram, UnsupportedEnvironmentLocaleIsLoggedAndOutputStaysEnglish)
{
    auto result =
        testsupport::runMorvane({"--version"}, {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANGUAGE", "LANG=C.UTF-8"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // 16 is the length of "Quarn Installer " with its blank; the version after it is left open.
    EXPECT_EQ(result.out.compare(0, 16, "Quarn Installer "), 0) << result.out;
    std::string log = testsupport::readFile(std::string(paths::logDirectory) + "/" + paths::logFileName);
    // The bracket closes the prefix of a log line, so the search also shows that the message
    // starts right after it.
    EXPECT_NE(log.find("] Environment locale name is 'C.UTF-8'\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] Warning: Locale C.UTF-8 is not supported, used en_US.\n"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("] ") + supportedLine), std::string::npos) << log;
}

namespace {

/// A locale built from the system's sources and the start of what the program
/// prints under it.
struct LocaleRun {
    const char* source;  ///< localedef input
    const char* name;    ///< LANG, and the directory the locale is built into
    // Chosen for each row so that the output begins with a text of the locale's own table.
    std::vector<std::string> args;
    // Only this beginning is compared; what follows it, such as the version, may change freely.
    const char* start;
};

// gtest finds this function through the namespace of its argument, so it has to stay beside
// LocaleRun. Without it a failure would show the raw bytes of the struct.
void PrintTo(const LocaleRun& run, std::ostream* os)
{
    *os << run.name;
}

// Adds nothing to the gtest base; it only gives the rows a suite in which each one runs as a
// separate test.
class CatalogInProgramLocale : public ::testing::TestWithParam<LocaleRun> {};

}  // namespace

// Only LANG names the locale: a further LC_* variable would give a composite
// locale name, which selects no table.
TEST_P(CatalogInProgramLocale, EnvironmentLocaleSpeaksItsTable)
{
    const LocaleRun& row = GetParam();
    // Declared ahead of the environment and alive until the test ends, so the directory is still
    // there while the program runs.
    testsupport::TempDir dir;
    const std::vector<std::string> env = testsupport::localeEnvironment(dir, row.source, row.name);
    if (env.empty()) {
        GTEST_SKIP() << "localedef and the " << row.source << " locale sources (Debian package locales) are needed";
    }
    auto result = testsupport::runMorvane(row.args, env);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Compares as many bytes as the expected start has; output that is shorter counts as different
    // and does not throw.
    EXPECT_EQ(result.out.compare(0, std::strlen(row.start), row.start), 0) << result.out;
}

// Arabic has two rows built from the same source: "ar_EG.UTF-8" has to match the pattern with a
// country, "ar.UTF-8" the plain name. German and Italian use "help install", since the program's
// name is the same there as in English and would not show which table answered.
INSTANTIATE_TEST_SUITE_P(CatalogInProgram, CatalogInProgramLocale,
                         ::testing::Values(LocaleRun{"uk_UA", "uk_UA.UTF-8", {"--help"}, "Використання: installer "},
                                           LocaleRun{"vi_VN", "vi_VN.UTF-8", {"--version"},
                                                     "B\xe1\xbb\x99 c\xc3\xa0i Quarn "},
                                           LocaleRun{"el_GR", "el_GR.UTF-8", {"--help"}, "Χρήση: installer"},
                                           LocaleRun{"es_ES", "es_ES.UTF-8", {"--help"}, "Uso: installer"},
                                           LocaleRun{"fi_FI", "fi_FI.UTF-8", {"help", "install"},
                                                     "Käyttö: asennusohjelma install"},
                                           LocaleRun{"fr_FR", "fr_FR.UTF-8", {"--help"},
                                                     "Utilisation\u00a0: COMMAND [OPTIONS] du Programme d'installation"},
                                           LocaleRun{"ar_EG", "ar_EG.UTF-8", {"--help"}, "الاستخدام: المُثبت"},
                                           LocaleRun{"ar_EG", "ar.UTF-8", {"--help"}, "الاستخدام: المُثبت"},
                                           LocaleRun{"zh_CN", "zh_CN.UTF-8", {"--help"}, "使用：installer COMMAND [OPTIONS]"},
                                           LocaleRun{"zh_TW", "zh_TW.UTF-8", {"--version"}, "Quarn 安裝程式 "},
                                           LocaleRun{"nl_NL", "nl_NL.UTF-8", {"--help"},
                                                     "Gebruik: installer OPDRACHT [OPTIES]"},
                                           LocaleRun{"pl_PL", "pl_PL.UTF-8", {"--help"},
                                                     "Użycie: POLECENIE Instalatora[OPCJE]"},
                                           LocaleRun{"pt_BR", "pt_BR.UTF-8", {"--version"}, "Instalador do Quarn "},
                                           LocaleRun{"pt_PT", "pt_PT.UTF-8", {"help", "install"},
                                                     "Utilização: installer install"},
                                           LocaleRun{"ro_RO", "ro_RO.UTF-8", {"help", "install"},
                                                     "Utilizare: installer install"},
                                           LocaleRun{"ca_ES", "ca_ES.UTF-8", {"--help"},
                                                     "Ús: installer COMMAND [OPTIONS]"},
                                           LocaleRun{"cs_CZ", "cs_CZ.UTF-8", {"--help"},
                                                     "Použití: installer COMMAND [OPTIONS]"},
                                           LocaleRun{"da_DK", "da_DK.UTF-8", {"help", "install"},
                                                     "Anvendelse: installer install"},
                                           LocaleRun{"ru_RU", "ru_RU.UTF-8", {"--version"}, "Установщик Quarn "},
                                           LocaleRun{"sv_SE", "sv_SE.UTF-8", {"--help"},
                                                     "Användning: installer KOMMANDO [ALTERNATIV]\n"},
                                           LocaleRun{"th_TH", "th_TH.UTF-8", {"--help"},
                                                     "การใช้งาน: คำสั่งสำหรับโปรแกรมติดตั้ง [ตัวเลือก]"},
                                           LocaleRun{"tl_PH", "tl_PH.UTF-8", {"help", "install"},
                                                     "Paggamit: installer install"},
                                           LocaleRun{"tr_TR", "tr_TR.UTF-8", {"--help"},
                                                     "Kullanım: installer KOMUT [SEÇENEKLER]"},
                                           LocaleRun{"de_DE", "de_DE.UTF-8", {"help", "install"},
                                                     "Verwendung: installer install"},
                                           LocaleRun{"hu_HU", "hu_HU.UTF-8", {"--help"},
                                                     "Használat: installer PARANCS [BEÁLLÍTÁSOK]"},
                                           LocaleRun{"he_IL", "he_IL.UTF-8", {"--version"}, "מתקין Quarn "},
                                           LocaleRun{"it_IT", "it_IT.UTF-8", {"help", "install"},
                                                     "Utilizzo: installer install"},
                                           LocaleRun{"id_ID", "id_ID.UTF-8", {"help", "install"},
                                                     "Penggunaan: installer install"},
                                           LocaleRun{"ja_JP", "ja_JP.UTF-8", {"help", "install"},
                                                     "使用法: installer install"},
                                           LocaleRun{"nb_NO", "nb_NO.UTF-8", {"help", "install"},
                                                     "Bruk: installasjonsprogram install"},
                                           LocaleRun{"ko_KR", "ko_KR.UTF-8", {"--help"},
                                                     "사용법: installer COMMAND [OPTIONS]"},
                                           LocaleRun{"ms_MY", "ms_MY.UTF-8", {"--version"}, "Pemasang Quarn "}),
                         [](const ::testing::TestParamInfo<LocaleRun>& info) {
                             // gtest allows only letters, digits and underscores in these names
                             // and requires them to be unique, so "pt_BR.UTF-8" becomes
                             // "pt_BR_UTF_8". The name is used and not the source, which the two
                             // Arabic rows share.
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 // isalnum is undefined for negative values, which a plain char
                                 // may hold, hence the cast.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });
