#ifndef DRIVER_OPTIONS_H
#define DRIVER_OPTIONS_H

// Interim settings with the few switches the start-up needs; the full
// settings object with both command-line grammars replaces it.

#include <string>

/// Proxy settings shared by all downloads.
struct ProxySettings {
    std::string host;
    int port = 3128;
    std::string user;
    std::string password;
};

class Options {
public:
    /// Remembers the command line the singleton is built from.
    static void saveArguments(int argc, char** argv);
    /// The process-wide settings, built on first use.
    static Options* instance();

    bool isBackgroundRun() const;
    bool isCompletionRequest() const;

    int runMode = 0;
    int action = 0;
    bool debug = false;
    bool disableSelfUpgrade = false;
    bool noDaemon = false;
    std::string notifyEmail;
    bool removeEverything = false;
    bool interactiveUninstall = false;
    bool truncateLog = false;
    bool separateLogs = false;
    ProxySettings proxy;

    static int savedArgc;
    static char** savedArgv;

private:
    Options(int argc, char** argv);
};

// xmlOutput, statusPrefix and noClear are defined in common/OutputMode.cpp
// (the reports below this folder read them); do not define them here.
#include "common/OutputMode.h"

#endif
