/*
 * Defines the shared output settings, starting with plain text and no prefix.
 */
#include "common/OutputMode.h"

bool xmlOutput = false;
std::string statusPrefix;
bool noClear = false;
