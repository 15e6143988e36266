#ifndef TESTS_SUPPORT_EXTENSIONSTANDIN_H
#define TESTS_SUPPORT_EXTENSIONSTANDIN_H

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

/// The stand-in of the panel's extension tool (support/extension_standin.sh)
/// at the tool's real path, with a fresh state directory; inside the test
/// sandbox only. See the script for what the state files do.
class ExtensionStandIn {
public:
    static constexpr const char* toolPath = "/usr/local/hvd/bin/extension";
    static constexpr const char* state = "/tmp/extension-standin";

    /// One recorded run of the tool.
    struct Call {
        std::vector<std::string> args;
        /// The value of QUARN_INTERNAL_PHP_EXEC, or "unset".
        std::string env;
    };

    ExtensionStandIn()
    {
        if (!insideSandbox()) {
            ADD_FAILURE() << "the extension tool stand-in is placed inside the sandbox only";
            return;
        }
        sh("rm -rf " + std::string(state) + " && mkdir -p /usr/local/hvd/bin " + state + "/installed && cp " +
           MORVANE_TEST_DIR + "/support/extension_standin.sh " + toolPath + " && chmod 755 " + toolPath);
    }
    ~ExtensionStandIn() { sh("rm -rf " + std::string(state) + " " + toolPath); }
    ExtensionStandIn(const ExtensionStandIn&) = delete;
    ExtensionStandIn& operator=(const ExtensionStandIn&) = delete;

    /// What --list prints, and its exit status.
    void list(const std::string& text, int status = 0)
    {
        writeFile(std::string(state) + "/list", text);
        writeFile(std::string(state) + "/list-status", std::to_string(status));
    }
    /// Marks an extension installed at fullVersion.
    void installed(const std::string& code, const std::string& fullVersion)
    {
        answerInfo(code, "<extension fullVersion=\"" + fullVersion + "\"/>\n");
    }
    /// What --get-xml-info CODE prints, exit status 0.
    void answerInfo(const std::string& code, const std::string& document)
    {
        writeFile(std::string(state) + "/installed/" + code, document);
    }
    /// Makes "upgrade", "uninstall" or "info" fail with this standard error.
    void fail(const std::string& command, const std::string& errorOutput)
    {
        writeFile(std::string(state) + "/fail-" + command, errorOutput);
    }
    /// Each call sleeps this long first.
    void sleep(const std::string& seconds) { writeFile(std::string(state) + "/sleep", seconds); }
    /// Takes the tool away.
    void remove() { sh(std::string("rm -f ") + toolPath); }

    /// The calls so far, in order.
    std::vector<Call> calls() const
    {
        std::vector<std::string> names = entries(std::string(state) + "/calls");
        std::sort(names.begin(), names.end());
        std::vector<Call> result;
        for (const std::string& name : names) {
            const std::string dir = std::string(state) + "/calls/" + name;
            Call call;
            call.env = readFile(dir + "/env");
            for (int i = 1;; ++i) {
                struct stat st;
                const std::string arg = dir + "/arg" + std::to_string(i);
                if (::stat(arg.c_str(), &st) != 0) {
                    break;
                }
                call.args.push_back(readFile(arg));
            }
            result.push_back(call);
        }
        return result;
    }
    /// The calls' arguments, each call's joined by blanks, calls joined by " | ".
    std::string callText() const
    {
        std::string text;
        for (const Call& call : calls()) {
            std::string line;
            for (const std::string& arg : call.args) {
                line += (line.empty() ? "" : " ") + arg;
            }
            text += (text.empty() ? "" : " | ") + line;
        }
        return text;
    }

private:
    static std::vector<std::string> entries(const std::string& directory)
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir(directory.c_str())) {
            while (dirent* entry = readdir(dir)) {
                if (entry->d_name[0] != '.') {
                    names.push_back(entry->d_name);
                }
            }
            closedir(dir);
        }
        return names;
    }
};

}  // namespace testsupport

#endif
