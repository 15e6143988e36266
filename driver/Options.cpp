#include "driver/Options.h"

#include "common/error.h"

#include <cstring>

int Options::savedArgc = 0;
char** Options::savedArgv = nullptr;

void Options::saveArguments(int argc, char** argv)
{
    savedArgc = argc;
    savedArgv = argv;
}

Options* Options::instance()
{
    static Options* options = new Options(savedArgc, savedArgv);
    return options;
}

Options::Options(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--version") || !std::strcmp(a, "-v")) {
            runMode = 5;
        } else if (!std::strcmp(a, "--print-version-of-this-binary")) {
            runMode = 6;
        } else if (!std::strcmp(a, "--debug")) {
            debug = true;
        } else if (!std::strcmp(a, "--enable-xml-output")) {
            xmlOutput = true;
        } else {
            throw error(2, 1, 1, 2) << "Unknown option: " << a;
        }
    }
}

bool Options::isBackgroundRun() const
{
    return action == 9 && xmlOutput && !noDaemon;
}

bool Options::isCompletionRequest() const
{
    return false;
}
