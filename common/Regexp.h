#ifndef COMMON_REGEXP_H
#define COMMON_REGEXP_H

#include <cstddef>
#include <string>
#include <vector>

/// A compiled POSIX extended regular expression, newline-sensitive: a period
/// and a non-matching list do not match a newline, and "^" and "$" also match
/// at line ends inside the text.
///
/// A value type: copies share the compiled pattern through a plain
/// (non-atomic) count, so a Regexp and its copies are used by one thread at a
/// time. A copy starts with an empty sub-match list.
class Regexp {
public:
    /// Compiles pattern; withSubexpressions keeps the sub-match positions for
    /// matchSub. Throws error (err_bad_regexp) when the pattern does not compile.
    explicit Regexp(const std::string& pattern, bool withSubexpressions = false);
    Regexp(const Regexp& other);
    Regexp& operator=(const Regexp& other);
    ~Regexp();

    /// True when the pattern matches somewhere in text. Throws error for a
    /// null text and when matching runs out of memory.
    bool match(const char* text) const;
    bool match(const std::string& text) const { return match(text.c_str()); }

    /// The number of sub-expressions plus one (the whole match); only for
    /// patterns compiled with sub-expressions.
    int getNumSubexpr() const;

    /// Matches and keeps the text of the whole match and of every
    /// sub-expression (empty for one that took no part); only for patterns
    /// compiled with sub-expressions.
    bool matchSub(const char* text);
    bool matchSub(const std::string& text) { return matchSub(text.c_str()); }

    /// The kept text of sub-match index (0 is the whole match); throws
    /// std::out_of_range beyond the kept list.
    const std::string& getMatch(std::size_t index) const;

private:
    struct Compiled;

    void release();

    Compiled* compiled;
    std::vector<std::string> subMatches;
};

/// True when any pattern of list matches text, trying them in list order.
bool anyMatch(const std::vector<Regexp>& list, const char* text);
bool anyMatch(const std::vector<Regexp>& list, const std::string& text);

#endif
