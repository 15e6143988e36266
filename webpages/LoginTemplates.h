#ifndef WEBPAGES_LOGINTEMPLATES_H
#define WEBPAGES_LOGINTEMPLATES_H

#include <cstddef>

namespace webpages {

/// The login form. Variables: zu_version, language_selector, current_login,
/// current_password, maker_site.
extern const char loginTemplate[];
extern const std::size_t loginTemplateSize;
/// The login form after a failed login, with the error box and an empty
/// password field; also csrf_token.
extern const char failedLoginTemplate[];
extern const std::size_t failedLoginTemplateSize;
/// The login form when the password could not be checked now, with its
/// error box and an empty password field.
extern const char uncheckedLoginTemplate[];
extern const std::size_t uncheckedLoginTemplateSize;
/// The same when another login from the client's network waits for a check.
extern const char networkWaitingLoginTemplate[];
extern const std::size_t networkWaitingLoginTemplateSize;
/// The same when the logins of the client's network are refused for a
/// while after too many failures.
extern const char networkRefusedLoginTemplate[];
extern const std::size_t networkRefusedLoginTemplateSize;
/// The same when the client's own address is refused for a while after too
/// many failures.
extern const char addressRefusedLoginTemplate[];
extern const std::size_t addressRefusedLoginTemplateSize;

}  // namespace webpages

#endif
