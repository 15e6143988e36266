#include "install/YumFixture.h"

#include "support/TestSupport.h"

#include <sstream>
#include <stdexcept>

namespace yumtest {

namespace {

const std::string dataDir = std::string(MORVANE_TEST_DIR) + "/install/data";

}  // namespace

const std::string& state()
{
    static const std::string path = "/tmp/yumstand";
    return path;
}

void installStandIns()
{
    if (!testsupport::insideSandbox()) {
        throw std::runtime_error("the yum stand-ins are placed inside the sandbox only");
    }
    // The repository directory is emptied as well, so each test starts without repositories.
    testsupport::sh("rm -rf " + state() + " /etc/yum.repos.d && mkdir -p " + state() + " /etc/yum.repos.d && install -m 755 " +
                    dataDir + "/yum_standin.sh /usr/bin/yum && install -m 755 " + dataDir +
                    "/python_standin.sh /usr/bin/python");
}

void useRealScript()
{
    testsupport::sh("rm -rf /usr/share/yum-cli && cp -r " + dataDir + "/yum-cli /usr/share/yum-cli && touch " +
                    state() + "/real");
}

void setState(const std::string& name, const std::string& content)
{
    testsupport::writeFile(state() + "/" + name, content);
}

std::vector<std::vector<std::string>> calls(const std::string& file)
{
    std::vector<std::vector<std::string>> all;
    std::istringstream in(testsupport::readFile(state() + "/" + file));
    std::string line;
    while (std::getline(in, line)) {
        // A "--" line opens a new call: "--", "info", "d" gives {{"info", "d"}}. Lines before the
        // first one are dropped.
        if (line == "--") {
            all.emplace_back();
        } else if (!all.empty()) {
            all.back().push_back(line);
        }
    }
    return all;
}

enginetest::TreeSystem centos7()
{
    enginetest::TreeSystem system;
    system.vendor = "CentOS";
    system.version = "7";
    return system;
}

enginetest::ProductSpec yumProduct(const std::string& id, const std::string& attributes, const std::string& elements)
{
    enginetest::ProductSpec spec{id, enginetest::component(id, "base"), ""};
    spec.buildAttributes = attributes;
    spec.buildElements = elements;
    return spec;
}

}  // namespace yumtest
