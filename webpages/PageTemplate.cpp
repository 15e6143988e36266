/*
 * Expands a template in a single pass, appending to the handler's reply. Plain bytes are copied; a
 * tag takes its value from the message catalog or the caller's variables, and section tags push or
 * pop a stack whose top decides whether output is shown. The reply's count is raised only once, at
 * the end, so nothing else may append to the same reply during a call. Successive calls continue
 * where the last one ended.
 */
#include "webpages/PageTemplate.h"

#include "common/BuildInfo.h"
#include "common/Log.h"
#include "httpd/zuhttpd.h"
#include "messages/Messages.h"
#include "webpages/MakerAddresses.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

namespace webpages {

const char* const zuVersion = buildinfo::version;
const char* const makerSiteAddress = MORVANE_MAKER_SITE;
const char* const makerTermsAddress = MORVANE_MAKER_TERMS;

void setVersionVariable(PageVariables& variables)
{
    variables["zu_version"] = zuVersion;
}

namespace {

// The scan of a 129-byte name stops on a byte that is not the closing brace, so the tag is copied
// as text.
const std::size_t maxNameLength = 128;

// The comparison is exact, so "False" and "00" are true.
bool isTrue(const std::string& value)
{
    return !(value.empty() || value == "0" || value == "false" || value == "no");
}

/// Writes into the reply space, stopping when it is full.
class Output {
public:
    // The test keeps the unsigned subtraction from wrapping: with 10 used of 8 the space is 0, not
    // a huge number.
    explicit Output(zuhttpd::HandlerArg* arg)
        : at(arg->reply.data + arg->reply.used),
          space(arg->reply.used < arg->reply.size ? arg->reply.size - arg->reply.used : 0)
    {
    }
    bool full() const { return written >= space; }
    void put(char c)
    {
        if (!full()) {
            at[written++] = c;
        }
    }
    /// Up to the first NUL byte, as the value's C text would end there.
    void put(const std::string& text)
    {
        // written never exceeds space, so the difference cannot wrap. With 5 bytes left, an 8-byte
        // value loses its last 3.
        std::size_t length = std::min(std::strlen(text.c_str()), space - written);
        std::memcpy(at + written, text.data(), length);
        written += length;
    }
    std::size_t count() const { return written; }

private:
    char* at;
    std::size_t space;
    std::size_t written = 0;
};

}  // namespace

std::size_t send_html_chunk(zuhttpd::HandlerArg* arg, const char* text, std::size_t length, PageVariables& variables)
{
    Output out(arg);
    // The base entry, with its empty name, is never closed.
    std::vector<std::pair<std::string, bool>> sections = {{std::string(), true}};
    // Mirrors the flag on top of sections; push and pop must both keep the two in step.
    bool enabled = true;
    std::size_t i = 0;
    while (i < length && !out.full()) {
        if (text[i] != '{') {
            if (enabled) {
                out.put(text[i]);
            }
            ++i;
            continue;
        }
        std::size_t start = i + 1;
        char kind = start < length ? text[start] : '\0';
        if (kind == '!') {
            // The closing "!}" may not share the opening's "!": "{!}" is not a whole comment.
            const char* close = nullptr;
            for (std::size_t j = i + 2; j + 1 < length; ++j) {
                if (text[j] == '!' && text[j + 1] == '}') {
                    close = text + j;
                    break;
                }
            }
            // A comment that is never closed swallows the rest of the template.
            i = close == nullptr ? length : static_cast<std::size_t>(close - text) + 2;
            continue;
        }
        if (kind == '#' || kind == '@' || kind == '^' || kind == '/') {
            ++start;
        } else {
            kind = '\0';
        }
        std::size_t end = start;
        // A plain char may be negative for UTF-8 bytes, and isspace is undefined for such values,
        // hence the cast.
        while (end < length && end - start < maxNameLength && text[end] != '}' &&
               !std::isspace(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        if (end >= length || text[end] != '}' || end == start) {
            if (end > start) {
                Log::Line(Log::debug)
                    << "Warning: send_html_chunk() skipped what looks like a tag, but does not conform to "
                       "constraints: '"
                    << std::string(text + start, end - start) << "'";
            }
            if (enabled) {
                out.put('{');
            }
            // Steps past the brace alone, so a later tag is still found: "{a {b}" gives "{a " and
            // then the text of b.
            ++i;
            continue;
        }
        std::string name(text + start, end - start);
        i = end + 1;
        std::string value;
        if (kind == '\0') {
            value = Messages::getMessage(name);
        } else {
            auto found = variables.find(name);
            if (found == variables.end()) {
                Log::Line(Log::debug) << "Notice: send_html_chunk() encountered unresolved tag reference: '" << kind
                                      << name << "'";
                // Later references find this empty entry, so the notice is not repeated for the
                // same variables.
                variables[name];
            } else {
                value = found->second;
            }
        }
        switch (kind) {
        case '\0':
        case '@':
            if (enabled) {
                out.put(value);
            }
            break;
        case '#':
            // A section inside a hidden one stays hidden whatever its own variable says.
            enabled = enabled && isTrue(value);
            sections.emplace_back(name, enabled);
            break;
        case '^':
            enabled = enabled && !isTrue(value);
            sections.emplace_back(name, enabled);
            break;
        case '/':
            // The size test protects the base entry. A wrong closing tag changes nothing: after
            // {#a}{#b}{/a}, b is still open and rules what follows.
            if (sections.size() > 1 && sections.back().first == name) {
                sections.pop_back();
                enabled = sections.back().second;
            } else {
                // One piece: the log would show an empty name as a placeholder.
                Log::Line(Log::debug)
                    << "Warning: send_html_chunk() encountered invalid bracket sequence: expecting '" +
                           sections.back().first + "', got '" + name + "'";
            }
            break;
        }
    }
    // This can also happen when the reply fills up inside a section, since the loop then stops
    // before the closing tag.
    if (sections.size() > 1) {
        Log::Line(Log::debug) << "Warning: send_html_chunk() has conditions stack in invalid state upon completion";
    }
    arg->reply.used += out.count();
    return out.count();
}

}  // namespace webpages
