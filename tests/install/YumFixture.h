#ifndef TESTS_INSTALL_YUMFIXTURE_H
#define TESTS_INSTALL_YUMFIXTURE_H

#include "install/EngineFixture.h"

#include <string>
#include <vector>

/// The yum road in the sandbox, where neither yum nor Python 2 with yum's
/// modules exists: stand-ins for /usr/bin/yum and /usr/bin/python speak the
/// command-line contracts the installer relies on (tests/install/data), and
/// the installer runs unchanged. Their state lives in /tmp/yumstand.
namespace yumtest {

/// Where yum reads its repositories, and the file of them the installer
/// writes there for its run.
const std::string repoDir = "/etc/yum.repos.d/";
const std::string temporaryFile = repoDir + "morvane-sources.repo";
/// The installation script the installer writes and runs.
const std::string script = "/usr/local/hvd/bin/yum_install";

/// The stand-ins' state directory.
const std::string& state();

/// Puts the yum and python stand-ins in place with an empty state. Only
/// inside the sandbox: elsewhere it throws without touching anything.
void installStandIns();
/// Makes /usr/bin/python run the installation script itself with Python 3,
/// against the stand-in yum modules in /usr/share/yum-cli.
void useRealScript();
/// Writes a stand-in file of the state directory.
void setState(const std::string& name, const std::string& content);

/// The argument lists a stand-in recorded ("yum-argv" or "python-argv"), in
/// call order; the python stand-in's lists start with the script's arguments.
std::vector<std::vector<std::string>> calls(const std::string& file);

/// The system the yum road's test trees are for.
enginetest::TreeSystem centos7();

/// The configurator's tree: a product of the engine's test catalog for
/// CentOS 7 with further build attributes and elements.
enginetest::ProductSpec yumProduct(const std::string& id, const std::string& attributes,
                                   const std::string& elements = std::string());

}  // namespace yumtest

#endif
