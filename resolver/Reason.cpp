/*
 * Turns the reasons for rejecting a package into text: operator<< and text() both go through the
 * virtual print(), so a new kind of reason supplies only that.
 */
#include "resolver/Reason.h"

#include "packages/Dependency.h"
#include "packages/Package.h"

#include <ostream>
#include <sstream>
#include <utility>

Reason::~Reason() = default;

std::ostream& operator<<(std::ostream& os, const Reason& reason)
{
    return reason.print(os);
}

std::string Reason::text() const
{
    std::ostringstream os;
    print(os);
    return os.str();
}

ReasonUnresolved::ReasonUnresolved(std::shared_ptr<Dependency> unresolved) : dependency(std::move(unresolved)) {}

std::ostream& ReasonUnresolved::print(std::ostream& os) const
{
    os << "dependency '";
    // Without a dependency the quotes stay empty: "dependency '' is unresolved".
    if (dependency) {
        dependency->print(os);
    }
    return os << "' is unresolved";
}

std::ostream& ReasonClash::print(std::ostream& os) const
{
    return os << *first << " is conflicting with newly installed " << *second;
}

std::ostream& ReasonReport::print(std::ostream& os) const
{
    for (const std::string& line : lines) {
        // The last line gets its semicolon too: a and b give "a;b;".
        os << line << ";";
    }
    return os;
}
