#ifndef COMMON_PROCESSTITLE_H
#define COMMON_PROCESSTITLE_H

#include <string>
#include <vector>

/// The argument vector of the process, as /proc/PID/cmdline and ps show it to
/// every user of the host.
namespace processTitle {

/// Remembers the argument vector main was given, and copies it: the copy
/// (arguments()) stays readable after replace wipes the original.
void remember(int argc, char** argv);
/// The copy of the remembered arguments, null-terminated; null before remember.
char** arguments();

/// Overwrites the remembered arguments in place with title, cut to the room
/// they take, and zeros, so that nothing of the command line (a password
/// included) stays readable there by other users. The original arguments
/// read as empty texts afterwards; arguments() keeps them.
void replace(const std::string& title);
/// Overwrites the remembered arguments in place with shown, one after the
/// other as the kernel lays arguments out, cut to the room they take, and
/// zeros: the command line stays readable with its secrets masked. Leaves
/// the arguments alone when shown is what they already hold.
void replaceArguments(const std::vector<std::string>& shown);

}  // namespace processTitle

#endif
