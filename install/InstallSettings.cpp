/*
 * Holds the values these process-wide settings start with, before a run mode copies in its own.
 */
#include "install/InstallSettings.h"

bool installSettings::skipCleanup = false;
bool installSettings::debug = false;
bool installSettings::skipGpgCheck = false;
bool installSettings::installing = false;
bool installSettings::removePackagesTree = false;
int installSettings::tries = 3;
int installSettings::packageStopWait = 120;
