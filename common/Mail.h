#ifndef COMMON_MAIL_H
#define COMMON_MAIL_H

#include <string>

/// Hands a message to the system's "mail" command (found in PATH) with the
/// body on its standard input. The recipient text may name several addresses
/// separated by white space. Never throws: a failed delivery is the level-1
/// line err_send_mail, a command that cannot be started a report on the
/// console (standard error) that repeats the body.
void sendMail(const std::string& recipient, const std::string& subject, const std::string& body);

#endif
