#ifndef RESOLVER_FUNCTIONTRACER_H
#define RESOLVER_FUNCTIONTRACER_H

#include <string>
#include <utility>

/// Debug lines at the entry and exit of a traced operation: "DEBUG: function
/// entry [name]", then "DEBUG: function return [name]", or "DEBUG: function
/// exception [name]" when the operation is left by an exception.
class FunctionTracer {
public:
    explicit FunctionTracer(std::string name);
    /// The name is made only when debug lines are written anywhere: the
    /// resolver traces its busiest operations.
    template <class MakeName, class = decltype(std::string(std::declval<MakeName>()()))>
    explicit FunctionTracer(MakeName makeName) : FunctionTracer(traced() ? makeName() : std::string())
    {
    }
    FunctionTracer(const FunctionTracer&) = delete;
    FunctionTracer& operator=(const FunctionTracer&) = delete;
    ~FunctionTracer();

    /// Whether debug lines are written anywhere.
    static bool traced();
    /// The exit line of a traced operation entered elsewhere.
    static void exitLine(const std::string& name, bool byException);

private:
    std::string name;
    int exceptionsAtEntry;
    // No output can take debug lines: the tracer writes nothing.
    bool inert;
};

#endif
