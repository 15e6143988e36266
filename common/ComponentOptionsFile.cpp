/*
 * Parses name=value lines with comments, quoted words and escapes, and builds on that a reader for
 * files divided into [section] headers. The section reader counts lines and remembers the current
 * product id, then gives each pair line to parseRcLine in a stream of its own. parseRcLine reports
 * a bad line by throwing; the section reader catches that and turns it into a call of the fault
 * callback, so one bad line does not end the reading.
 */
#include "common/ComponentOptionsFile.h"

#include "common/Log.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"

#include <istream>
#include <sstream>

namespace {

// The "C" locale's classes, whatever locale the process runs in.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isNameChar(char c)
{
    return isAlpha(c) || (c >= '0' && c <= '9') || c == '_';
}

// Puts shownLine into the message as it is, so the caller must already have masked any secret in
// it.
error rcLineError(const char* key, const std::string& shownLine)
{
    return error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
           << formatMessage(key, {shownLine});
}

bool everyName(const std::string&)
{
    return true;
}

}  // namespace

// Applies the same character tests as parseRcLine, so the two must change together.
bool isRcName(const std::string& name)
{
    if (name.empty() || !isAlpha(name[0])) {
        return false;
    }
    for (char c : name) {
        if (!isNameChar(c)) {
            return false;
        }
    }
    return true;
}

bool parseRcLine(std::istream& in, std::string& name, std::string& value, RcSecretName secret)
{
    // Both results are cleared first and set only after the whole line has parsed, so the end of
    // the stream or a throw leaves them empty.
    name.clear();
    value.clear();
    std::string line;
    std::string::size_type pos = 0;
    while (true) {
        if (!std::getline(in, line)) {
            return false;
        }
        pos = 0;
        while (pos < line.size() && isSpace(line[pos])) {
            ++pos;
        }
        // A line of blanks only leaves pos at its end and is skipped too. After the break,
        // line[pos] therefore exists and is no blank.
        if (pos < line.size() && line[pos] != '#') {
            break;
        }
    }
    const std::string::size_type n = line.size();
    // No name is known yet, so secret cannot be asked; the message carries nothing of the line.
    if (!isAlpha(line[pos])) {
        throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_rc_param");
    }
    const std::string::size_type nameStart = pos;
    while (pos < n && isNameChar(line[pos])) {
        ++pos;
    }
    const std::string parsedName = line.substr(nameStart, pos - nameStart);
    // For a secret, the faulty line is shown up to its name only.
    std::string shown = line;
    // pos stands just behind the name: for a secret PW, the line "PW: abc" is shown as "PW ***". A
    // line with nothing but blanks after the name has nothing to hide and stays as it is.
    if (secret != nullptr && secret(parsedName) && line.find_first_not_of(" \t\n\v\f\r", pos) != std::string::npos) {
        shown = line.substr(0, pos) + " ***";
    }
    while (pos < n && isSpace(line[pos])) {
        ++pos;
    }
    if (pos == n || line[pos] == '#') {
        throw rcLineError("err_rc_line", shown);
    }
    if (line[pos] != '=') {
        throw rcLineError("err_rc_eqsign", shown);
    }
    ++pos;
    while (pos < n && isSpace(line[pos])) {
        ++pos;
    }
    // Only a value that is missing altogether is refused; KEY="" gets past this test and yields an
    // empty value.
    if (pos == n || line[pos] == '#') {
        throw rcLineError("err_rc_value", shown);
    }

    std::string parsedValue;
    std::string pendingBlanks;
    // Takes one word or blank per round. For A = one  "two # x" # note the value becomes one  two
    // # x: the two blanks are added when the next word starts, the blank before the comment never
    // is.
    while (pos < n) {
        const char c = line[pos];
        if (isSpace(c)) {
            pendingBlanks += c;
            ++pos;
            continue;
        }
        if (c == '#') {
            break;
        }
        // Blanks between two words stay as written; blanks after the last word are dropped.
        parsedValue += pendingBlanks;
        pendingBlanks.clear();
        // A quote opens a quoted part only where a word starts or right after a closing quote.
        // Inside an unquoted word it is an ordinary character, so a"b stays a"b, while "a"b gives
        // ab.
        if (c == '"') {
            ++pos;
            bool closed = false;
            while (pos < n) {
                const char q = line[pos++];
                if (q == '"') {
                    closed = true;
                    break;
                }
                if (q != '\\') {
                    parsedValue += q;
                    continue;
                }
                // A backslash at the very end of the line leaves closed false and so ends in the
                // unclosed-quote error.
                if (pos == n) {
                    break;
                }
                // The parameter manager writes every byte outside printable
                // ASCII as \xNN; reading it back must give the byte again.
                if (line[pos] == 'x' && pos + 2 < n && hexDigitValue(line[pos + 1]) >= 0 &&
                    hexDigitValue(line[pos + 2]) >= 0) {
                    // pos is at the "x": \x41 gives 4 * 16 + 1 = 65, the letter A, and 3
                    // characters are passed over. Without two hexadecimal digits the "x" itself is
                    // taken literally.
                    parsedValue += static_cast<char>(hexDigitValue(line[pos + 1]) * 16 + hexDigitValue(line[pos + 2]));
                    pos += 3;
                } else {
                    parsedValue += line[pos++];
                }
            }
            if (!closed) {
                throw error(error::unset, error::repeatNoAdvice, error::stateStable, error::unset)
                    << Messages::getMessage("err_noquote_closed");
            }
        } else {
            while (pos < n && !isSpace(line[pos]) && line[pos] != '#') {
                parsedValue += line[pos++];
            }
        }
    }
    name = parsedName;
    value = parsedValue;
    return true;
}

void readComponentOptionsSections(std::istream& in, const ComponentOptionSink& sink, const ComponentOptionFault& fault)
{
    // fault may be empty, and calling an empty std::function throws. sink is called without such a
    // test, so it must be set.
    auto unusable = [&fault](int line, const std::string& why) {
        if (fault) {
            fault(line, why);
        }
    };
    std::string productId;
    // After a header without "]": whose entries these are cannot be known.
    bool brokenSection = false;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string::size_type pos = 0;
        while (pos < line.size() && isSpace(line[pos])) {
            ++pos;
        }
        if (pos == line.size() || line[pos] == '#') {
            continue;
        }
        if (line[pos] == '[') {
            const std::string::size_type close = line.find(']', pos + 1);
            if (close == std::string::npos) {
                unusable(number, "the section header has no closing ']'; the entries up to the next header are "
                                 "ignored with it");
                // Without the clearing, the following entries would be filed under the previous
                // section; the flag keeps them from being reported one by one.
                productId.clear();
                brokenSection = true;
                continue;
            }
            // Text after the first "]" is ignored. An empty "[]" leaves no product id, so the
            // pairs below it are reported as standing before any header.
            productId = line.substr(pos + 1, close - pos - 1);
            brokenSection = false;
            Log::Line(Log::info) << "read options.ini: prod_id=" << productId;
            continue;
        }
        if (productId.empty()) {
            if (!brokenSection) {
                unusable(number, "a [product] section header must precede any name=value line");
            }
            continue;
        }
        if (!isAlpha(line[pos])) {
            unusable(number, formatMessage("err_rc_line", {"***"}));
            continue;
        }
        // The line is known to be neither blank nor a comment, so parseRcLine either fills in the
        // pair or throws, and its result needs no test.
        std::istringstream pair(line);
        std::string name;
        std::string value;
        try {
            // The file holds component passwords, and nothing here tells which values they are.
            parseRcLine(pair, name, value, everyName);
        } catch (const error& e) {
            unusable(number, trimRight(e.text()));
            continue;
        }
        Log::Line(Log::info) << "read options.ini: '" << name << "' = '***'";
        // Called outside the try block, so an error thrown by sink reaches the caller instead of
        // being reported as a faulty line.
        sink(productId, name, value, number);
    }
}

std::string componentOptionsIniPath()
{
    return get_home_dir() + "/.morvane/options.ini";
}

std::string ignoredOptionLineWarning(int line, const std::string& why)
{
    return "Warning: line " + std::to_string(line) + " of " + componentOptionsIniPath() +
           " is ignored, and the next save of the settings drops it:\n" + why;
}
