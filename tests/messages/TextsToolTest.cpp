/*
 * Runs the Python tool behind the message tables on shipped tables, altered copies and tables made
 * from the English records, and compares its exit code and error text with what each test expects.
 * A test builds the content with table() or shippedTable(), or edits the text itself, and passes
 * it to check(), which lays out a table, a rules file and a samples file in a temporary directory
 * and starts the tool on them. Long lists of cases go through checkEightAtATime(), which collects
 * the results first, so the assertions run afterwards on the test's own thread. The selector test
 * alone reads the shipped tables without starting the tool, and the last test compiles a table to
 * C++ and decodes the literal it finds there.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <future>
#include <sstream>

using testsupport::readFile;
using testsupport::run;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// MORVANE_SOURCE_DIR has to expand to a string literal: the paths here are formed by joining
// adjacent literals, which a variable or a std::string would not allow.
const std::string tool = MORVANE_SOURCE_DIR "/messages/tools/texts.py";
const std::string english = MORVANE_SOURCE_DIR "/messages/data/en_US.txt";

/// The English records as a flat locale table: a translation that is the
/// English text for every key, which passes every check.
std::vector<std::string> englishRecords()
{
    std::vector<std::string> records;
    std::istringstream in(readFile(english));
    for (std::string line; std::getline(in, line);) {
        // Comment lines and the [group] headers are left out because a locale table is flat: the
        // tool refuses a table that carries a group section, as the "group section" case below
        // shows.
        if (!line.empty() && line[0] != '#' && line[0] != '[') {
            records.push_back(line);
        }
    }
    return records;
}

/// The rule that lets a table made of the English records stand.
const std::string copiesEnglish = "same * the test table copies the English texts\n";

/// Replaces the record of key (a null text drops it).
std::string table(const std::string& key = std::string(), const char* text = nullptr)
{
    // The text goes between the quotes unchanged, so it must already be in table notation. A C++
    // "\\n" arrives as the table escape \n, while a C++ "\r" puts a real carriage return into the
    // file. With no arguments the result is the full English table, and a key that English lacks
    // changes nothing.
    std::string out;
    for (const std::string& record : englishRecords()) {
        // The tab is part of the comparison so that a key matches only itself: web_back must not
        // also hit a longer key that merely starts with those letters.
        if (!key.empty() && record.compare(0, key.size() + 1, key + "\t") == 0) {
            if (text) {
                out += key + "\t\"" + text + "\"\n";
            }
            continue;
        }
        out += record + "\n";
    }
    return out;
}

/// Checks content as the table of code, with the given rules and samples
/// files (none when empty).
testsupport::RunResult check(const TempDir& dir, const std::string& code, const std::string& content,
                             const std::string& rules = std::string(), const std::string& samples = std::string())
{
    // The tool is told the locale by the file name: the table, its rules and its samples all carry
    // the code, so one directory can serve several codes side by side.
    writeFile(dir / (code + ".txt"), content);
    testsupport::sh("mkdir -p '" + dir / "rules" + "' '" + dir / "samples" + "'");
    for (const auto& file : {std::make_pair("rules/", &rules), std::make_pair("samples/", &samples)}) {
        const std::string path = dir / (file.first + code + ".txt");
        // An empty string removes the file instead of writing an empty one. Tests call check()
        // repeatedly on one directory, and a rules or samples file left from the previous call
        // would otherwise still apply to this one.
        if (file.second->empty()) {
            testsupport::sh("rm -f '" + path + "'");
        } else {
            writeFile(path, *file.second);
        }
    }
    return run({testsupport::python3(), tool, "check", "--english", english, "--rules-dir", dir / "rules", "--samples-dir",
                dir / "samples", dir / (code + ".txt")});
}

/// A shipped file of messages/data (a table, or rules/ or samples/ before the code).
std::string shipped(const std::string& path)
{
    return readFile(MORVANE_SOURCE_DIR "/messages/data/" + path);
}

/// The shipped table of code with the record of key replaced by text, or
/// dropped when text is null; keys that begin with prefix are dropped too.
std::string shippedTable(const std::string& code, const std::string& key, const char* text,
                         const std::string& dropPrefix = std::string())
{
    // Unlike table(), this keeps the comment lines of the shipped file and works on real
    // translations, so the locale's own rules fit the result and no rule about English copies is
    // needed.
    std::string out;
    std::istringstream in(shipped(code + ".txt"));
    for (std::string line; std::getline(in, line);) {
        // An empty key compares one character with a tab and so replaces no ordinary record. The
        // half-table case relies on that: it passes an empty key and only the prefix "err_".
        if (line.compare(0, key.size() + 1, key + "\t") == 0) {
            if (text) {
                out += key + "\t\"" + text + "\"\n";
            }
        } else if (dropPrefix.empty() || line.compare(0, dropPrefix.size(), dropPrefix) != 0) {
            out += line + "\n";
        }
    }
    return out;
}

/// Runs count checks (each a Python start) eight at a time; check(i) makes
/// its own directory.
template <class Check>
std::vector<testsupport::RunResult> checkEightAtATime(std::size_t count, Check check)
{
    // The vector gets its full size before any task starts. Each task then writes only its own
    // element and nothing reallocates underneath the others.
    std::vector<testsupport::RunResult> results(count);
    // A batch is finished before the next one begins; 20 checks run as 8, 8 and 4. A count of zero
    // skips the loop and returns an empty vector.
    for (std::size_t first = 0; first < count; first += 8) {
        std::vector<std::future<void>> running;
        for (std::size_t i = first; i < std::min(first + 8, count); ++i) {
            // The index is captured by value because the loop moves on while the task runs; by
            // reference the tasks would read a changed or dead variable. The launch policy forces
            // a thread per check, as the default policy may defer the work until get() and run it
            // serially.
            running.push_back(std::async(std::launch::async, [&, i] { results[i] = check(i); }));
        }
        for (auto& r : running) {
            // get() waits and also rethrows what the check threw, so a failure in a helper reaches
            // the test. If it throws, the remaining futures still wait for their tasks on
            // destruction, before results goes away, because they come from std::async.
            r.get();
        }
    }
    return results;
}

// Reads a C++ string literal sequence as the compiler would (the escapes the
// generator writes: simple ones, octal, adjacent literals).
std::string decodeLiterals(const std::string& source)
{
    // Decoding starts outside a literal and stops at the first comma found there, so the caller
    // can pass the rest of the generated source from the value onward. A comma between quotes is
    // text, and blanks or line breaks between adjacent literals are skipped.
    std::string out;
    bool inside = false;
    for (std::size_t i = 0; i < source.size(); ++i) {
        char c = source[i];
        if (!inside) {
            if (c == '"') {
                inside = true;
            } else if (c == ',') {
                break;
            }
            continue;
        }
        if (c == '"') {
            inside = false;
        } else if (c == '\\') {
            // The character after the backslash is consumed here, which keeps an escaped quote
            // from being taken for the end of the literal.
            char n = source[++i];
            if (n >= '0' && n <= '7') {
                int value = 0, digits = 0;
                // An octal escape ends after three digits at the latest, so a digit that follows
                // belongs to the text: \3031 gives the byte 3*64 + 0*8 + 3 = 195 (0xC3) and then
                // the character 1.
                while (digits < 3 && source[i] >= '0' && source[i] <= '7') {
                    value = value * 8 + (source[i++] - '0');
                    ++digits;
                }
                // The digit loop leaves the index one past the escape; stepping back makes up for
                // the increment of the outer loop, which would otherwise swallow the next
                // character.
                --i;
                out += static_cast<char>(value);
            } else {
                // Besides n and t, the character stands for itself, which covers the escaped
                // quote, backslash and question mark.
                out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
            }
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

TEST(TextsTool, ShippedTablesPass)
{
    // The command goes through bash because the *.txt stands outside the single quotes and has to
    // be expanded by a shell. The pattern matches en_US.txt too, so the English table is among the
    // files checked.
    auto result = run({"bash", "-c", testsupport::python3() + " '" + tool + "' check --english '" + english + "' --rules-dir '" +
                                         MORVANE_SOURCE_DIR "/messages/data/rules' --samples-dir '" +
                                         MORVANE_SOURCE_DIR "/messages/data/samples' '" +
                                         MORVANE_SOURCE_DIR "/messages/data/'*.txt"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Standard error must be empty as well, so a message printed alongside a successful exit code
    // also fails the test.
    EXPECT_EQ(result.err, "");
}

TEST(TextsTool, CompleteOrEmptyTablesPass)
{
    TempDir dir;
    // The copied table passes only with a rule that permits English text; without one, a text
    // equal to the English is itself a fault.
    auto complete = check(dir, "de_DE", table(), copiesEnglish);
    EXPECT_EQ(complete.exitCode, 0) << complete.err;
    // A table with no records at all counts as not yet begun and passes, although dropping a
    // single record from a full table is refused as a missing key.
    auto empty = check(dir, "fr_FR", "# nothing translated yet\n");
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
}

TEST(TextsTool, RefusesFaultyTables)
{
    // A row is one faulty table with a part of the message it must provoke. The rules are added to
    // the one that permits English copies, and the members with defaults let simple rows stop
    // after the message.
    struct Case {
        const char* what;
        std::string content;
        const char* message;
        std::string rules = std::string();
        std::string samples = std::string();
        const char* notMessage = nullptr;  // a fault the rules have lifted
    };
    // 44 characters, but 82 columns on a terminal.
    std::string wideVersion = "Quarn ";
    // Each of these characters takes three bytes and two columns: 6 + 38 is 44 characters, 6 +
    // 3*38 is 120 bytes, 6 + 2*38 is 82 columns. Only the column count gives the number in the
    // expected message, so the case tells the three ways of measuring apart.
    for (int i = 0; i < 38; ++i) {
        wideVersion += "\xe7\x89\x88";
    }
    // Escapes are read twice, by C++ and then by the tool. In the confirmation rows "\\n" reaches
    // the table as \n and decodes to a real line feed, which a script string may not hold; the
    // accepted form is \\n in the table, a backslash and an n that the script itself turns into a
    // line break. In the direction mark row the message names "bo", the letters on both sides of
    // the mark in --verbose.
    const std::vector<Case> cases = {
        {"missing key", table("web_back", nullptr), "missing key web_back"},
        {"extra key", table() + "web_forward\t\"Forward\"\n", "key web_forward does not exist in English"},
        {"duplicate key", table() + "web_back\t\"Back\"\n", "duplicate key web_back"},
        {"group section", "[group 1]\n" + table(), "group sections belong to en_US.txt only"},
        {"carriage return", table("web_back", "Back\r"), "carriage return"},
        {"invalid UTF-8", table("web_back", "B\xc3\x28"), "invalid UTF-8"},
        {"byte-order mark", "\xef\xbb\xbf" + table(), "byte-order mark"},
        {"unknown escape", table("web_back", "B\\ack"), "unknown escape"},
        {"raw quote", table("web_back", "B\"ack"), "unescaped double quote"},
        {"tab", table("process_done", "do\\tne"), "tab character"},
        {"extra %s", table("err_misfile", "The file %s was not found: %s."), "placeholders"},
        {"numbered where English has none", table("err_misfile", "The file %1% was not found."), "placeholders"},
        {"numbered order", table("usage_selector", "%2% %1% %3%\\n"), "placeholders"},
        {"stray percent", table("err_non_digit", "100% wrong."), "not a placeholder"},
        {"apostrophe in a script string", table("web_components_dropdown_delete", "Don't"), "apostrophe"},
        {"line feed in a confirmation", table("web_install_cancel_confirm", "Not done.\\nCancel?"), "line feed"},
        {"lost escape in a confirmation", table("web_install_cancel_confirm", "Not done. Cancel?"),
         "backslash-n"},
        {"legend letter", table("wizard_legend_f_forward", "Go forward"), "legend must begin with \"(F) \""},
        {"answer letters", table("yesno_retry", "Type J or N"), "Y and N"},
        {"group marker", table("components_page_bottom_toggle_groups", "Toggle a group."), "<+>"},
        {"lost markup", table("web_selfupgrade_autorefresh1", "Soon refreshed. Follow this "), "markup"},
        {"lost named field", table("web_components_group_hint_selected", "(#{selected} selected)"), "named fields"},
        {"lost entity", table("err_lock_get", "Failed to lock the file <file name>."), "character references"},
        {"bare ampersand", table("web_back", "Back & forth"), "starts no character reference"},
        {"lost edge blank", table("install_install_package", "Installing the package"), "trailing blank"},
        {"raw no-break space", table("web_back", "Back\xc2\xa0"), "written raw"},
        {"invisible character", table("web_back", "Back\\u{00A0}"), "U+00A0 is not allowed"},
        {"fixed empty text", table("error_rep_none", "none"), "must be empty"},
        {"fixed closing piece", table("web_warn_server_end", "!"), "must be \".\""},
        {"missing-key marker", table("web_back", "web_back_(non_localized)"), "missing-key marker"},
        {"translated option name",
         table("usage_help", " Options to get information about Quarn Installer:\\n    --versija  Show the version."
                             "\\n\\n    --usage,\\n    --help  Show the main help page.\\n\\n    --help-options  "
                             "Show this help page.\\n\\n"),
         R"(usage_help: lost the English token "--version")"},
        {"swapped option order",
         table("usage_proxy", " Proxy server options:\\n    --proxy-port <port>  Port.\\n\\n    --proxy-host <host>  "
                              "Host.\\n\\n    --proxy-user <user>  User.\\n\\n    --proxy-password <password>\\n"
                              "                         Password.\\n\\n"),
         "usage_proxy: option names are not in the English order"},
        {"lost quoted token", table("err_no_pagers", "No pager found."), R"(err_no_pagers: lost the English token "less")"},
        {"extra line feed", table("process_done", "do\\nne"), "process_done: holds 1 line feeds, the English text 0",
         "lines * same\n"},
        {"denied character", table("process_done", "done\xe2\x80\xa6"), "process_done: character U+2026 is denied", "deny * U+2026\n"},
        {"apostrophe beside an allowed escape count", table("web_install_cancel_confirm", "Not done. Can't cancel?"),
         "web_install_cancel_confirm: script string holds an apostrophe", "script web_install_cancel_confirm escapes\n", "", "backslash-n"},
        {"trailing comment on a rule", table(), "malformed rule", "edges web_back # the button\n"},
        {"unknown rule word", table(), R"(unknown rule "edge")", "edge web_back\n"},
        {"malformed code point", table(), "malformed rule", "deny * U+20\n"},
        {"line count for every key", table(), "malformed rule", "lines * 3\n"},
        {"token the English text lacks", table(), "no token of the English text", "token err_rc_line name=value\n"},
        {"length one byte off", table(), "web_back is 4 bytes, the sample says 5", "", "web_back\tlength 5\n"},
        {"malformed length row", table(), "malformed length row", "", "web_back\tlength x\n"},
        {"sample of a key the table lacks", table(), "sample row for web_forward", "", "web_forward\t\"Forward\"\n"},
        {"help line wider than the terminal", table("usage_cmd_version", wideVersion.c_str()),
         "usage_cmd_version: line 1 is 82 columns wide, more than 80"},
        {"reference the console shows as it stands", table("err_misfile", "Missing&nbsp;%s."),
         "err_misfile: character reference &nbsp; is shown as it stands on the console", "entities err_misfile\n"},
        {"reference to no character", table("err_misfile", "Missing &#0;%s."),
         "err_misfile: character reference &#0; stands for no character", "entities err_misfile\n"},
        {"half-English sentence",
         table("web_bad_login", "Impossible de vous connecter. Check the login name and the password and try again."),
         "web_bad_login: keeps the English wording"},
        {"direction mark inside an option name",
         table("usage_verbose", "Add '--verb\\u{200E}ose' or '-v' to the command line for every option."),
         R"(usage_verbose: direction mark inside the name "bo")", "char usage_verbose U+200E\n"},
    };
    // Every task makes its own TempDir, since all the cases share the code ru_RU and would
    // overwrite each other's files in a common one.
    const auto results = checkEightAtATime(cases.size(), [&](std::size_t i) {
        TempDir dir;
        return check(dir, "ru_RU", cases[i].content, copiesEnglish + cases[i].rules, cases[i].samples);
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // The exit code alone proves little, because Python also ends with 1 on an uncaught
        // exception. The search for the message shows that the intended fault was found.
        EXPECT_EQ(results[i].exitCode, 1);
        EXPECT_NE(results[i].err.find(cases[i].message), std::string::npos) << results[i].err;
        // The absent message shows that the rule took effect: "script ... escapes" lifts the
        // demand for the backslash-n, while the apostrophe in the same text is still refused.
        if (cases[i].notMessage) {
            EXPECT_EQ(results[i].err.find(cases[i].notMessage), std::string::npos) << results[i].err;
        }
    }
}

// The shipped rules and samples of a locale refuse what its texts must not do.
TEST(TextsTool, ShippedRulesRefuseWhatTheirLocaleForbids)
{
    struct Case {
        const char* what;
        const char* code;
        std::string content;
        const char* message;
    };
    // Each row changes one shipped table and is judged by that locale's own rules, so a denied
    // character here is the locale's choice, not a general ban. "Mn" is the Unicode category of
    // non-spacing marks, which the messages name in place of a code point. In the Japanese row 42
    // wide characters and 25 narrow ones make 84 + 25 = 109 columns.
    const std::vector<Case> cases = {
        {"ASCII question mark in Arabic", "ar", shippedTable("ar", "question_continue", "هل تريد المتابعة?"),
         "question_continue: character U+003F is denied"},
        {"directional mark in Arabic", "ar", shippedTable("ar", "web_back", "\\u{200F}رجوع"),
         "web_back: character U+200F is not allowed"},
        {"diacritic outside its texts", "ar", shippedTable("ar", "web_back", "رُجوع"),
         "web_back: character Mn is not allowed"},
        {"question mark in a Chinese error", "zh_CN", shippedTable("zh_CN", "err_misfile", "找不到文件 %s?"),
         "err_misfile: character U+003F is denied"},
        {"exclamation mark in a Chinese error", "zh_CN", shippedTable("zh_CN", "err_misfile", "找不到文件 %s!"),
         "err_misfile: character U+0021 is denied"},
        {"ellipsis in a Chinese error", "zh_CN", shippedTable("zh_CN", "err_misfile", "找不到文件 %s…"),
         "err_misfile: character U+2026 is denied"},
        {"trailing blank in a Chinese error", "zh_CN", shippedTable("zh_CN", "err_misfile", "找不到文件 %s。 "),
         "err_misfile: trailing blank differs"},
        {"half a Chinese table", "zh_CN", shippedTable("zh_CN", "", nullptr, "err_"),
         "missing key err_misfile"},
        {"yo in Russian", "ru_RU", shippedTable("ru_RU", "process_done", "всё"),
         "process_done: character U+0451 is denied"},
        {"ellipsis character in Russian", "ru_RU", shippedTable("ru_RU", "process_done", "готово…"),
         "process_done: character U+2026 is denied"},
        {"guillemet in Russian", "ru_RU", shippedTable("ru_RU", "process_done", "«готово»"),
         "process_done: character U+00AB is denied"},
        {"apostrophe reference outside its Swedish texts", "sv_SE",
         shippedTable("sv_SE", "err_misfile", "Filen &apos;%s&apos; hittades inte."),
         "err_misfile: character references differ"},
        {"Thai digit", "th_TH", shippedTable("th_TH", "process_done", "เสร็จสิ้น ๑"),
         "process_done: character U+0E51 is denied"},
        {"typographic quote in Thai", "th_TH", shippedTable("th_TH", "process_done", "“เสร็จสิ้น”"),
         "process_done: character U+201C is denied"},
        {"non-ASCII letter in a Filipino console text", "tl_PH", shippedTable("tl_PH", "process_done", "tapos na \u00e9"),
         "process_done: character U+00E9 is denied"},
        {"Turkish text without an option of its English text", "tr_TR",
         shippedTable("tr_TR", "err_src_xmlblist", "--enable-xml-output ve XML seçenekleri aynı anda kullanılamaz."),
         R"(err_src_xmlblist: lost the English token "--show-os-list")"},
        {"sample row one byte off", "zh_TW", shippedTable("zh_TW", "press_enter_to_exit", "按 ENTER 鍵退出 ....."),
         "the table text of press_enter_to_exit differs from the sample"},
        {"half-English footer in Russian", "ru_RU",
         shippedTable("ru_RU", "web_copyright", "Авторские права (c) Nordavine. All rights reserved."),
         R"(web_copyright: keeps the English wording "All rights reserved")"},
        {"Japanese help line past the terminal", "ja_JP",
         shippedTable("ja_JP", "usage_verbose",
                      "利用可能なオプションの完全な一覧を表示するには、コマンドラインに '--verbose' または '-v' "
                      "を追加してください。"),
         "usage_verbose: line 1 is 109 columns wide, more than 87"},
    };
    const auto results = checkEightAtATime(cases.size(), [&](std::size_t i) {
        TempDir dir;
        // The rules and samples are handed over unaltered; only the table differs from what is
        // shipped, so an expected message comes from the changed record or the dropped ones.
        return check(dir, cases[i].code, cases[i].content, shipped(std::string("rules/") + cases[i].code + ".txt"),
                     shipped(std::string("samples/") + cases[i].code + ".txt"));
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(results[i].exitCode, 1);
        EXPECT_NE(results[i].err.find(cases[i].message), std::string::npos) << results[i].err;
    }
}

TEST(TextsTool, RulesAllowWhatALocaleMayDoAndSamplesPinRows)
{
    TempDir dir;
    std::string content = table("usage_selector", "Each SELECTOR:\\t%1% %2% %3% 'stable' 'all' 'list'\\n");
    // The row is swapped by cutting the table before the key and after the line break that ends
    // its record. Both searches run on the old content, as the assignment takes place only once
    // the right side is complete.
    content = content.substr(0, content.find("web_back\t")) + "web_back\t\"\\u{00A0}Back\"\n" +
              content.substr(content.find('\n', content.find("web_back\t")) + 1);
    content = content.substr(0, content.find("err_rc_line\t")) +
              "err_rc_line\t\"'%s'\\nAll lines read 'name=value'.\"\n" +
              content.substr(content.find('\n', content.find("err_rc_line\t")) + 1);
    // These rules tighten the check for the whole table or a group, and the per-key rules below
    // then have to override them. web_back is refused on two counts here: nothing allows U+00A0,
    // and group2 denies characters outside ASCII.
    const std::string strict = copiesEnglish + "lines * same\ndeny group2 nonascii\n";
    auto refused = check(dir, "pt_BR", content, strict);
    EXPECT_EQ(refused.exitCode, 1);
    for (const char* fault : {"usage_selector: tab character", "usage_selector: holds 1 line feeds",
                              "web_back: character U+00A0 is not allowed", "web_back: character U+00A0 is denied",
                              R"(err_rc_line: lost the English token "parameter_name=parameter_value")"}) {
        EXPECT_NE(refused.err.find(fault), std::string::npos) << fault << "\n" << refused.err;
    }

    // Each rule names one key and lifts one kind of fault, and a rule for a key wins over the
    // general one: "lines usage_selector 1" over "lines * same", "char web_back U+00A0" over the
    // denial for group2. The strict rules stay in front of them, so the pass shows the override
    // and not their absence.
    const std::string rules = "# pt_BR\ntab usage_selector\nlines usage_selector 1\nchar web_back U+00A0\n"
                              "edges web_back\ntoken err_rc_line parameter_name=parameter_value\n";
    auto allowed = check(dir, "pt_BR", content, strict + rules);
    EXPECT_EQ(allowed.exitCode, 0) << allowed.err;

    // A sample row can pin the whole text, its beginning or its length. The length counts UTF-8
    // bytes after decoding: two for U+00A0 and four for "Back" make 6, not the five characters.
    const std::string samples = "web_back\t\"\\u{00A0}Back\"\nusage_selector\tprefix \"Each SELECTOR:\"\n"
                                "web_back\tlength 6\n";
    EXPECT_EQ(check(dir, "pt_BR", content, strict + rules, samples).exitCode, 0);
    // The table still holds the English text for web_continue, so the Portuguese sample cannot
    // match. The rules are the ones that just passed, which leaves the sample as the cause.
    auto differs = check(dir, "pt_BR", content, strict + rules, "web_continue\t\"Continuar\"\n");
    EXPECT_EQ(differs.exitCode, 1);
    EXPECT_NE(differs.err.find("differs from the sample"), std::string::npos) << differs.err;
}

// A help line as wide as the table lays it out, and English wording that the
// locale keeps on purpose, pass once a rule or a sample row says so; the
// option descriptions, which the help wraps itself, may be as long as they are.
TEST(TextsTool, WideHelpAndEnglishWordingPassWhereTheLocaleSaysSo)
{
    TempDir dir;
    // This text is 82 columns wide, two more than a help line may take.
    std::string content = table("usage_cmd_version", "Affiche la version de Quarn Installer, avec la date et l'heure de "
                                                     "sa construction.");
    // The line break after the record is kept, so only the one row changes. The key must be in the
    // table: otherwise the search returns npos and std::string::replace throws, ending the test
    // instead of checking an unchanged table.
    const auto replace = [&content](const std::string& key, const std::string& text) {
        const std::size_t start = content.find(key + "\t");
        content.replace(start, content.find('\n', start) - start, key + "\t\"" + text + "\"");
    };
    // At 87 columns this is wider than the help line above, and yet it must not be reported: it is
    // an option description, which the width limit leaves out.
    replace("usage_opt_help", "Affiche ce message d'aide, avec toutes les options que la commande accepte a ce niveau.");
    // The text is kept in a variable because the sample row further down must repeat it exactly to
    // excuse the English part.
    const std::string halfEnglish = "Connexion impossible. Check the login name and the password and try again.";
    replace("web_bad_login", halfEnglish);

    auto refused = check(dir, "fr_FR", content, copiesEnglish);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("usage_cmd_version: line 1 is 82 columns wide"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("web_bad_login: keeps the English wording"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("usage_opt_help"), std::string::npos) << refused.err;

    const auto lifted = check(dir, "fr_FR", content,
                              copiesEnglish + "width usage_cmd_version\nenglish web_bad_login the login page quotes it\n");
    EXPECT_EQ(lifted.exitCode, 0) << lifted.err;
    // The sample row takes the place of the "english" rule only. It says nothing about the other
    // key, so the width rule has to be given again.
    const auto sampled = check(dir, "fr_FR", content, copiesEnglish + "width usage_cmd_version\n",
                               "web_bad_login\t\"" + halfEnglish + "\"\n");
    EXPECT_EQ(sampled.exitCode, 0) << sampled.err;
}

// A translated table that leaves a text in English reads in two languages: the
// text stands only where a rule names why, where the locale's sample row is
// that text, or where every table fixes it (the empty text, ".").
TEST(TextsTool, EnglishTextStandsOnlyForANamedReason)
{
    TempDir dir;
    // "held back" is the complete English text of this key, a different fault from a translation
    // that keeps some English wording.
    const std::string content = shippedTable("de_DE", "dpkg_state_held", "held back");
    const std::string rules = shipped("rules/de_DE.txt");
    const std::string samples = shipped("samples/de_DE.txt");
    auto refused = check(dir, "de_DE", content, rules, samples);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("dpkg_state_held: is the English text"), std::string::npos) << refused.err;

    // The extra rule is appended directly to the shipped text, as is the sample row below. Both
    // shipped files therefore have to end with a line break, or the addition would merge with
    // their last line.
    const auto named = check(dir, "de_DE", content, rules + "same dpkg_state_held the word dpkg prints\n", samples);
    EXPECT_EQ(named.exitCode, 0) << named.err;
    const auto sampled = check(dir, "de_DE", content, rules, samples + "dpkg_state_held\t\"held back\"\n");
    EXPECT_EQ(sampled.exitCode, 0) << sampled.err;
    // A reason is required in words for both "same" and "english"; a bare number such as 42 does
    // not count as one.
    for (const char* bare : {"same dpkg_state_held\n", "english dpkg_state_held\n", "same dpkg_state_held 42\n"}) {
        const auto unreasoned = check(dir, "de_DE", content, rules + bare, samples);
        EXPECT_EQ(unreasoned.exitCode, 1) << bare;
        EXPECT_NE(unreasoned.err.find("needs the reason in words"), std::string::npos) << unreasoned.err;
    }
}

// Every translated table, with its own rules and samples, refuses a package
// state word, an advice sentence or a stop notice put back in English.
TEST(TextsTool, EveryTableRefusesTheFailureWordsInEnglish)
{
    std::vector<std::string> codes;
    for (const auto& entry : std::filesystem::directory_iterator(MORVANE_SOURCE_DIR "/messages/data")) {
        // The extension test also leaves out the rules and samples directories, and en_US is
        // skipped because English is what the others are compared with.
        if (entry.path().extension() == ".txt" && entry.path().stem() != "en_US") {
            codes.push_back(entry.path().stem().string());
        }
    }
    // The exact count keeps the test from passing on an empty or partial listing. It has to be
    // changed whenever a locale table is added or removed.
    ASSERT_EQ(codes.size(), 31u);
    const std::vector<std::string> keys = {"dpkg_state_half_configured", "err_dpkg_way_out_again", "package_stop_wait"};
    std::map<std::string, std::string> englishText;
    for (const std::string& record : englishRecords()) {
        const std::size_t tab = record.find('\t');
        // A record is the key, a tab and the quoted text. The offsets skip the tab and opening
        // quote and drop the closing one: for web_back and "Back" the tab is at 8 and the size is
        // 15, so 15 - 8 - 3 = 4 characters are taken from position 10. The escapes stay as
        // written, ready to go back into a table.
        englishText[record.substr(0, tab)] = record.substr(tab + 2, record.size() - tab - 3);
    }
    const auto results = checkEightAtATime(codes.size(), [&](std::size_t i) {
        // The keys are dealt out in turn, one to a table, so 31 tables give 11, 10 and 10 checks.
        // The directory order is unspecified, and with it which table gets which key; the
        // assertions below use the same formula to find the key again.
        const std::string& key = keys[i % keys.size()];
        TempDir dir;
        const std::string samples = "samples/" + codes[i] + ".txt";
        return check(dir, codes[i], shippedTable(codes[i], key, englishText[key].c_str()),
                     shipped("rules/" + codes[i] + ".txt"),
                     std::filesystem::exists(MORVANE_SOURCE_DIR "/messages/data/" + samples) ? shipped(samples) : "");
    });
    for (std::size_t i = 0; i < codes.size(); ++i) {
        SCOPED_TRACE(codes[i]);
        EXPECT_EQ(results[i].exitCode, 1);
        EXPECT_NE(results[i].err.find(keys[i % keys.size()] + ": is the English text"), std::string::npos) << results[i].err;
    }
}

// The help's selector table names one kind of selector a row in every table:
// the product's, the tier's (stable), the version's and the release ID's
// examples each stand on a row of their own, in that order.
TEST(TextsTool, SelectorTableKeepsOneSelectorARow)
{
    for (const auto& entry : std::filesystem::directory_iterator(MORVANE_SOURCE_DIR "/messages/data")) {
        if (entry.path().extension() != ".txt") {
            continue;
        }
        SCOPED_TRACE(entry.path().stem().string());
        const std::string content = readFile(entry.path().string());
        // The leading line break ties the key to the start of a line, so a longer key ending in
        // the same letters is not taken. It also means the record cannot be the first line of the
        // file.
        const std::size_t start = content.find("\nusage_selector\t\"");
        ASSERT_NE(start, std::string::npos);
        const std::string record = content.substr(start + 1, content.find('\n', start + 1) - start - 1);
        std::vector<std::string> rows;
        // The record is split at the two characters backslash and n, as the table is read here
        // without decoding. The last row has no such mark after it and runs to the end of the
        // record.
        for (std::size_t from = 0;;) {
            const std::size_t to = record.find("\\n", from);
            rows.push_back(record.substr(from, to - from));
            if (to == std::string::npos) {
                break;
            }
            from = to + 2;
        }
        // Row 0 holds the key itself and whatever comes before the first line feed. Since each
        // example must lie beyond the previous row, starting from 0 also keeps the first example
        // out of that row.
        std::size_t previous = 0;
        for (const char* example : {"%1%", "stable", "%2%", "%3%"}) {
            std::size_t row = 0;
            // The first row that contains the example counts. An example mentioned early, in a row
            // of another selector, therefore breaks the order even if it appears again in its
            // proper place.
            while (row < rows.size() && rows[row].find(example) == std::string::npos) {
                ++row;
            }
            // This has to stop the test, because the next check indexes rows with the value found.
            ASSERT_LT(row, rows.size()) << example;
            EXPECT_GT(row, previous) << example << " shares a row:\n" << rows[row];
            previous = row;
        }
    }
}

// The departures that a locale's rules allow stay with the texts they name:
// the same fault in a neighbouring text of the shipped table is refused.
TEST(TextsTool, ShippedRulesLiftOnlyTheirOwnTexts)
{
    struct Case {
        const char* what;
        const char* code;
        const char* key;
        const char* from;  // replaced in the shipped record of key
        const char* to;
        const char* message;
    };
    // The replacement is table text, so "\\t" stands for the escape and not for a raw tab. Rows
    // with null for both strings drop the record. In the Romanian cedilla row the two words look
    // almost alike: the shipped one has s with a comma below, the replacement has U+015F, s with a
    // cedilla.
    const std::vector<Case> cases = {
        {"tab in a Dutch text", "nl_NL", "usage_opt_help", "Dit helpbericht", "Dit\\thelpbericht", "tab character"},
        {"tab in a Brazilian text without its rule", "pt_BR", "usage_web", "--web-interface Abre",
         "--web-interface\\tAbre", "usage_web: tab character"},
        {"Polish two-line confirmation made one line", "pl_PL", "web_ac_cancel_confirm", "\\\\n", " ", "backslash-n"},
        {"apostrophe in a Polish one-line confirmation", "pl_PL", "web_install_cancel_confirm", "Anulować",
         "Anuluj'", "web_install_cancel_confirm: script string holds an apostrophe"},
        {"ellipsis outside the two Dutch texts", "nl_NL", "process_clean_space", "...", "\xe2\x80\xa6",
         "process_clean_space: character U+2026 is denied"},
        {"ellipsis outside the Brazilian notice", "pt_BR", "process_clean_space", "...", "\xe2\x80\xa6",
         "process_clean_space: character U+2026 is denied"},
        {"--target dropped outside the Polish download options", "pl_PL", "settings_page_body", "--target", "--cel",
         R"(settings_page_body: lost the English token "--target")"},
        {"sample row one byte off", "nl_NL", "wizard_legend_f_forward", "Verder", "Verder!", "differs from the sample"},
        {"record dropped", "pt_BR", "web_back", nullptr, nullptr, "missing key web_back"},
        {"cedilla letter in Romanian", "ro_RO", "usage_cmd_help", "Afișarea", "Afişarea",
         "usage_cmd_help: character U+015F is denied"},
        {"apostrophe in a Romanian error text", "ro_RO", "err_prod_nocurrent", "„%s”", "'%s'",
         "err_prod_nocurrent: character U+0027 is denied"},
        {"tab outside the three European Portuguese texts", "pt_PT", "usage_proxy", "--proxy-host <host>  ",
         "--proxy-host <host>\\t", "usage_proxy: tab character"},
        {"European Portuguese line feed without its rule", "pt_PT", "install_error", "Falha ao aplicar",
         "Falha\\nao aplicar", "install_error: holds 1 line feeds, the English text 0"},
        {"Romanian table with one half only", "ro_RO", "err_bad_component", nullptr, nullptr,
         "missing key err_bad_component"},
        {"elision apostrophe in a Catalan confirmation", "ca_ES", "web_ac_cancel_confirm", "la incorporació",
         "l'addició", "web_ac_cancel_confirm: script string holds an apostrophe"},
        {"Czech line feed without its rule", "cs_CZ", "install_error", "Provedení změn", "Provedení\\nzměn",
         "install_error: holds 1 line feeds, the English text 0"},
        {"no-break space in a Catalan text", "ca_ES", "process_clean_space", "els arxius", "els\\u{00A0}arxius",
         "process_clean_space: character U+00A0 is not allowed"},
        {"no-break space in a Danish text", "da_DK", "install_error", "kunne ikke", "kunne\\u{00A0}ikke",
         "install_error: character U+00A0 is not allowed"},
        {"non-breaking hyphen outside the two Czech e-mail texts", "cs_CZ", "error_supp_contacts_email",
         "e-mailovou", "e\\u{2011}mailovou", "error_supp_contacts_email: character U+2011 is not allowed"},
        {"Danish table one record short", "da_DK", "err_stopped_by_user", nullptr, nullptr,
         "missing key err_stopped_by_user"},
        {"Czech sample row one byte off", "cs_CZ", "web_ac_cancel_confirm", "Přidání", "Pridání",
         "differs from the sample"},
    };
    auto results = checkEightAtATime(cases.size(), [&](std::size_t i) {
        const Case& c = cases[i];
        std::string content = shipped(std::string(c.code) + ".txt");
        const std::size_t start = content.find(std::string("\n") + c.key + "\t") + 1;
        const std::size_t end = content.find('\n', start) + 1;
        // The record includes its closing line break, so clearing it removes the whole line and
        // leaves no blank one.
        std::string record = content.substr(start, end - start);
        if (c.from) {
            // Only the first occurrence in the record is replaced. If a shipped text is reworded
            // so that the searched part is gone, replace() throws, and the exception reaches the
            // test through the future; the row then needs a new search string.
            record.replace(record.find(c.from), std::strlen(c.from), c.to);
        } else {
            record.clear();
        }
        content.replace(start, end - start, record);
        TempDir dir;
        return check(dir, c.code, content, shipped(std::string("rules/") + c.code + ".txt"),
                     shipped(std::string("samples/") + c.code + ".txt"));
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(results[i].exitCode, 1);
        EXPECT_NE(results[i].err.find(cases[i].message), std::string::npos) << results[i].err;
    }
}

TEST(TextsTool, GeneratorKeepsBytesAndLengths)
{
    TempDir dir;
    // The rules directory is made by hand because this test calls the generator directly and not
    // through check().
    testsupport::sh("mkdir -p '" + dir / "rules" + "'");
    // A trigraph, a letter followed by a digit, an escaped no-break space, a
    // combining mark (not normalised away) and a script line-break escape.
    const std::string text = "?\?=\xc3\xa9" "1\\u{00A0}e\xcc\x81\\\\n Quarn";
    // Two rules are needed for the one text: the no-break space is allowed by its code point, the
    // combining accent by its category Mn.
    writeFile(dir / "rules/vi_VN.txt", copiesEnglish + "char Morvane U+00A0\nchar Morvane Mn\n");
    writeFile(dir / "vi_VN.txt", table("Morvane", text.c_str()));
    auto result = run({testsupport::python3(), tool, "generate", "--english", english, "--locale", dir / "vi_VN.txt", "--code",
                       "vi_VN", "--rules-dir", dir / "rules", "--output", dir / "texts_vi_VN.cpp"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::string source = readFile(dir / "texts_vi_VN.cpp");
    std::string::size_type row = source.find("{\"Morvane\", ");
    ASSERT_NE(row, std::string::npos);
    // 12 is the length of the searched string, from the brace to the blank after the comma, so the
    // remainder begins at the value's first literal.
    std::string literal = source.substr(row + 12);
    const std::string expected = "?\?=\xc3\xa9" "1\xc2\xa0" "e\xcc\x81\\n Quarn";
    EXPECT_EQ(decodeLiterals(literal), expected);
    // The length beside the literal counts bytes: 3 for the question marks and equals sign, 2 + 1
    // for the accented letter and the digit, 2 for the space, 1 + 2 for e and its accent, 2 for
    // the line-break escape and 6 for the rest, 19 in all.
    EXPECT_NE(literal.find(", " + std::to_string(expected.size()) + "},"), std::string::npos);
    EXPECT_NE(source.find("void Messages::messages_rep::fill_vi_VN_3()"), std::string::npos);

    // A faulty table generates nothing.
    writeFile(dir / "vi_VN.txt", table("Morvane", "%s"));
    // The output gets a new name because the first run has already left a file under the other
    // one, which would hide whether this run wrote anything.
    auto failed = run({testsupport::python3(), tool, "generate", "--english", english, "--locale", dir / "vi_VN.txt", "--code",
                       "vi_VN", "--output", dir / "other.cpp"});
    EXPECT_EQ(failed.exitCode, 1);
    // The command test -e ends with 1 when the path does not exist, so this line demands that no
    // output file was left behind.
    EXPECT_EQ(run({"test", "-e", dir / "other.cpp"}).exitCode, 1);
}
