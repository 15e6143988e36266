#include "common/error.h"

#include "common/BuildInfo.h"
#include "messages/Messages.h"

#include <cstring>

error::error() : lines(1), e_class(0), repeat(0), sysState(0), support(0) {}

error::error(int c, int r, int s, int p) : lines(1), e_class(c), repeat(r), sysState(s), support(p) {}

error::~error() = default;

namespace {
void fillUnset(int& attribute, int value)
{
    if (attribute == 0) {
        attribute = value;
    }
}
}  // namespace

error& error::wrap(int c, int r, int s, int p)
{
    lines.emplace_back();
    fillUnset(e_class, c);
    fillUnset(repeat, r);
    fillUnset(sysState, s);
    fillUnset(support, p);
    return *this;
}

error& error::addTrailer(int c, int r, int s, int p)
{
    lines.emplace_front();
    fillUnset(e_class, c);
    fillUnset(repeat, r);
    fillUnset(sysState, s);
    fillUnset(support, p);
    return *this;
}

error& error::setFlag(int flag)
{
    flags.insert(flag);
    return *this;
}

std::string error::text() const
{
    std::string out;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        out += *it;
        out += "\n";
    }
    return out;
}

std::string describeError(const error& e)
{
    std::string out = e.text();
    if (e.e_class == error::classUser) {
        return out;
    }
    switch (e.sysState) {
    case error::stateStable: out += Messages::getMessage("error_sys_stable"); break;
    case error::stateUnsure: out += Messages::getMessage("error_sys_unsure"); break;
    case error::stateBroken: out += Messages::getMessage("error_sys_broken"); break;
    default: break;
    }
    if (e.repeat == error::repeatLater) {
        out += "\n";
        out += Messages::getMessage("error_rep_again");
    }
    switch (e.support) {
    case error::supportNone: out += "\n" + Messages::getMessage("error_supp_none"); break;
    case error::supportMaybe: out += "\n" + Messages::getMessage("error_supp_maybe"); break;
    case error::supportNeeded: out += "\n" + Messages::getMessage("error_supp_need"); break;
    default: break;
    }
    return out;
}

const char* errorClassName(const error& e)
{
    switch (e.e_class) {
    case error::classRepository: return "repository";
    case error::classUser: return "user";
    case error::classInternal: return "internal";
    case error::classSystem: return "system";
    case error::classDependencies: return "dependencies";
    case error::classPackages: return "packages";
    default: return "e_class broken";
    }
}

error internalError(const char* unit, int line)
{
    error e(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded);
    e << "An internal error occured in mor-vane, rev." << buildinfo::revision << " " << unit << ", line " << line
      << ".";
    return e;
}

std::string morvaneUnitName(const char* file)
{
    const char* base = std::strrchr(file, '/');
    std::string name = base ? base + 1 : file;
    std::string::size_type dot = name.rfind('.');
    if (dot != std::string::npos) {
        name.erase(dot);
    }
    return name;
}
