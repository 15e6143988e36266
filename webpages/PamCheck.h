#ifndef WEBPAGES_PAMCHECK_H
#define WEBPAGES_PAMCHECK_H

#include <string>
#include <utility>
#include <vector>

class FileDescriptor;

namespace webpages {

/// Lines for the log (level and text) that a PAM check collects where it
/// cannot log itself.
typedef std::vector<std::pair<int, std::string>> PamLog;
/// Checks the password of login through PAM (authentication, where an
/// account without a password never passes, then the account's own checks);
/// what is to be logged goes into log. Raises `error` when PAM cannot start.
bool pamAuthenticate(const std::string& login, const char* password, PamLog& log);
/// The PAM service the check uses: "system-auth" or "common-auth" where the
/// system has it, else "other".
std::string pamServiceName();

/// The longest a password check may take before its child process is ended.
const int pamTimeLimitSeconds = 60;
/// Starts the check of login's password in a child process, which wipes its
/// copy of the password, writes its outcome into a pipe and ends: checker
/// becomes the child's process descriptor, outcome the pipe's read end (non
/// blocking; its end of file says the check is done). False when no child
/// can be started (the cause is logged).
bool startPamCheck(const std::string& login, char* password, FileDescriptor& checker, FileDescriptor& outcome);

}  // namespace webpages

#endif
