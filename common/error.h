#ifndef COMMON_ERROR_H
#define COMMON_ERROR_H

#include <deque>
#include <set>
#include <sstream>
#include <string>

/// The exception of every failure the installer detects.
///
/// An error holds a stack of message lines (oldest at the front, newest at the
/// back, never empty) and four advice attributes in the order class, repeat
/// advice, system state, support need; 0 means "unset" and may still be filled
/// by a caller that adds context, a non-zero value never changes. Values are
/// streamed into the newest line with operator<<. Not derived from
/// std::exception on purpose: handlers for std::exception do not catch it.
class error {
public:
    /// Flags that steer the run's final handling.
    enum { noLog = 0, noReport = 1 };

    /// The value that leaves any of the four attributes unset.
    enum { unset = 0 };
    /// Classes (`e_class`); errorClassName gives their names.
    enum {
        classRepository = 1,
        classUser = 2,
        classInternal = 3,
        classSystem = 4,
        classDependencies = 5,
        classPackages = 6
    };
    /// Repeat advice (`repeat`): none, or to try again later.
    enum { repeatNoAdvice = 1, repeatLater = 2 };
    /// The state the failure leaves the system in (`sysState`).
    enum { stateStable = 1, stateUnsure = 2, stateBroken = 3 };
    /// The need of technical support (`support`).
    enum { supportNone = 1, supportMaybe = 2, supportNeeded = 3 };

    error();
    error(int e_class, int repeat, int sysState, int support);
    error(const error&) = default;
    error& operator=(const error&) = default;
    virtual ~error();

    /// Starts a new newest line and fills the attributes that are still unset.
    error& wrap(int e_class, int repeat, int sysState, int support);
    /// Adds an oldest line (printed last) and fills unset attributes; later
    /// insertions still go to the newest line.
    error& addTrailer(int e_class, int repeat, int sysState, int support);
    error& setFlag(int flag);
    bool hasFlag(int flag) const { return flags.count(flag) != 0; }

    /// The lines from newest to oldest, each followed by "\n".
    std::string text() const;

    /// Appends text to the newest line.
    void append(const std::string& s) { lines.back() += s; }

    std::deque<std::string> lines;
    int e_class;
    int repeat;
    int sysState;
    int support;
    std::set<int> flags;
    /// The run has settled the advice to what it did where it caught the
    /// error; the roads on to the run's end tell it as settled then.
    bool settled = false;
};

template <class T>
error& operator<<(error& e, const T& value)
{
    std::ostringstream os;
    os << value;
    e.append(os.str());
    return e;
}

template <class T>
error& operator<<(error&& e, const T& value)
{
    return e << value;
}

/// The text shown to the user: the full text and, unless it is a user error,
/// the advice on the system's state, on trying again and on support.
std::string describeError(const error& e);

/// "repository", "user", "internal", "system", "dependencies", "packages",
/// or "e_class broken" for any other class.
const char* errorClassName(const error& e);

/// The error raised for a state that cannot happen, naming the unit (source
/// file without extension) and line.
error internalError(const char* unit, int line);

/// Builds the internal error of the current source unit and line.
#define MORVANE_INTERNAL_ERROR() ::internalError(::morvaneUnitName(__FILE__).c_str(), __LINE__)

/// "common/Log.cpp" -> "Log".
std::string morvaneUnitName(const char* file);

#endif
