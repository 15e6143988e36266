/*
 * Builds the inputs of apt install tests and reads back the outcome. makeDeb builds packages,
 * publishProduct puts packages into a repository below the served directory, and aptProduct and
 * debComponent write the catalog text that leads a product to them. installedVersion then asks
 * dpkg what is really installed.
 */
#include "install/AptFixture.h"

#include "support/DebBuilder.h"

namespace apttest {

void AptWorld::publishProduct(const std::string& dir, const std::vector<std::string>& packages,
                              const testsupport::apt::SigningKey* key)
{
    testsupport::apt::publish(served / dir, testsupport::apt::ReleaseInfo(), {{"main", packages}}, key);
}

enginetest::ProductSpec aptProduct(const std::string& id, const std::string& components, const std::string& key,
                                   const std::string& extra)
{
    enginetest::ProductSpec spec{id, components, ""};
    // The key alone decides gpgcheck: an empty one gives "no" and, below, no key element, so the
    // two agree.
    spec.buildAttributes = "apt_source=\"repo bookworm main\" os_release_name=\"bookworm\" gpgcheck=\"" +
                           std::string(key.empty() ? "no" : "yes") + "\" " + extra;
    if (!key.empty()) {
        // In a CDATA section the armour keeps its line breaks.
        spec.buildElements = "<gpg_public_key><![CDATA[" + key + "]]></gpg_public_key>";
    }
    return spec;
}

std::string debComponent(const std::string& productId, const std::string& name, const std::string& more)
{
    // Product "quarn" and name "base" give "quarn-base" and the file "quarn-base_1.0-1_all.deb";
    // md5 and size are fixed text, not read from a package.
    const std::string key = productId + "-" + name;
    return "<component name=\"" + name + "\" description=\"" + name + "\"><keypackages><keypackage name=\"" + key +
           "\"/></keypackages><package name=\"" + key + "\" file=\"" + key + "_1.0-1_all.deb\" version=\"1.0\" " +
           "release=\"1\" arch=\"all\" md5=\"0123456789abcdef0123456789abcdef\" buildtime=\"100\" size=\"1\"/>" +
           more + "</component>\n";
}

std::string makeDeb(const std::string& dir, const std::string& name, const std::string& version,
                    const std::map<std::string, std::string>& fields,
                    const std::map<std::string, std::string>& scripts)
{
    // The one file holds the version, so its content tells which version was unpacked.
    testsupport::deb::Recipe recipe{name, version, "all", fields, {{"/opt/qtest/" + name, version + "\n"}}};
    recipe.scripts = scripts;
    return testsupport::deb::build(recipe, dir);
}

std::string installedVersion(const std::string& name)
{
    const testsupport::RunResult result =
        testsupport::sh("dpkg-query -W -f='${Status} ${Version}' " + name + " 2>/dev/null");
    // "install ok installed 1.0-1" gives "1.0-1"; a removed package that left its configuration
    // ("deinstall ok config-files") or an unknown one gives an empty string.
    const std::string prefix = "install ok installed ";
    return result.out.compare(0, prefix.size(), prefix) == 0 ? result.out.substr(prefix.size()) : std::string();
}

}  // namespace apttest
