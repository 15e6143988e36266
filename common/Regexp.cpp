/*
 * Wraps Boost's POSIX regex calls in a value type whose copies share one compiled pattern by
 * reference count. The constructor compiles, match() only answers yes or no, and matchSub() also
 * stores the matched texts that getMatch() then hands out. Methods that need sub-expressions throw
 * when the pattern was compiled without them.
 */
#include "common/Regexp.h"

#include "common/error.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"

#include <boost/cregex.hpp>

#include <memory>

struct Regexp::Compiled {
    unsigned count = 1;
    bool withSubexpressions = false;
    boost::regex_tA pattern{};
};

namespace {

}  // namespace

Regexp::Regexp(const std::string& pattern, bool withSubexpressions) : compiled(nullptr)
{
    // The destructor does not run when the constructor throws, so the unique_ptr frees the block
    // if the pattern is bad.
    std::unique_ptr<Compiled> fresh(new Compiled);
    fresh->withSubexpressions = withSubexpressions;
    int flags = boost::REG_EXTENDED | boost::REG_NEWLINE;
    if (!withSubexpressions) {
        flags |= boost::REG_NOSUB;
    }
    int code = boost::regcompA(&fresh->pattern, pattern.c_str(), flags);
    if (code != 0) {
        char message[4096];
        message[0] = '\0';
        boost::regerrorA(code, &fresh->pattern, message, sizeof message);
        throw error(error::unset, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_bad_regexp", {pattern, message});
    }
    compiled = fresh.release();
}

Regexp::Regexp(const Regexp& other) : compiled(other.compiled)
{
    ++compiled->count;
}

Regexp& Regexp::operator=(const Regexp& other)
{
    // Objects that already share a pattern, self-assignment included, skip the count change.
    // Otherwise, with counts 2 here and 1 there, the old pattern ends at 1 and the new one at 2.
    if (compiled != other.compiled) {
        ++other.compiled->count;
        release();
        compiled = other.compiled;
    }
    subMatches.clear();
    return *this;
}

Regexp::~Regexp()
{
    release();
}

// Drops one share; the last holder frees the pattern. compiled is null afterwards, so the caller
// must set it again or be the destructor: the other methods use it without a test.
void Regexp::release()
{
    if (--compiled->count == 0) {
        boost::regfreeA(&compiled->pattern);
        delete compiled;
    }
    compiled = nullptr;
}

bool Regexp::match(const char* text) const
{
    if (!text) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << Messages::getMessage("err_bad_match_arg");
    }
    int result = boost::regexecA(&compiled->pattern, text, 0, nullptr, 0);
    // Running out of memory is told apart from no match; any other non-zero code counts as no
    // match.
    if (result == static_cast<int>(boost::REG_ESPACE)) {
        throw error(error::unset, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_regexp_nomem");
    }
    return result == 0;
}

int Regexp::getNumSubexpr() const
{
    if (!compiled->withSubexpressions) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << Messages::getMessage("err_bad_subexpr");
    }
    return static_cast<int>(compiled->pattern.re_nsub) + 1;
}

bool Regexp::matchSub(const char* text)
{
    if (!compiled->withSubexpressions) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << Messages::getMessage("err_bad_subexpr2");
    }
    if (!text) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << Messages::getMessage("err_bad_match_arg");
    }
    // Cleared before matching, so after a failed match getMatch() throws instead of returning
    // texts of an earlier call.
    subMatches.clear();
    std::vector<boost::regmatch_t> slots(compiled->pattern.re_nsub + 1);
    int result = boost::regexecA(&compiled->pattern, text, slots.size(), slots.data(), 0);
    if (result == static_cast<int>(boost::REG_ESPACE)) {
        throw error(error::unset, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << Messages::getMessage("err_regexp_nomem2");
    }
    if (result != 0) {
        return false;
    }
    subMatches.reserve(slots.size());
    for (const boost::regmatch_t& slot : slots) {
        // A group that took no part has start -1 and still gets an empty entry, which keeps the
        // numbering: "(a)|(b)" on "b" gives "b", "", "b".
        if (slot.rm_so < 0 || slot.rm_eo < slot.rm_so) {
            subMatches.emplace_back();
        } else {
            subMatches.emplace_back(text + slot.rm_so, static_cast<std::size_t>(slot.rm_eo - slot.rm_so));
        }
    }
    return true;
}

const std::string& Regexp::getMatch(std::size_t index) const
{
    if (!compiled->withSubexpressions) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << Messages::getMessage("err_bad_submatch");
    }
    if (subMatches.empty()) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << Messages::getMessage("err_badmatch");
    }
    // The reference holds only until the next matchSub() or assignment on this object, or its
    // destruction.
    return subMatches.at(index);
}

// An empty list gives false without looking at text; with a non-empty list a null text makes
// match() throw.
bool anyMatch(const std::vector<Regexp>& list, const char* text)
{
    for (const Regexp& pattern : list) {
        if (pattern.match(text)) {
            return true;
        }
    }
    return false;
}

bool anyMatch(const std::vector<Regexp>& list, const std::string& text)
{
    return anyMatch(list, text.c_str());
}
