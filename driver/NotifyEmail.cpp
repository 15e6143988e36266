#include "driver/NotifyEmail.h"

// Placeholder until the mail service lands: no mail is sent.
void notifyByEmail(bool /*success*/) {}
