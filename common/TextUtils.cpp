/*
 * Turns text from one form into another: it splits lists, reads booleans and numbers, escapes text
 * for HTML, JavaScript, JSON, URLs, regular expressions and the shell, and hides passwords in text
 * that is to be shown. Small helpers for the environment, sleeping, terminal width and elapsed
 * time stand beside these. White space and letter case follow fixed ASCII rules in the trimming,
 * splitting and tag code, whatever locale is active. The masking has shared state: rememberSecret
 * stores a password in several spellings under a mutex, and maskSecrets replaces those known by
 * then, so a secret must be remembered before text holding it is shown. shownCommandOutput joins
 * that masking with redactUrlPassword, which finds passwords by their place in an address.
 */
#include "common/TextUtils.h"

#include "common/Log.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"

#include <boost/regex.hpp>
#include <boost/thread/thread.hpp>
#include <boost/tokenizer.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char* const whiteSpace = " \f\n\r\t\v";

// The "C" locale's white space, independent of whatever locale is active.
bool isCSpace(char c)
{
    // The test for the null character is needed because strchr also finds the terminator of its
    // string, which would make '\0' count as white space.
    return c != '\0' && std::strchr(whiteSpace, c) != nullptr;
}

// Changes A to Z only; bytes of multi-byte characters pass through unchanged, which the locale's
// tolower would not promise.
char toLowerC(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Both the stored tags and the tag looked up go through here, so " Beta" and "beta" are the same
// tag.
std::string normaliseTag(const std::string& tag)
{
    std::string t = trim(tag);
    toLowerInPlace(t);
    return t;
}

}  // namespace

// Commas inside double quotes do not separate, and a backslash escapes, so a, "b,c" gives the two
// fields a and b,c. The tokenizer raises its own exception for an escape it does not know.
std::vector<std::string> splitCommaList(const std::string& text)
{
    typedef boost::tokenizer<boost::escaped_list_separator<char>> Tokenizer;
    boost::escaped_list_separator<char> separator('\\', ',', '"');
    Tokenizer tokens(text, separator);
    std::vector<std::string> fields;
    for (const std::string& field : tokens) {
        fields.push_back(trim(field));
    }
    // Empty fields go only at the two ends; those in the middle stay, so that ",a,,b," gives a, an
    // empty field and b.
    while (!fields.empty() && fields.back().empty()) {
        fields.pop_back();
    }
    std::size_t first = 0;
    while (first < fields.size() && fields[first].empty()) {
        ++first;
    }
    fields.erase(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(first));
    return fields;
}

// Keeps every empty piece, unlike splitCommaList: "a,,b," split at the comma gives a, empty, b,
// empty. Empty text gives one empty piece, so the result is never an empty vector.
std::vector<std::string> splitAt(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    while (true) {
        const std::string::size_type end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return pieces;
        }
        // When the separator is the last character, start equals the text's size here; substr
        // allows that and yields the final empty piece.
        start = end + 1;
    }
}

// Splits at white space, with quotes around values that hold blanks. A quote counts only as the
// first character of a value: a"b is taken as it stands, while "" gives an empty value. A quote
// that is never closed runs to the end of the line and is accepted.
std::vector<std::string> parseSpaceSeparatedValues(const std::string& line)
{
    std::vector<std::string> values;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (true) {
        while (i < n && isCSpace(line[i])) {
            ++i;
        }
        if (i == n) {
            break;
        }
        std::string value;
        const char first = line[i];
        if (first == '"' || first == '\'') {
            ++i;
            bool closed = false;
            while (i < n) {
                const char c = line[i];
                if (c == first) {
                    closed = true;
                    ++i;
                    break;
                }
                // Only double quotes know the backslash, which takes the next character literally:
                // "a\"b" gives a"b. Inside single quotes it is an ordinary character.
                if (first == '"' && c == '\\') {
                    // A backslash as the very last character adds nothing.
                    ++i;
                    if (i < n) {
                        value += line[i++];
                    }
                    continue;
                }
                value += c;
                ++i;
            }
            // A closing quote must end the value. Text such as "a"b raises an error rather than
            // being joined or split by guesswork.
            if (closed && i < n && !isCSpace(line[i])) {
                throw error(error::unset, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                    << formatMessage("err_spsepval", {line});
            }
        } else {
            while (i < n && !isCSpace(line[i])) {
                value += line[i++];
            }
        }
        values.push_back(value);
    }
    return values;
}

// Replaces the earlier tags rather than adding to them. Blank text leaves the set empty, which
// contains and join both read as the single tag stable.
void ReleaseTags::assign(const std::string& text)
{
    tags.clear();
    // A release without tags is a stable release, not one tagged "".
    if (trim(text).empty()) {
        return;
    }
    for (const std::string& tag : splitAt(text, ',')) {
        tags.insert(normaliseTag(tag));
    }
}

bool ReleaseTags::contains(const std::string& tag) const
{
    const std::string t = normaliseTag(tag);
    if (tags.empty()) {
        return t == "stable";
    }
    return tags.count(t) != 0;
}

// The word written for an empty set can be given back to assign: a set holding only "stable"
// answers contains just as the empty set does.
std::string ReleaseTags::join() const
{
    if (tags.empty()) {
        return "stable";
    }
    std::string out;
    for (const std::string& t : tags) {
        if (!out.empty()) {
            out += ",";
        }
        out += t;
    }
    return out;
}

// Matches exact lower-case words without trimming, so "True" or " yes" gives false. Text that is
// neither a known true word, a known false word nor empty is logged, so that a misspelt setting
// can be traced.
bool toBool(const std::string& text)
{
    if (text == "true" || text == "1" || text == "yes" || text == "on") {
        return true;
    }
    if (!(text.empty() || text == "false" || text == "0" || text == "no" || text == "off")) {
        Log::Line(Log::info) << "Converting to boolean: '" << text << "' has been converted to 'false'";
    }
    return false;
}

// Takes null as false, without a log line; the test must come first because a std::string cannot
// be built from a null pointer.
bool toBool(const char* text)
{
    return text != nullptr && toBool(std::string(text));
}

long parseNumber(const std::string& text)
{
    // Refuses every other character up front, since strtol would skip leading blanks and stop
    // quietly at a letter: "12a" is an error here, not 12. Empty text passes and gives 0.
    if (text.find_first_not_of("0123456789+-") != std::string::npos) {
        throw error() << Messages::getMessage("err_non_digit");
    }
    // strtol reports a value outside the range of long through errno and never clears it, so a
    // leftover ERANGE would look like a failure of this call.
    errno = 0;
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        throw error() << Messages::getMessage("err_non_digit");
    }
    return value;
}

// The result is pure printable ASCII in double quotes. Every other byte becomes two hex digits, so
// a newline appears as \x0a and a two-byte UTF-8 character as two such escapes.
std::string quoteString(const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c >= 0x20 && c <= 0x7e) {
            out += ch;
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
    }
    out += "\"";
    return out;
}

// Builds a complete double-quoted JavaScript literal whose content is meant as HTML, so both
// syntaxes are escaped at once: a newline becomes a br tag followed by \n. Control characters
// without a case of their own, the carriage return among them, are dropped.
std::string htmlEscapeJs(const std::string& text)
{
    std::string out = "\"";
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "<br>\\n"; break;
        case '\f': out += "\\f"; break;
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '/': out += "\\/"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c >= 0x20) {
                out += ch;
            }
            break;
        }
    }
    out += "\"";
    return out;
}

// Adds no quotes of its own, unlike htmlEscapeJs, and escapes both kinds, so the result fits
// between either.
std::string jsStringEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        // An HTML parser ends a script element at its closing tag even inside a string literal.
        // Writing "</" as "<\/" prevents that and leaves the string's value the same; the slash
        // itself is added by the next pass of the loop.
        case '<':
            out += c;
            if (i + 1 < text.size() && text[i + 1] == '/') {
                out += "\\";
            }
            break;
        default: out += c; break;
        }
    }
    return out;
}

// Returns the text with its surrounding quotes. Bytes from 0x80 up are copied unchanged, so the
// result is valid JSON only when the input is UTF-8.
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Encodes byte by byte with upper-case digits: a blank becomes %20 and a slash %2F. The percent
// sign is encoded too, so text that is already encoded gets encoded a second time.
std::string percentEncode(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string htmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Drops carriage returns, so a Windows line end gives one break. Markup in the text is left alone;
// text to be shown literally has to pass through htmlEscape before this, since afterwards the
// breaks would be escaped too.
std::string newlinesToBr(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "<br />\n";
        } else if (c != '\r') {
            out += c;
        }
    }
    return out;
}

std::string regexEscape(const std::string& text)
{
    static const boost::regex special("[.^$|()\\[\\]{}*+?\\\\]");
    // In the sed format the doubled backslash stands for one backslash and & for the matched
    // character, so "a.b" becomes "a\.b".
    return boost::regex_replace(text, special, "\\\\&", boost::format_sed);
}

std::string trim(const std::string& text)
{
    std::string::size_type first = text.find_first_not_of(whiteSpace);
    if (first == std::string::npos) {
        return std::string();
    }
    std::string::size_type last = text.find_last_not_of(whiteSpace);
    return text.substr(first, last - first + 1);
}

std::string trimRight(const std::string& text)
{
    std::string::size_type last = text.find_last_not_of(whiteSpace);
    if (last == std::string::npos) {
        return std::string();
    }
    return text.substr(0, last + 1);
}

// Trims within the caller's buffer, which never needs to grow. The right end goes first, so that
// the move has fewer characters to shift.
void trimCString(char* text)
{
    if (text == nullptr) {
        return;
    }
    std::size_t length = std::strlen(text);
    while (length > 0 && isCSpace(text[length - 1])) {
        text[--length] = '\0';
    }
    std::size_t first = 0;
    while (first < length && isCSpace(text[first])) {
        ++first;
    }
    if (first > 0) {
        // The ranges overlap, which memmove allows and memcpy does not; the extra byte carries the
        // terminator along.
        std::memmove(text, text + first, length - first + 1);
    }
}

void toLowerInPlace(std::string& text)
{
    for (char& c : text) {
        c = toLowerC(c);
    }
}

std::string upToFirstDot(const std::string& text)
{
    // Without a dot, find returns npos and substr then yields the whole text.
    return text.substr(0, text.find('.'));
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    // The size test must come first: for a suffix longer than the text the subtraction would wrap
    // around and compare would throw. An empty suffix always matches.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An unset variable and one set to nothing both give an empty string, so a caller cannot tell them
// apart.
std::string getEnv(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value ? std::string(value) : std::string();
}

void setEnv(const std::string& name, const std::string& value)
{
    ::setenv(name.c_str(), value.c_str(), 1);
}

// A Boost interruption is noticed only here, before the sleep, where it raises
// boost::thread_interrupted. The standard sleep knows nothing of it, so one that arrives later
// waits for the thread's next interruption point.
void sleepMs(unsigned long milliseconds)
{
    boost::this_thread::interruption_point();
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(milliseconds) * 1000));
}

// Sleeps in one piece, so the interruption check of sleepMs happens once, at the start, however
// long the time.
void sleepSec(unsigned long seconds)
{
    sleepMs(seconds * 1000);
}

// Gives 0 when COLUMNS holds no usable number and standard output is no terminal or its size
// cannot be read; callers must take 0 as width unknown, not as a width.
int terminalColumns()
{
    // COLUMNS, where the user set it, says how wide output should be even
    // where it goes to a pipe or a file, as ls and man read it; a value that
    // is no column count is passed over.
    const char* columns = std::getenv("COLUMNS");
    // The first digit rules out signs, blanks and leading zeros that strtol would accept. At most
    // five characters keep the value within 99999, so no overflow check is needed before the limit
    // below.
    if (columns != nullptr && *columns >= '1' && *columns <= '9' && std::strlen(columns) <= 5) {
        char* end = nullptr;
        const long value = std::strtol(columns, &end, 10);
        if (*end == '\0' && value <= 65535) {
            return static_cast<int>(value);
        }
    }
    struct winsize size;
    if (!::isatty(STDOUT_FILENO) || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

void Stopwatch::start()
{
    startTime = std::time(nullptr);
    now = startTime;
}

// Measures in whole seconds of the system's calendar clock, so setting that clock meanwhile
// changes the result. Gives -1 when either reading of the time failed.
double Stopwatch::elapsed()
{
    now = std::time(nullptr);
    if (startTime == static_cast<std::time_t>(-1) || now == static_cast<std::time_t>(-1)) {
        return -1;
    }
    return static_cast<double>(now - startTime);
}

// The text it's becomes 'it'\''s', which the shell joins into one word. Empty text gives a pair of
// quotes and so remains an argument.
std::string shellQuote(const std::string& text)
{
    // Single quotes stop every expansion of the shell; a single quote itself
    // leaves the quotes, is escaped and re-enters them.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += "'";
    return out;
}

// Quotes only where needed, which keeps ordinary paths and options readable in a command line.
// Empty text must be quoted, or the shell would see no argument at all.
std::string shellWord(const std::string& text)
{
    if (text.empty()) {
        return shellQuote(text);
    }
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           (c != '\0' && std::strchr("._+-=:@/,%", c) != nullptr);
        if (!plain) {
            return shellQuote(text);
        }
    }
    return text;
}

// Returns -1 for any other character, which percentDecode uses as its test for a malformed escape.
int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

namespace {

bool isSchemeChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '.' ||
           c == '-';
}

/// Where the user part of an address that begins at i would begin: after
/// "scheme://", or after "http:", "https:", "ftp:" or "ftps:" however many
/// slashes follow (spellings that normalization accepts); npos when no
/// address begins at i.
std::string::size_type userPartAt(const std::string& text, std::string::size_type i)
{
    const char first = text[i];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) || (i > 0 && isSchemeChar(text[i - 1]))) {
        return std::string::npos;
    }
    std::string::size_type colon = i;
    while (colon < text.size() && isSchemeChar(text[colon])) {
        ++colon;
    }
    if (colon >= text.size() || text[colon] != ':') {
        return std::string::npos;
    }
    std::string scheme = text.substr(i, colon - i);
    for (char& c : scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const bool known = scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ftps";
    // An unknown scheme needs the full "://", so ordinary text such as "note: x" is not taken for
    // an address; the four known ones need only the colon.
    if (!known && text.compare(colon, 3, "://") != 0) {
        return std::string::npos;
    }
    // Steps over any number of slashes or backslashes, so for "http:/u:pw@host" the result is 6,
    // the offset of u.
    std::string::size_type start = colon + 1;
    while (start < text.size() && (text[start] == '/' || text[start] == '\\')) {
        ++start;
    }
    return start;
}

}  // namespace

std::string redactUrlPassword(const std::string& url)
{
    // The user part of an address runs from its scheme to the last "@" before
    // the host, whatever it holds: a password may carry unencoded slashes,
    // blanks, "@" and even what reads as another address. Where that "@" lies
    // is known only as the last one before the line's end, and a word without
    // a scheme may be user:password@host too; every reading hides its
    // password, so the mask may cover more than the password, never less.
    const std::string::size_type n = url.size();
    // For every offset: the next ":" from it on, and the last "@" of its line from it on.
    std::vector<std::string::size_type> nextColon(n + 1, std::string::npos);
    // Both tables have one entry more than the text, so that looking up the next offset, or a user
    // part starting at the very end, finds npos instead of leaving the vector.
    std::vector<std::string::size_type> lastAt(n + 1, std::string::npos);
    for (std::string::size_type i = n; i-- > 0;) {
        nextColon[i] = url[i] == ':' ? i : nextColon[i + 1];
        const bool lineEnd = url[i] == '\r' || url[i] == '\n';
        // Filling from the right, an "@" already found further on wins over the one at this
        // offset, which gives the last of the line; a line end resets it, so no mask crosses
        // lines.
        lastAt[i] = lineEnd ? std::string::npos : lastAt[i + 1] != std::string::npos ? lastAt[i + 1]
                                                : url[i] == '@'                      ? i
                                                                                     : std::string::npos;
    }
    std::vector<bool> hidden(n, false);
    auto hide = [&](std::string::size_type colon, std::string::size_type at) {
        if (colon != std::string::npos && at != std::string::npos && colon < at) {
            std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(colon) + 1,
                      hidden.begin() + static_cast<std::ptrdiff_t>(at), true);
        }
    };
    // Addresses: user:password@ from the scheme to the last "@" of the line.
    std::string::size_type firstAddressOfWord = std::string::npos;
    std::string::size_type wordStart = 0;
    // Runs one step past the last character so that the final word, which no blank ends, is
    // handled too.
    for (std::string::size_type i = 0; i <= n; ++i) {
        if (i == n || url[i] == ' ' || url[i] == '\t' || url[i] == '\r' || url[i] == '\n') {
            // A word without a scheme before the first address in it: user:password@ up to its last "@".
            const std::string::size_type end = std::min(i, firstAddressOfWord);
            const std::string::size_type colon = nextColon[wordStart] < end ? nextColon[wordStart] : std::string::npos;
            std::string::size_type at = std::string::npos;
            for (std::string::size_type k = i; k > wordStart; --k) {
                if (url[k - 1] == '@') {
                    at = k - 1;
                    break;
                }
            }
            hide(colon, at);
            wordStart = i + 1;
            firstAddressOfWord = std::string::npos;
            continue;
        }
        const std::string::size_type user = userPartAt(url, i);
        if (user == std::string::npos) {
            continue;
        }
        const std::string::size_type at = lastAt[user];
        if (url.compare(nextColon[i], 3, "://") == 0) {
            // What comes before "scheme://" in its word is not a user part; the password follows the user's ":".
            firstAddressOfWord = std::min(firstAddressOfWord, i);
            hide(at != std::string::npos && nextColon[user] < at ? nextColon[user] : std::string::npos, at);
        } else {
            // "http:secret@host" and "http:/u:pw@host" are read by normalization as the user "http" with the
            // password after the first ":".
            hide(nextColon[i], at);
        }
    }
    std::string shown;
    shown.reserve(n);
    for (std::string::size_type i = 0; i < n; ++i) {
        if (!hidden[i]) {
            // A run of hidden characters gives a single mask at its first one, so the length of
            // the password does not show.
            shown += url[i];
        } else if (i == 0 || !hidden[i - 1]) {
            shown += "***";
        }
    }
    return shown;
}

// Copies a percent sign without two hex digits after it as it stands, so "%41%4" gives "A%4".
// Decodes once only, "%2541" becoming "%41", and leaves a plus sign a plus sign.
std::string percentDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
            hexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string addressPassword(const std::string& address)
{
    const std::string::size_type scheme = address.find("://");
    const std::string::size_type user = scheme == std::string::npos ? 0 : scheme + 3;
    const std::string::size_type at = address.rfind('@');
    if (at == std::string::npos || at < user) {
        return std::string();
    }
    const std::string::size_type colon = address.find(':', user);
    if (colon == std::string::npos || colon > at) {
        return std::string();
    }
    return address.substr(colon + 1, at - colon - 1);
}

namespace {

// Guards the set returned by secretForms; whoever uses that set must hold it. It is not recursive,
// so rememberSecret and maskSecrets must not call each other while they hold it.
std::mutex secretsMutex;

/// The forms of every remembered secret, the longest first, so that a form
/// is never cut apart by a shorter one masked before it.
struct LongestFirst {
    bool operator()(const std::string& a, const std::string& b) const
    {
        // Forms of equal length are ordered by their text; by length alone the set would take two
        // of them for duplicates and drop the second.
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    }
};

std::set<std::string, LongestFirst>& secretForms()
{
    // Being local, the set is built at the first call, so it exists even when another file's
    // static initialisation remembers a secret.
    static std::set<std::string, LongestFirst> forms;
    return forms;
}

}  // namespace

void rememberSecret(const std::string& secret)
{
    // An empty form must never enter the set: maskSecrets would find it at every position and keep
    // inserting masks without end.
    if (secret.empty()) {
        return;
    }
    // A password may turn up in a spelling other than the one given. For "p%2fw" the forms are
    // that text, the decoded "p/w" and the encodings "p%2Fw" and "p%2fw"; the set drops the
    // repeated one.
    const std::string decoded = percentDecode(secret);
    std::string lowerEncoded = percentEncode(decoded);
    for (std::string::size_type i = 0; i < lowerEncoded.size(); ++i) {
        if (lowerEncoded[i] == '%') {
            // The two characters after the percent sign always exist, because percentEncode writes
            // a literal percent sign as %25 as well.
            lowerEncoded[i + 1] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowerEncoded[i + 1])));
            lowerEncoded[i + 2] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowerEncoded[i + 2])));
        }
    }
    std::lock_guard<std::mutex> lock(secretsMutex);
    for (const std::string& form : {secret, decoded, percentEncode(decoded), lowerEncoded}) {
        if (!form.empty()) {
            secretForms().insert(form);
        }
    }
}

std::string maskSecrets(const std::string& text)
{
    std::lock_guard<std::mutex> lock(secretsMutex);
    std::string shown = text;
    for (const std::string& form : secretForms()) {
        // The search goes on behind the three asterisks just written, so a secret that itself
        // consists of asterisks is not found again in its own mask.
        for (std::string::size_type at = shown.find(form); at != std::string::npos; at = shown.find(form, at + 3)) {
            shown.replace(at, form.size(), "***");
        }
    }
    return shown;
}

std::string shownCommandOutput(const std::string& text)
{
    // The secrets go first: the address rule alone may leave the pieces of
    // a password that reads like an address of its own.
    return redactUrlPassword(maskSecrets(text));
}
