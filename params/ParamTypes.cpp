/*
 * Decides whether a typed or configured text is acceptable for a parameter kind, and for booleans
 * and paths also turns it into its stored form. The validate methods leave the value alone and
 * answer yes or no; most first reject control characters, then apply a pattern, a length or a
 * list. The storeValue methods rely on validate having accepted the same text before. Passwords
 * and paths also record why they refused in errorText, which they empty at the start of each
 * validation. An error thrown while a number is parsed or a pattern matched becomes a refusal here
 * instead of reaching the caller.
 */
#include "params/ParamTypes.h"

#include "common/Log.h"
#include "common/Regexp.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "messages/MessageFormat.h"

#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>

namespace {

// Digits may be missing on one side of the point but not on both: "5.", ".5" and "1e-3" fit, "."
// does not.
const char* const floatPattern = "[-+]?(\\d+(\\.\\d*)?|\\d*\\.\\d+)([eE][-+]?\\d+)?";
// Inside the bracket both backslashes stand for themselves.
const char* const pathPattern = "^/[[:alnum:]_[:blank:]()\\\\/-]+$";
const char* const urlPattern = "\\w+://.+/.*";
// Exactly one "@" with text on both sides: "a@b" fits, "a@b@c" does not.
const char* const emailPattern = "^([^\\@]+){1}\\@([^\\@]+){1}$";
// A label has 1 to 63 characters (first, up to 61 inner, last) and no hyphen at either end. At
// least two labels are needed, so "localhost" fails while "a.example" fits.
const char* const domainPattern =
    "^[A-Za-z0-9]([A-Za-z0-9\\-]{0,61}[A-Za-z0-9]){0,1}(\\.[A-Za-z0-9]([A-Za-z0-9\\-]{0,61}[A-Za-z0-9]){0,1}){1,}$";
const char* const dottedQuadPattern = "\\d+\\.\\d+\\.\\d+\\.\\d+";

/// A line break or another control character in a value would let a pattern
/// anchored at line ends accept text after it; tab stays allowed.
bool hasControlCharacter(const std::string& text)
{
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20; the
        // cast keeps UTF-8 text acceptable.
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return true;
        }
    }
    return false;
}

/// Whether pattern is found in text; a failure to match refuses.
bool found(const char* pattern, const std::string& text)
{
    try {
        return Regexp(pattern).match(text);
    } catch (const error&) {
        return false;
    }
}

/// Reads a number as a stream does in the classic locale: leading blanks
/// skipped, the rest after the number ignored, 0 when none can be read and
/// the largest finite value of the sign beyond the range.
float readFloat(const std::string& text)
{
    std::istringstream in(text);
    // A new stream takes the global locale, where a decimal comma would make "1.5" read as 1.
    in.imbue(std::locale::classic());
    float number = 0;
    in >> number;
    return number;
}

// The part of the name rule the pattern does not express: at most 255 bytes, and neither
// "localhost.rev" nor a reverse-lookup name.
bool isDomainName(const std::string& text)
{
    return text.size() < 256 && text != "localhost.rev" && !endsWith(text, ".in-addr.arpa");
}

}  // namespace

bool ParamInteger::validate(const std::string& text)
{
    if (hasControlCharacter(text)) {
        return false;
    }
    // Only whether parseNumber throws matters; the number itself is discarded.
    try {
        parseNumber(text);
        return true;
    } catch (const error&) {
        return false;
    }
}

bool ParamFloat::validate(const std::string& text)
{
    if (hasControlCharacter(text) || !found(floatPattern, text)) {
        return false;
    }
    const float number = readFloat(text);
    // Bounds are inclusive and read with the same rounding as the value, so "0.1" meets a minimum
    // of "0.1".
    if (!min.empty() && readFloat(min) > number) {
        return false;
    }
    if (!max.empty() && number > readFloat(max)) {
        return false;
    }
    return true;
}

ParamBool::ParamBool(ZuComponent* owner, const std::string& id) : SubParams(owner, id) {}

// Whole words in either case are compared, so "YES" passes but " yes" does not. A word added here
// must be added to storeValue too, which throws on words it does not know.
bool ParamBool::validate(const std::string& text)
{
    std::string word = text;
    toLowerInPlace(word);
    return word == "true" || word == "y" || word == "yes" || word == "false" || word == "n" || word == "no";
}

void ParamBool::storeValue(const std::string& text)
{
    std::string word = text;
    toLowerInPlace(word);
    if (word == "true" || word == "y" || word == "yes") {
        value = "true";
    } else if (word == "false" || word == "n" || word == "no") {
        value = "false";
    } else {
        throw internalError("ParamBool", 41);
    }
}

ParamEnum::ParamEnum(ZuComponent* owner, const std::string& id) : SubParams(owner, id) {}

bool ParamEnum::validate(const std::string& text)
{
    if (hasControlCharacter(text)) {
        return false;
    }
    // The text must equal a choice's value exactly, not its label; with no choices set, nothing is
    // accepted.
    for (const auto& choice : choices) {
        if (choice.first == text) {
            return true;
        }
    }
    return false;
}

// The bounds stay text and are parsed at each validation, so an unreadable one shows up as a
// refused value, not as a failed construction.
ParamString::ParamString(ZuComponent* owner, const std::string& id, const std::string& minLength,
                         const std::string& maxLength, const std::string& regex)
    : Param(owner, id), minLength(minLength), maxLength(maxLength), regex(regex)
{
}

bool ParamString::validate(const std::string& text)
{
    if (hasControlCharacter(text)) {
        return false;
    }
    try {
        if (!minLength.empty() && text.size() < static_cast<std::uint32_t>(parseNumber(minLength))) {
            return false;
        }
        if (!maxLength.empty() && text.size() > static_cast<std::uint32_t>(parseNumber(maxLength))) {
            return false;
        }
        return regex.empty() || Regexp(regex).match(text);
    } catch (const error&) {
        return false;
    }
}

ParamPassword::ParamPassword(ZuComponent* owner, const std::string& id, const std::string& minLength,
                             const std::string& maxLength, const std::string& regex,
                             const std::string& validateWithLogin)
    : Param(owner, id), minLength(minLength), maxLength(maxLength), regex(regex), validateWithLogin(validateWithLogin)
{
}

// Lengths count bytes and both limits are inclusive: with a minimum of "8", 7 bytes are refused
// and 8 pass.
bool ParamPassword::validate(const std::string& text)
{
    errorText.clear();
    if (hasControlCharacter(text)) {
        errorText = formatMessage("param_password_contains_invalid_characters");
        return false;
    }
    try {
        const long length = static_cast<long>(text.size());
        if (!minLength.empty() && length < parseNumber(minLength)) {
            errorText = formatMessage("param_password_too_short", {minLength});
            return false;
        }
        if (!maxLength.empty() && length > parseNumber(maxLength)) {
            errorText = formatMessage("param_password_too_long", {maxLength});
            return false;
        }
        if (regex.empty()) {
            return true;
        }
        if (!Regexp(regex).match(text)) {
            errorText = formatMessage("param_password_contains_invalid_characters");
            return false;
        }
        return true;
    } catch (const error&) {
        errorText = formatMessage("param_password_validation_failed");
        return false;
    }
}

ParamPath::ParamPath(ZuComponent* owner, const std::string& id, bool mustExist) : Param(owner, id), mustExist(mustExist)
{
}

bool ParamPath::validate(const std::string& text)
{
    errorText.clear();
    if (hasControlCharacter(text)) {
        errorText = formatMessage("param_path_contains_invalid_characters");
        return false;
    }
    if (text.empty() || text[0] != '/') {
        errorText = formatMessage("param_path_not_full");
        return false;
    }
    // Tested before the pattern, so an existing regular file is reported as not being a directory
    // even if its name has refused characters too.
    if (fileops::exists(text) && !fileops::is_directory(text)) {
        errorText = formatMessage("param_path_not_directory");
        return false;
    }
    // The pattern needs a character after the first slash, so "/" alone is refused; it has no dot,
    // which also keeps out "/opt/../etc".
    if (!found(pathPattern, text)) {
        errorText = formatMessage("param_path_contains_invalid_characters");
        Log::Line(Log::debug) << std::string("DEBUG: The regular expression ") + pathPattern +
                                     " did not match the pattern " + text;
        return false;
    }
    // Whatever exists at this point is a directory, so only a missing path is left to refuse.
    if (mustExist && !fileops::exists(text)) {
        errorText = formatMessage("param_path_not_exists");
        return false;
    }
    return true;
}

// Gives one spelling per directory: "/opt/app/" is stored as "/opt/app".
void ParamPath::storeValue(const std::string& text)
{
    std::string stripped = text;
    stripTrailing(stripped, '/');
    value = stripped;
}

bool ParamUrl::validate(const std::string& text)
{
    return !hasControlCharacter(text) && found(urlPattern, text);
}

bool ParamEmail::validate(const std::string& text)
{
    return !hasControlCharacter(text) && found(emailPattern, text);
}

bool ParamDomain::validate(const std::string& text)
{
    return !hasControlCharacter(text) && isDomainName(text) && found(domainPattern, text);
}

// The name test applies to both alternatives, so a text with a dotted quad must also stay below
// 256 bytes.
bool ParamHostname::validate(const std::string& text)
{
    return !hasControlCharacter(text) && isDomainName(text) &&
           (found(domainPattern, text) || found(dottedQuadPattern, text));
}
