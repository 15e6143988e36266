/*
 * Builds a complete update source in a temporary directory: it copies the templates, builds real
 * Debian and RPM packages, writes the indexes over them and fills the product descriptions in
 * last. That order matters, because an index reads finished packages and a description carries
 * their checksums and sizes. The map packagePaths ties the steps together: the constructor fills
 * it, and install() and packageFiles() read it. As the map is shared by the whole process, it
 * describes the Source built most recently.
 */
#include "MirrorFixture.h"

#include "common/Md5.h"
#include "common/TextUtils.h"
#include "support/DebBuilder.h"
#include "support/RpmBuilder.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>

using testsupport::readFile;
using testsupport::sh;
using testsupport::writeFile;

namespace mirrortest {

namespace {

const std::string templates = std::string(MORVANE_TEST_DIR) + "/install/data/mirror";

/// Package file name -> path below the source.
std::map<std::string, std::string> packagePaths;

// A setup command that fails throws with its command line and output, so a missing tool is
// reported here and not as a puzzling failure of a mirror test.
void checked(const std::string& command)
{
    const testsupport::RunResult r = sh(command + " 2>&1");
    if (r.exitCode != 0) {
        throw std::runtime_error(command + ": " + r.out);
    }
}

// With a subpackage one spec yields two packages. "%package -n" gives the full name, so "qcore"
// with "qboot" makes qboot-12.0-1 and not qcore-qboot-12.0-1. The empty %files sections are needed
// because rpmbuild writes no binary package without one.
std::string rpmSpec(const std::string& name, const std::string& version, const std::string& release,
                    const std::string& subpackage)
{
    std::string spec = "Name: " + name + "\nVersion: " + version + "\nRelease: " + release +
                       "\nSummary: mirror test\nLicense: none\nBuildArch: noarch\n\n%description\n" + name +
                       "\n\n%files\n";
    if (!subpackage.empty()) {
        spec += "\n%package -n " + subpackage + "\nSummary: mirror test\n\n%description -n " + subpackage + "\n" +
                subpackage + "\n\n%files -n " + subpackage + "\n";
    }
    return spec;
}

}  // namespace

Source::Source()
{
    // The "/." copies what the template directory contains, not the directory itself, so the
    // catalog lies at the top of the source.
    checked("cp -r " + shellQuote(templates) + "/. " + shellQuote(root()));
    // Entries of an earlier Source would make install() look for package files that this one may
    // not have yet.
    packagePaths.clear();
    auto debs = [this](const std::string& name, const std::string& version, const std::string& directory) {
        testsupport::deb::Recipe recipe;
        recipe.name = name;
        recipe.version = version;
        // The version inside the file gives 12.0-1 and 12.0-2 of one package different contents.
        recipe.files = {{"/opt/" + name + "/VERSION", version + "\n"}};
        const std::string file = testsupport::deb::build(recipe, *this / directory);
        // The base name is the key used by the placeholders:
        // "addons/backup-1/dist-deb/quarn-backup_1.0-1_all.deb" is filed under
        // "quarn-backup_1.0-1_all.deb".
        const std::string base = file.substr(file.rfind('/') + 1);
        packagePaths[base] = directory + "/" + base;
    };
    debs("quarn-core", "12.0-1", "12.0/dist-deb");
    debs("quarn-boot", "12.0-1", "12.0/dist-deb/boot");
    debs("quarn-core", "12.0-2", "12.0/updates-deb");
    debs("quarn-extra", "12.0-1", "12.0/shared/dist-extra");
    debs("quarn-backup", "1.0-1", "addons/backup-1/dist-deb");
    // The apt repository "apt" indexes the build's packages where they lie,
    // beside it; signed by no one, it has a Release file only.
    checked("mkdir -p " + shellQuote(*this / "apt/dists/bookworm/main/binary-amd64") + " && cd " +
            shellQuote(*this / "apt") + " && dpkg-scanpackages --multiversion ../12.0/dist-deb /dev/null 2>/dev/null | "
            "gzip -9n > dists/bookworm/main/binary-amd64/Packages.gz");
    testsupport::writeFile(*this / "apt/dists/bookworm/Release", "Origin: Quarn\nCodename: bookworm\n");
    testsupport::deb::writePackagesIndex(*this / "12.0/shared/dist-extra", *this / "12.0/debian/extra/Packages.gz");
    // Reads the apt index written above and so has to follow it. Both headers.gz files get the
    // same text, and -n keeps names and times out of them.
    checked("cd " + shellQuote(*this / "12.0") + " && zcat ../apt/dists/bookworm/main/binary-amd64/Packages.gz | "
            "gzip -n > dist-deb/headers.gz && gzip -nc dist-deb/headers.gz > updates-deb/headers.gz");

    auto rpms = [this](const std::string& spec, const std::string& directory) {
        // The packages are built in a directory that vanishes when the lambda returns, so each one
        // must be moved into the source before that.
        const testsupport::TempDir out;
        const std::vector<std::string> built = testsupport::rpm::buildText(spec, out.path());
        checked("mkdir -p " + shellQuote(*this / directory));
        for (const std::string& file : built) {
            const std::string base = file.substr(file.rfind('/') + 1);
            checked("mv " + shellQuote(file) + " " + shellQuote(*this / directory));
            packagePaths[base] = directory + "/" + base;
        }
    };
    rpms(rpmSpec("qcore", "12.0", "1", "qboot"), "12.0/dist-rpm");
    rpms(rpmSpec("qcore", "12.0", "2", ""), "12.0/updates-rpm");
    rpms(rpmSpec("libx", "1.0", "1", "qbackup"), "12.0/thirdparty-rpm");
    // libx and qbackup come from one spec and land together. The add-on's package is moved out
    // before the headers and metadata are made, or the third-party part would list it.
    checked("mkdir -p " + shellQuote(*this / "addons/backup-1/dist-rpm") + " && mv " +
            shellQuote(*this / "12.0/thirdparty-rpm/qbackup-1.0-1.noarch.rpm") + " " +
            shellQuote(*this / "addons/backup-1/dist-rpm/"));
    // Without the new path install() would throw, as it checks the file of every entry.
    packagePaths["qbackup-1.0-1.noarch.rpm"] = "addons/backup-1/dist-rpm/qbackup-1.0-1.noarch.rpm";
    for (const char* part : {"12.0/dist-rpm", "12.0/updates-rpm", "12.0/thirdparty-rpm"}) {
        const std::string directory = *this / part;
        std::vector<std::string> files;
        for (const auto& entry : packagePaths) {
            // The slash is part of the comparison: for "12.0/dist-rpm" the first 14 characters
            // must match, so a directory that merely starts with that name is not taken in.
            if (entry.second.compare(0, std::string(part).size() + 1, std::string(part) + "/") == 0) {
                files.push_back(*this / entry.second);
            }
        }
        testsupport::rpm::writeHeaders(files, directory + "/headers.gz");
        // Simple names leave the checksum out of the metadata file names, so tests can ask for
        // "repodata/primary.xml.gz" directly.
        checked("createrepo_c --quiet --no-database --simple-md-filenames " + shellQuote(directory));
    }
    for (const char* description :
         {"12.0/deb12.inf3", "12.0/shared/extra.inf3", "12.0/deb12-lite.inf3", "12.0/centos7.inf3",
          "addons/backup-1/deb12.inf3", "addons/backup-1/centos7.inf3"}) {
        install(description);
    }
}

void Source::install(const std::string& name)
{
    // Starting from the template each time makes the call repeatable: after a package has changed,
    // another call writes its new checksum and size.
    std::string text = readFile(templates + "/" + name);
    for (const auto& entry : packagePaths) {
        const std::string placeholder = "@" + entry.first + "@";
        const std::string path = *this / entry.second;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            throw std::runtime_error("no package file " + path);
        }
        const std::string attributes = "md5=\"" + md5HexOfFile(path) + "\" buildtime=\"1700000000\" size=\"" +
                                       std::to_string(st.st_size) + "\"";
        // The search goes on at the replaced spot. It ends because the inserted attributes contain
        // no "@" and so cannot form the placeholder again.
        for (std::string::size_type at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at)) {
            text.replace(at, placeholder.size(), attributes);
        }
    }
    writeFile(*this / name, text);
}

std::vector<std::string> Source::files() const
{
    std::vector<std::string> result;
    for (const std::string& file : filesBelow(root())) {
        // These templates serve single tests and are not part of what a usual run copies.
        if (file != "products-noaddon.inf3" && file != "hostile.xml") {
            result.push_back(file);
        }
    }
    return result;
}

std::vector<std::string> Source::packageFiles() const
{
    std::vector<std::string> result;
    for (const auto& entry : packagePaths) {
        result.push_back(entry.second);
    }
    // The map is ordered by file name, not by path: libx comes before qboot there, yet
    // "12.0/dist-rpm/" sorts before "12.0/thirdparty-rpm/".
    std::sort(result.begin(), result.end());
    return result;
}

std::vector<std::string> filesBelow(const std::string& directory)
{
    // The C locale sorts by bytes, so two listings can be compared element by element. If the
    // directory does not exist, cd fails, nothing is listed and the result is empty.
    const testsupport::RunResult listed = sh("cd " + shellQuote(directory) + " && find . -type f | sed 's|^\\./||' | "
                                             "LC_ALL=C sort");
    std::vector<std::string> result;
    std::istringstream in(listed.out);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

}  // namespace mirrortest
