#ifndef COMMON_TEXTUTILS_H
#define COMMON_TEXTUTILS_H

// Small stateless text services shared by every subsystem. Texts are byte
// strings; white space, case and printability follow the "C" locale.

#include <ctime>
#include <string>
#include <unordered_set>
#include <vector>

/// Splits a comma list of option values or catalog attributes. A double quote
/// switches quoting on and off (a quoted comma belongs to the field); a
/// backslash escapes "n", a double quote, a comma or a backslash. Fields are
/// trimmed; empty fields at the end, then at the start, are dropped, inner
/// ones kept. Throws the tokenizer's std::runtime_error for a bad escape.
std::vector<std::string> splitCommaList(const std::string& text);

/// The pieces of text between separators, empty ones included, without
/// trimming or quoting: "a,,b," gives "a", "", "b", "" and "" gives one empty piece.
std::vector<std::string> splitAt(const std::string& text, char separator);

/// Splits a line into white-space separated values; a value may be put in
/// single quotes (no escapes) or double quotes (a backslash takes the next
/// character literally). Throws `error` err_spsepval when a closing quote is
/// directly followed by anything but white space.
std::vector<std::string> parseSpaceSeparatedValues(const std::string& line);

/// The tier tags of a catalog release, normalised (trimmed, lower case). The
/// empty set stands for the single tag "stable".
class ReleaseTags {
public:
    /// Replaces the set with the comma-separated pieces of text; an empty or
    /// blank text gives the empty set.
    void assign(const std::string& text);
    bool contains(const std::string& tag) const;
    /// "stable" for the empty set, else the tags joined with ",".
    std::string join() const;
    /// The number of tags held; 0 for a release without tags of its own.
    std::size_t size() const { return tags.size(); }

private:
    std::unordered_set<std::string> tags;
};

/// "true", "1", "yes" and "on" are true; everything else is false (with a
/// level-2 log line unless it is "", "false", "0", "no" or "off").
bool toBool(const std::string& text);
/// As above; a null pointer is false.
bool toBool(const char* text);

/// The value of a hexadecimal digit in either case; -1 for any other character.
int hexDigitValue(char c);

/// The leading decimal number of a text made only of digits, "+" and "-"
/// (the empty text gives 0). Throws `error` err_non_digit for any other
/// character and for a number out of the range of long.
long parseNumber(const std::string& text);

/// The text in double quotes for a log line: backslash and double quote
/// escaped, bytes outside 0x20..0x7E as \xNN.
std::string quoteString(const std::string& text);
/// The text as one single-quoted word for /bin/sh: nothing in it can change
/// what the shell runs (an embedded quote is written as '\'').
std::string shellQuote(const std::string& text);
/// The text as one shell word that reads as the text itself where it can: a
/// text made only of letters, digits and ._+-=:@/,% stays as it is, any other
/// (the empty text too) is shellQuote'd.
std::string shellWord(const std::string& text);
/// The text with "&", "<", ">", the double quote and the apostrophe written as
/// HTML entities, for page text and attribute values.
std::string htmlEscape(const std::string& text);
/// A double-quoted JavaScript string literal that may also stand in an HTML page.
std::string htmlEscapeJs(const std::string& text);
/// The text for the inside of a JavaScript string literal in either quote
/// (no quotes added): backslash, both quotes, CR and LF escaped, and "</"
/// written as "<\/" so that the text cannot close a script element.
std::string jsStringEscape(const std::string& text);
/// The text as a JSON string literal, double quotes included: the quote and
/// the backslash escaped, control characters as \u00XX.
std::string jsonString(const std::string& text);
/// The text for a URL query value: every byte but letters, digits and
/// "-._~" written as "%" and two upper-case hexadecimal digits.
std::string percentEncode(const std::string& text);
/// Every newline becomes "<br />\n"; carriage returns are dropped.
std::string newlinesToBr(const std::string& text);
/// Escapes the regular-expression special characters so the result matches the text literally.
std::string regexEscape(const std::string& text);

/// The text with every password of a user part replaced by "***", for log
/// lines, message texts and the output of commands that echo a URL ("http://user:***@host/"), in every spelling that
/// normalization accepts or makes (also "http://http:/user:***@host/").
std::string redactUrlPassword(const std::string& url);
/// The text with every "%" followed by two hexadecimal digits read as the
/// byte they write; any other "%" stays as it is.
std::string percentDecode(const std::string& text);
/// The password of the user part of an address ("scheme://user:password@host/"):
/// what lies between the user's ":" and the last "@" of the address, however
/// it is spelt; empty when there is none.
std::string addressPassword(const std::string& address);
/// Remembers a secret for the rest of the process, so that maskSecrets hides
/// it in every form a command may print it in: as given, percent-decoded and
/// percent-encoded. An empty text is not remembered.
void rememberSecret(const std::string& secret);
/// The text with every remembered secret written "***".
std::string maskSecrets(const std::string& text);
/// What a command printed, as it may be shown: remembered secrets and the
/// passwords of addresses written "***".
std::string shownCommandOutput(const std::string& text);
std::string trim(const std::string& text);
std::string trimRight(const std::string& text);
/// Trims a zero-terminated array in place; null is left alone.
void trimCString(char* text);
void toLowerInPlace(std::string& text);
/// The text before the first "."; the whole text when there is none.
std::string upToFirstDot(const std::string& text);
bool endsWith(const std::string& text, const std::string& suffix);

/// The variable's value; empty when it is unset.
std::string getEnv(const std::string& name);
/// Sets a variable, replacing an existing value.
void setEnv(const std::string& name, const std::string& value);

/// A thread interruption point, then a sleep of the given milliseconds.
void sleepMs(unsigned long milliseconds);
void sleepSec(unsigned long seconds);

/// The columns output should take: COLUMNS when it holds a number from 1 to
/// 65535, else those of the terminal on standard output; 0 when neither says.
int terminalColumns();

/// Wall-clock time between start() and elapsed(), in whole seconds.
class Stopwatch {
public:
    void start();
    /// Seconds since start(); -1 when the calendar time is unavailable.
    double elapsed();

private:
    std::time_t startTime = -1;
    std::time_t now = -1;
};

#endif
