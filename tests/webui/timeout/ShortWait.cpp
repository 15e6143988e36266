#include "webui/WebUiTransport.h"

// The test build's copy of the inactivity limit: three seconds, so the
// time-out of the web wizard can be seen without waiting half an hour.
const int WebUiTransport::waitTimeoutSeconds = 3;
