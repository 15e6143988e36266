#ifndef TESTS_COMPONENTS_RPMFIXTURE_H
#define TESTS_COMPONENTS_RPMFIXTURE_H

#include "support/RpmBuilder.h"
#include "support/TestSupport.h"

#include <sstream>
#include <string>

namespace comptest {

/// Builds one empty package of the name and version (noarch, or for the
/// architecture given) into a directory of its own below dir; returns its file.
inline std::string rpmPackage(const std::string& name, const std::string& version, const std::string& dir,
                              const std::string& arch = std::string())
{
    const auto files = testsupport::rpm::buildText(
        "Name: " + name + "\nVersion: " + version + "\nRelease: 1\nSummary: components fixture\nLicense: MIT\n" +
            (arch.empty() ? "BuildArch: noarch\n" : "") + "%description\nFixture.\n%files\n",
        dir + "/" + name + "-" + version + (arch.empty() ? "" : "." + arch), arch);
    return files.at(0);
}

/// The package element of a build description for the package file.
inline std::string packageElement(const std::string& file)
{
    const auto query = testsupport::sh(
        "rpm -qp --queryformat '%{NAME} %{VERSION} %{RELEASE} %{ARCH} %{BUILDTIME}\\n' '" + file +
        "' && md5sum < '" + file + "' && stat -c %s '" + file + "'");
    std::istringstream in(query.out);
    std::string name, version, release, arch, buildtime, md5, dash, size;
    in >> name >> version >> release >> arch >> buildtime >> md5 >> dash >> size;
    return "<package name=\"" + name + "\" file=\"" + file.substr(file.rfind('/') + 1) + "\" version=\"" + version +
           "\" release=\"" + release + "\" arch=\"" + arch + "\" md5=\"" + md5 + "\" buildtime=\"" + buildtime +
           "\" size=\"" + size + "\"/>";
}

}  // namespace comptest

#endif
