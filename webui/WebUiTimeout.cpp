#include "webui/WebUiTransport.h"

// Half an hour without a request ends the web wizard. Kept alone in this file:
// the test build links a copy with a short limit in its place.
const int WebUiTransport::waitTimeoutSeconds = 1800;
