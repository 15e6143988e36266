#ifndef TESTS_DRIVER_PARSECOMMANDLINE_H
#define TESTS_DRIVER_PARSECOMMANDLINE_H

#include "driver/Options.h"

#include <memory>
#include <string>
#include <vector>

namespace drivertest {

/// The settings built in-process from the installer's command line
/// "morvane args...", as the program builds them at start-up; what the
/// settings throw passes through.
inline std::unique_ptr<Options> parseCommandLine(const std::vector<std::string>& args)
{
    std::vector<std::string> all{"morvane"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    return std::unique_ptr<Options>(new Options(static_cast<int>(all.size()), argv.data()));
}

}  // namespace drivertest

#endif
