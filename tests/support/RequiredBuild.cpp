/*
 * Sets up a served catalog that demands a given installer version, with the matching build beside
 * it when asked for. The constructor copies and edits the catalog, writes a wrapper script as the
 * build, scripts the answers for its checksum, and starts the server last, when all of that is on
 * disk. A step that fails throws, so no test gets a half-made setup.
 */
#include "support/RequiredBuild.h"

#include "common/Md5.h"

#include <sys/stat.h>

#include <stdexcept>

namespace testsupport {

void copyCatalogRequiring(const std::string& dir, const std::string& version)
{
    if (sh("cp -r " + std::string(MORVANE_SOURCE_DIR) + "/examples/catalog/. " + dir).exitCode != 0) {
        throw std::runtime_error("cannot copy the sample catalog to " + dir);
    }
    std::string catalog = readFile(dir + "/products.inf3");
    const std::string::size_type root = catalog.find("<vendors>");
    if (root == std::string::npos) {
        throw std::runtime_error("the sample catalog file has no <vendors>");
    }
    // 9 is the length of "<vendors>", so the requirement lands right behind the opening tag.
    // version goes in unescaped and must be fit for an XML attribute.
    catalog.insert(root + 9, "\n  <exact_required_morvane version=\"" + version + "\"/>");
    writeFile(dir + "/products.inf3", catalog);
}

RequiredWebBuild::RequiredWebBuild(const std::string& binaryName, const std::string& version, bool withBuild,
                                   int delay, int failedAttempts)
{
    copyCatalogRequiring(served.path(), version);
    if (::mkdir((served / "Nordavine_Installer").c_str(), 0755) != 0) {
        throw std::runtime_error("cannot make the build directory beside the catalog");
    }
    const std::string path = served / ("Nordavine_Installer/" + binaryName);
    std::string md5 = "0123456789abcdef0123456789abcdef";
    if (withBuild) {
        // bash rather than sh, for exec -a: it hands the script's own $0 to the real binary as its
        // name.
        writeFile(path, "#!/bin/bash\n"
                        "if [ \"$1\" = --print-version-of-this-binary ]; then echo ' " +
                            version +
                            " '; exit 0; fi\n"
                            "exec -a \"$0\" " MORVANE_BINARY " \"$@\" --disable-self-upgrade\n");
        if (::chmod(path.c_str(), 0755) != 0) {
            throw std::runtime_error("cannot make " + path + " executable");
        }
        // Taken after the script is written, since it has to match the bytes that are served.
        md5 = md5HexOfFile(path);
    }
    std::string answers;
    for (int i = 0; i < failedAttempts; ++i) {
        // With failedAttempts 2 the list holds two 404 answers and then the delayed checksum.
        answers += "{\"status\": 404, \"body\": \"gone\"}, ";
    }
    writeFile(script / "answers.json", "{\"/Nordavine_Installer/" + binaryName + ".md5sum\": [" + answers +
                                           "{\"body\": \"" + md5 + "  " + binaryName + "\\n\", \"delay\": " +
                                           std::to_string(delay) + "}]}");
    server.reset(new LoopbackServer({"--root", served.path(), "--script", script / "answers.json"}));
}

}  // namespace testsupport
