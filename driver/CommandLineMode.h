#ifndef DRIVER_COMMANDLINEMODE_H
#define DRIVER_COMMANDLINEMODE_H

namespace driver {

/// Run mode 1: everything the command line asks for that is not a query
/// mode. Listing and consent actions end the run themselves; a completed
/// installation returns.
void work_non_interactive();

}  // namespace driver

#endif
