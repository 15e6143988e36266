#ifndef DRIVER_NOTIFYEMAIL_H
#define DRIVER_NOTIFYEMAIL_H

/// Mails the run's result to the address of --notify-email, if one is set.
void notifyByEmail(bool success);

#endif
