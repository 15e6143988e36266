#ifndef COMMON_OUTPUTMODE_H
#define COMMON_OUTPUTMODE_H

#include <string>

// Process-wide output settings that the command line sets once and every
// report, listing and page reads. They live here, below the reports and the
// settings object, so that both can reach them.

/// Reports and listings are written as XML.
extern bool xmlOutput;
/// Put before "ok", "error" or "busy" in the XML status ("", "query_", "install_").
extern std::string statusPrefix;
/// The console wizard writes blank lines instead of clearing the screen.
extern bool noClear;

#endif
