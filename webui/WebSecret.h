#ifndef WEBUI_WEBSECRET_H
#define WEBUI_WEBSECRET_H

/// Makes the web wizard's one-time login secret, 20 lower-case letters, and
/// puts it into the environment variable WEB_SECRET (overwriting).
void makeWebSecret();

#endif
