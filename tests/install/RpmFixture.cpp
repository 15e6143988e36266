/*
 * Writes spec texts for small test packages and puts a shell script named rpm ahead of the real
 * one to log its arguments. The script and the functions that read the log share one directory
 * under /tmp, which installRecorder creates, so it comes first. The rpm commands spelled out here
 * use the full path /usr/bin/rpm and so stay out of the log.
 */
#include "install/RpmFixture.h"

#include "support/RpmBuilder.h"
#include "support/TestSupport.h"

#include <sstream>
#include <stdexcept>

namespace rpmtest {

namespace {

const std::string recorderDir = "/tmp/rpm-recorder";

}  // namespace

// The list must not be empty: its first recipe becomes the main package and the others
// subpackages, where -n keeps each name as given, without the main package's name as prefix.
std::string specOf(const std::vector<Recipe>& packages, bool noarch, const std::string& version)
{
    std::ostringstream spec;
    spec << "Name: " << packages.front().name << "\nVersion: " << version
         << "\nRelease: 1\nSummary: test\nLicense: none\n" << (noarch ? "BuildArch: noarch\n" : "")
         << packages.front().tags << "\n%description\ntest\n";
    for (std::size_t i = 1; i < packages.size(); ++i) {
        spec << "%package -n " << packages[i].name << "\nSummary: test\n" << packages[i].tags << "\n%description -n "
             << packages[i].name << "\ntest\n";
    }
    spec << "%install\nmkdir -p %{buildroot}/opt/qtest\n";
    for (const Recipe& p : packages) {
        spec << "echo " << p.name << " " << version << " > %{buildroot}/opt/qtest/" << p.name << "\n";
    }
    for (const Recipe& p : packages) {
        // The scripts follow the file list directly, so they must open with a section line of
        // their own, or rpmbuild would read them as files.
        spec << "%files -n " << p.name << "\n/opt/qtest/" << p.name << "\n" << p.scripts << "\n";
    }
    return spec.str();
}

void installRecorder()
{
    if (!testsupport::insideSandbox()) {
        throw std::runtime_error("the recording rpm is placed inside the sandbox only");
    }
    testsupport::sh("rm -rf " + recorderDir + " && mkdir -p " + recorderBin());
    // A call "rpm -U a.rpm" adds the line "-U|a.rpm|". The full path keeps the script from finding
    // itself in PATH, and exec hands the real exit status to the caller.
    testsupport::writeFile(recorderBin() + "/rpm",
                           "#!/bin/sh\n{ for a in \"$@\"; do printf '%s|' \"$a\"; done; echo; } >> " + recorderDir +
                               "/argv\nexec /usr/bin/rpm \"$@\"\n");
    testsupport::sh("chmod 755 " + recorderBin() + "/rpm && touch " + recorderDir + "/argv");
}

std::string recorderBin()
{
    return recorderDir + "/bin";
}

std::vector<std::string> rpmCalls()
{
    std::vector<std::string> calls;
    std::istringstream in(testsupport::readFile(recorderDir + "/argv"));
    for (std::string line; std::getline(in, line);) {
        calls.push_back(line);
    }
    return calls;
}

std::vector<std::string> rpmChanges()
{
    std::vector<std::string> changes;
    for (const std::string& call : rpmCalls()) {
        // The bar is part of the match, so "-U|--test|a.rpm|" counts, test run included, while
        // "-Uvh|a.rpm|" does not.
        if (call.compare(0, 3, "-U|") == 0 || call.compare(0, 3, "-e|") == 0) {
            changes.push_back(call);
        }
    }
    return changes;
}

void clearCalls()
{
    testsupport::writeFile(recorderDir + "/argv", "");
}

void freshDatabase(const std::vector<std::string>& packageFiles)
{
    // The stand-in owns /bin/sh in the database only: the box's own shell stays.
    static testsupport::TempDir built;
    // Built once per process; the directory is static too, so the package file is still there for
    // later calls.
    static const std::vector<std::string> system = testsupport::rpm::buildText(
        "Name: qsystem\nVersion: 1.0\nRelease: 1\nSummary: test\nLicense: none\nBuildArch: noarch\n"
        "%description\ntest\n%install\nmkdir -p %{buildroot}/bin\necho stand-in > %{buildroot}/bin/sh\n"
        "%files\n/bin/sh\n",
        built.path());
    testsupport::rpm::installFresh(packageFiles);
    const testsupport::RunResult justDb =
        testsupport::sh("/usr/bin/rpm -i --justdb --nodeps --noscripts " + system.front() + " 2>&1");
    if (justDb.exitCode != 0) {
        throw std::runtime_error("recording the system's shell in the rpm database failed: " + justDb.out);
    }
}

std::string installed()
{
    // Sorting makes the text independent of rpm's own listing order.
    return testsupport::sh("/usr/bin/rpm -qa --qf '%{NAME}-%{VERSION}.%{ARCH}\\n' | grep -v '^qsystem-' | sort").out;
}

}  // namespace rpmtest
