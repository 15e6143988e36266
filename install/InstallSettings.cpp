#include "install/InstallSettings.h"

bool installSettings::skipCleanup = false;
bool installSettings::debug = false;
bool installSettings::skipGpgCheck = false;
int installSettings::tries = 3;
