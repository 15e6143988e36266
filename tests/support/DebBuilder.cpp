/*
 * Builds small .deb packages for tests from a recipe, and indexes a directory of them for apt.
 * build lays out a package tree in a temporary directory, adds the control file and maintainer
 * scripts, and has dpkg-deb pack it into outDir.
 */
#include "support/DebBuilder.h"

#include "common/TextUtils.h"
#include "support/TestSupport.h"

#include <stdexcept>

namespace testsupport {
namespace deb {

namespace {

void checked(const std::string& what, const std::string& command)
{
    const RunResult result = sh(command + " 2>&1");
    if (result.exitCode != 0) {
        throw std::runtime_error(what + " failed (exit " + std::to_string(result.exitCode) + "): " + result.out);
    }
}

}  // namespace

std::string build(const Recipe& recipe, const std::string& outDir)
{
    TempDir work;
    const std::string root = work / "root";
    checked("preparing " + recipe.name, "mkdir -p " + shellQuote(root + "/DEBIAN") + " " + shellQuote(outDir));
    for (const auto& file : recipe.files) {
        // Keeps test packages from installing over the system's own files.
        if (file.first.compare(0, 5, "/opt/") != 0 || file.first.find("/../") != std::string::npos) {
            throw std::runtime_error("package files lie below /opt only: " + file.first);
        }
        const std::string path = root + file.first;
        checked("preparing " + file.first, "mkdir -p " + shellQuote(path.substr(0, path.rfind('/'))));
        writeFile(path, file.second);
    }
    std::string control = "Package: " + recipe.name + "\nVersion: " + recipe.version +
                          "\nArchitecture: " + recipe.architecture +
                          "\nMaintainer: Morvane Tests <tests@localhost>\nDescription: test package " + recipe.name +
                          "\n";
    // Extra fields follow the fixed ones in the same stanza, so a value must not contain an empty
    // line, which would end it.
    for (const auto& field : recipe.fields) {
        control += field.first + ": " + field.second + "\n";
    }
    writeFile(root + "/DEBIAN/control", control);
    for (const auto& script : recipe.scripts) {
        const std::string path = root + "/DEBIAN/" + script.first;
        // Recipes give only the script's body; dpkg needs the interpreter line and the executable
        // bit to run it.
        writeFile(path, "#!/bin/sh\n" + script.second);
        checked("preparing " + script.first, "chmod 0755 " + shellQuote(path));
    }
    const std::string::size_type colon = recipe.version.find(':');
    // File names leave out the epoch: version "1:2.0-1" gives "2.0-1", while the control file
    // keeps the whole version.
    const std::string fileVersion = colon == std::string::npos ? recipe.version : recipe.version.substr(colon + 1);
    const std::string file = outDir + "/" + recipe.name + "_" + fileVersion + "_" + recipe.architecture + ".deb";
    // --root-owner-group records root as the owner of the packed files, whoever runs the tests.
    checked("dpkg-deb of " + recipe.name, "dpkg-deb --root-owner-group -Zgzip --build " + shellQuote(root) + " " +
                                              shellQuote(file));
    return file;
}

void writePackagesIndex(const std::string& directory, const std::string& indexFile)
{
    // The index is written after the change of directory, so indexFile must be absolute. Scanning
    // "." makes the Filename fields relative to directory.
    checked("indexing " + directory, "mkdir -p " + shellQuote(indexFile.substr(0, indexFile.rfind('/'))) +
                                         " && cd " + shellQuote(directory) +
                                         " && dpkg-scanpackages --multiversion . /dev/null | gzip -9n > " +
                                         shellQuote(indexFile));
}

}  // namespace deb
}  // namespace testsupport
