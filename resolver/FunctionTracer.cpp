#include "resolver/FunctionTracer.h"

#include "common/Log.h"

#include <exception>
#include <utility>

FunctionTracer::FunctionTracer(std::string traced)
    : name(std::move(traced)), exceptionsAtEntry(std::uncaught_exceptions()), inert(!Log::mayWant(Log::debug))
{
    if (!inert) {
        Log::Line(Log::debug) << "DEBUG: function entry [" << name << "]";
    }
}

bool FunctionTracer::traced()
{
    if (!Log::mayWant(Log::debug)) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    return Log::wants(Log::debug);
}

FunctionTracer::~FunctionTracer()
{
    if (inert) {
        return;
    }
    // Only an exception raised since the entry counts: the operation may run
    // inside a handler that is itself unwinding.
    const bool unwinding = std::uncaught_exceptions() > exceptionsAtEntry;
    try {
        exitLine(name, unwinding);
    } catch (...) {
        // A destructor must not throw, least of all while unwinding.
    }
}

void FunctionTracer::exitLine(const std::string& name, bool byException)
{
    Log::Line(Log::debug) << (byException ? "DEBUG: function exception [" : "DEBUG: function return [") << name << "]";
}
