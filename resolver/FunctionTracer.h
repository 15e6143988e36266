#ifndef RESOLVER_FUNCTIONTRACER_H
#define RESOLVER_FUNCTIONTRACER_H

#include <string>

/// Debug lines at the entry and exit of a traced operation: "DEBUG: function
/// entry [name]", then "DEBUG: function return [name]", or "DEBUG: function
/// exception [name]" when the operation is left by an exception.
class FunctionTracer {
public:
    explicit FunctionTracer(std::string name);
    FunctionTracer(const FunctionTracer&) = delete;
    FunctionTracer& operator=(const FunctionTracer&) = delete;
    ~FunctionTracer();

private:
    std::string name;
    int exceptionsAtEntry;
};

#endif
