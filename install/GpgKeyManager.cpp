#include "install/GpgKeyManager.h"

#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

const char* const productKeyIdentities[2] = {
    "gpg(Quarn Packaging Team <packaging@quarn.invalid>)",
    "gpg(Quarn Release Team <release@quarn.invalid>)",
};

namespace {

constexpr const char* keyFileTemplate = "/tmp/gpg.public.key.XXXXXXXX";

/// Runs an import command with its output in the log. Its exit status does
/// not change the run, but a failure is named, so that a later refusal of
/// unsigned packages by the package tool can be traced back to it.
bool runImport(const std::string& command)
{
    std::istringstream input;
    std::ostringstream output;
    std::unique_ptr<ChildProcess> child = ChildProcess::create(command, &input, &output, &output);
    const int status = child->wait(true);
    const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (rc != 0) {
        Log::Line(Log::warning) << "Warning: signing key import failed (rc = " << rc << "): " << command;
    }
    return rc == 0;
}

/// rpm 4.17 and later summarise an imported key as its user id followed by
/// " public key" instead of "gpg(" + user id + ")".
std::string newerRpmSummary(const std::string& identity)
{
    return identity.substr(4, identity.size() - 5) + " public key";
}

}  // namespace

GpgKeyManager::~GpgKeyManager() = default;

AutoremovedTempfile::AutoremovedTempfile(const std::string& text) : filePath(keyFileTemplate)
{
    // A failed write is left to the import, which then finds no key.
    bool created = false;
    const int errnum = fileops::createTemporaryFile(filePath, text + "\n", &created);
    if (!created) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << "Can not create temporary file to store gpg public key: " << std::strerror(errnum);
    }
}

AutoremovedTempfile::~AutoremovedTempfile()
{
    ::unlink(filePath.c_str());
}

bool AptGpgKeyManager::importKey(const std::string& key)
{
    AutoremovedTempfile file(key);
    return runImport("/usr/bin/apt-key add " + file.path());
}

bool YumGpgKeyManager::importKey(const std::string& key)
{
    removeInstalledQuarnKeys();
    AutoremovedTempfile file(key);
    return runImport("/bin/rpm --import " + file.path());
}

std::unique_ptr<GpgKeyManager> createGpgKeyManager()
{
    const Opsys system = Opsys::get();
    if (system.isDebianFamily()) {
        return std::make_unique<AptGpgKeyManager>();
    }
    if (system.isRedHatFamily()) {
        return std::make_unique<YumGpgKeyManager>();
    }
    throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
        << "GpgKeyManager is not implemented for current OS";
}

void removeInstalledQuarnKeys()
{
    // The glob is quoted so that a file of that name in the working directory cannot change the query.
    const std::string query =
        "rpm -qa 'gpg-pubkey*' --queryformat '%{Name}-%{Version}-%{Release} %{Summary}\\n'";
    std::istringstream input;
    std::ostringstream output, errors;
    std::vector<std::string> names;
    bool ok = false;
    try {
        std::unique_ptr<ChildProcess> child = ChildProcess::create(query, &input, &output, &errors);
        ok = child->wait(true) == 0;
    } catch (error&) {
        ok = false;
    }
    if (!ok) {
        Log::Line(Log::info) << "removeInstalledQuarnKeys"
                             << ": " << query << "\n"
                             << errors.str();
        return;
    }
    std::istringstream lines(output.str());
    for (std::string line; std::getline(lines, line);) {
        const std::string::size_type blank = line.find(' ');
        if (blank == std::string::npos) {
            Log::Line(Log::debug) << "Unable to find whitespace delimeter in line: " << line;
            continue;
        }
        const std::string summary = line.substr(blank + 1);
        for (const char* identity : productKeyIdentities) {
            if (summary == identity || summary == newerRpmSummary(identity)) {
                names.push_back(line.substr(0, blank));
                break;
            }
        }
    }
    if (names.empty()) {
        return;
    }
    std::string erase = "rpm -e --allmatches";
    for (const std::string& name : names) {
        // Names come from rpm's own listing; they are still kept to one word each.
        erase += " " + shellWord(name);
    }
    std::istringstream eraseInput(errors.str());
    std::ostringstream eraseOutput;
    try {
        std::unique_ptr<ChildProcess> child = ChildProcess::create(erase, &eraseInput, &eraseOutput, &eraseOutput);
        child->wait(true);
    } catch (error&) {
        Log::Line(Log::info) << "removeInstalledQuarnKeys"
                             << ": " << erase << "\n"
                             << errors.str() << eraseOutput.str();
    }
}
