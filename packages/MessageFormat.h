#ifndef PACKAGES_MESSAGEFORMAT_H
#define PACKAGES_MESSAGEFORMAT_H

// The formatter lives with the message catalog; this name stays only for the
// self-upgrade sources until they include "messages/MessageFormat.h" directly.
#include "messages/MessageFormat.h"

#endif
