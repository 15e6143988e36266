#ifndef COMMON_PROCESSTITLE_H
#define COMMON_PROCESSTITLE_H

#include <string>

/// The argument vector of the process, as /proc/PID/cmdline and ps show it to
/// every user of the host.
namespace processTitle {

/// Remembers the argument vector main was given.
void remember(int argc, char** argv);

/// Overwrites the remembered arguments in place with title, cut to the room
/// they take, and zeros, so that nothing of the command line (a password
/// included) stays readable there. For a process that needs its arguments no
/// more, such as a server forked off a run; the arguments read as empty
/// texts afterwards.
void replace(const std::string& title);

}  // namespace processTitle

#endif
