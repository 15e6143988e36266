/*
 * Gives each test its own copy of the prepared sample catalog, served on loopback, and lets it
 * publish or withdraw packages there. The constructor copies the tree, starts the server on it
 * and, inside the sandbox, points the system's package source at it. Changes go through the
 * sample-catalog script, called by way of checked(), so a failing step throws with the script's
 * output. Debian packages are built and then handed to publishFile(), while publishRpms() turns
 * the same sample packages into rpms. installedSample() reads back what dpkg has installed.
 */
#include "support/SampleCatalog.h"

#include "common/TextUtils.h"
#include "support/DebBuilder.h"
#include "support/RpmBuilder.h"
#include "support/SavedBox.h"
#include "support/TimeScale.h"

#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

const std::string tool = std::string(MORVANE_SOURCE_DIR) + "/scripts/sample-catalog";

// Returns the command's output with stderr folded in, so callers that use the text rely on the
// command printing nothing else when it succeeds.
std::string checked(const std::string& what, const std::string& command)
{
    const RunResult result = sh(command + " 2>&1");
    if (result.exitCode != 0) {
        throw std::runtime_error(what + " failed (exit " + std::to_string(result.exitCode) + "): " + result.out);
    }
    return result.out;
}

/// The value of a field of a Debian control file; empty when it is missing.
std::string controlField(const std::string& control, const std::string& field)
{
    std::istringstream in(control);
    for (std::string line; std::getline(in, line);) {
        // The colon is part of the comparison, so "Package" does not match a "Package-Type:" line.
        // Just the rest of that one line is returned, without continuation lines: for Description
        // this is the short summary.
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            return trim(line.substr(field.size() + 1));
        }
    }
    return std::string();
}

/// The rpm Requires lines of a Debian Depends field: "a (= 1.0-1), b" gives
/// "Requires: a = 1.0-1" and "Requires: b".
std::string requiresOf(const std::string& depends)
{
    std::string lines;
    std::istringstream in(depends);
    for (std::string item; std::getline(in, item, ',');) {
        std::string requirement;
        // The comparison operator passes through as it is, so Depends may use only those that rpm
        // knows too, such as =, >= and <=.
        for (char c : trim(item)) {
            if (c != '(' && c != ')') {
                requirement += c;
            }
        }
        if (!requirement.empty()) {
            lines += "Requires: " + requirement + "\n";
        }
    }
    return lines;
}

}  // namespace

SampleCatalog::SampleCatalog()
{
    const std::string prepared = SAMPLE_CATALOG_DIR;
    // Checked before copying, so that a missing build target is named instead of a failing cp.
    if (::access((prepared + "/served/products.inf3").c_str(), R_OK) != 0) {
        throw std::runtime_error("the served sample catalog is missing: build the target sample_catalog");
    }
    // The test works on a copy because publishing and withdrawing change the tree. The "/." copies
    // the contents, hidden files included, and not the directory itself.
    checked("copying the sample catalog", "cp -a " + shellQuote(prepared) + "/. " + shellQuote(copy.path()));
    const bool boxed = insideSandbox();
    std::vector<std::string> serving{"--root", served()};
    // Inside the sandbox the server gets the fixed boxPort; elsewhere no port is asked for.
    if (boxed) {
        serving.insert(serving.end(), {"--port", std::to_string(boxPort)});
    }
    server = std::make_unique<LoopbackServer>(serving);
    // Comes after the server's start, as the source is made from its url().
    if (boxed) {
        checked("making the stand-in apt's source", tool + " use-system " + shellQuote(url()) + " " +
                                                        shellQuote(copy.path()));
    }
}

namespace {

const SavedBox& installedBox()
{
    // Made on first use and then shared by every SampleCatalog of the process. The second path has
    // no slash before ".stamp": it names a file beside the catalog directory, not one in it.
    static const SavedBox box("sample-12.6.0", {MORVANE_BINARY, SAMPLE_CATALOG_DIR ".stamp"});
    return box;
}

}  // namespace

void SampleCatalog::enterInstalled(const std::function<void()>& install) const
{
    installedBox().enter(install);
}

void SampleCatalog::saveInstalled(const std::function<void()>& install) const
{
    installedBox().make(install);
}

void SampleCatalog::publish(const std::string& release, const std::string& component, const std::string& name,
                            const std::string& version) const
{
    // The script prints the path of the package it built; trim takes off the line end so that the
    // path can be passed on.
    const std::string deb = trim(checked("building " + name, tool + " package " + shellQuote(name) + " " +
                                                                 shellQuote(version) + " " +
                                                                 shellQuote(copy / "debs")));
    publishFile(release, component, deb);
}

// Builds the sample package, unpacks it, puts body in as the maintainer script named script (such
// as postinst) and packs it again. The result is not published: the caller hands the returned path
// to publishFile(). outDir has to exist, as nothing here makes it.
std::string SampleCatalog::packageWithScript(const std::string& name, const std::string& version,
                                             const std::string& script, const std::string& body,
                                             const std::string& outDir) const
{
    const TempDir work;
    const std::string deb = trim(checked("building " + name, tool + " package " + shellQuote(name) + " " +
                                                                 shellQuote(version) + " " + shellQuote(work.path())));
    const std::string tree = work / "tree";
    const std::string file = tree + "/DEBIAN/" + script;
    checked("unpacking " + deb, "dpkg-deb -R " + shellQuote(deb) + " " + shellQuote(tree));
    writeFile(file, "#!/bin/sh\n" + body);
    // Keeps the file name of the first build: "/tmp/w/a_1.0_amd64.deb" becomes outDir +
    // "/a_1.0_amd64.deb".
    const std::string rebuilt = outDir + "/" + deb.substr(deb.rfind('/') + 1);
    // dpkg-deb refuses to build a package whose maintainer scripts are not executable.
    checked("building " + rebuilt, "chmod 755 " + shellQuote(file) + " && dpkg-deb -b " + shellQuote(tree) + " " +
                                       shellQuote(rebuilt));
    return rebuilt;
}

void SampleCatalog::publishFile(const std::string& release, const std::string& component, const std::string& deb) const
{
    checked("publishing " + deb, tool + " publish " + shellQuote(copy.path()) + " " + shellQuote(release) + " " +
                                     shellQuote(component) + " " + shellQuote(deb));
}

void SampleCatalog::withdraw(const std::string& release, const std::string& component, const std::string& name) const
{
    checked("withdrawing " + name, tool + " withdraw " + shellQuote(copy.path()) + " " + shellQuote(release) + " " +
                                       shellQuote(component) + " " + shellQuote(name));
}

// Publishes a quarn-php whose preinst sleeps, for tests that need an installation caught half way.
// The length goes through scaled() and is cut to whole seconds.
void SampleCatalog::publishSlowPhp(int seconds) const
{
    TempDir debs;
    deb::Recipe slow;
    slow.name = "quarn-php";
    slow.version = "12.6.0-1";
    slow.architecture = "amd64";
    slow.fields["Depends"] = "quarn-core";
    slow.files = {{"/opt/quarn/php/VERSION", "12.6.0-1\n"}};
    // The marker file is touched before the sleep, so once it exists the preinst is known to be
    // running.
    slow.scripts["preinst"] = "echo slow-preinst-started\ntouch " + std::string(slowPhpStarted) + "\n" +
                              deb::sleepingPreinst(static_cast<int>(scaled(seconds)));
    publishFile("12.6.0", "main", deb::build(slow, debs.path()));
}

std::vector<std::string> SampleCatalog::publishRpms(const std::string& release) const
{
    // One recipe with a subpackage per sample package: one rpmbuild run.
    // Automatic requirements stay off, as the packages need nothing of the
    // system beyond what they name.
    TempDir work;
    std::string packages, install;
    const std::string names =
        checked("listing the sample packages", "ls " + shellQuote(MORVANE_SOURCE_DIR "/examples/packages"));
    for (const std::string& line : splitAt(names, '\n')) {
        const std::string name = trim(line);
        if (name.empty()) {
            continue;
        }
        const std::string tree = work / name;
        checked("writing the tree of " + name,
                tool + " tree " + shellQuote(name) + " " + shellQuote(release + "-1") + " " + shellQuote(tree));
        const std::string control = readFile(tree + "/DEBIAN/control");
        const std::string summary = controlField(control, "Description");
        // The paths are printed as they will be installed: ./opt/quarn/a becomes /opt/quarn/a.
        // DEBIAN holds package data, not payload, and is left out. Directories are not listed, so
        // no package owns them.
        const std::string files = checked("listing the files of " + name,
                                          "cd " + shellQuote(tree) +
                                              " && find . -path ./DEBIAN -prune -o -type f -printf '/%P\\n' | sort");
        // -n gives the subpackage its full name; without it rpm would put "quarn-sample-" in
        // front.
        packages += "%package -n " + name + "\nSummary: " + summary + "\nAutoReqProv: no\n" +
                    requiresOf(controlField(control, "Depends")) + "%description -n " + name + "\n" + summary +
                    "\n%files -n " + name + "\n" + files + "\n";
        // All trees are unpacked into the one buildroot, and the %files lists then divide it among
        // the subpackages.
        install += "tar -C " + shellQuote(tree) + " --exclude=./DEBIAN -cf - . | tar -C %{buildroot} -xf -\n";
    }
    const std::string spec = work / "quarn-sample.spec";
    // The main package has no %files section, so rpmbuild makes no rpm for it, only for the
    // subpackages.
    writeFile(spec, "Name: quarn-sample\nVersion: " + release + "\nRelease: 1\nSummary: Quarn sample packages\n"
                    "License: none\nAutoReqProv: no\n%description\nThe sample packages of the Quarn catalog.\n"
                    "%install\n" + install + "\n" + packages);
    // A directory per release, since build() returns every .rpm it finds in the output directory.
    const std::vector<std::string> rpms = rpm::build(spec, copy / ("rpms/" + release), "x86_64");
    std::string command = tool + " rpm-repository " + shellQuote(copy.path()) + " " + shellQuote(release);
    for (const std::string& file : rpms) {
        command += " " + shellQuote(file);
    }
    checked("publishing the rpms of " + release, command);
    return rpms;
}

std::map<std::string, std::string> installedSample()
{
    std::map<std::string, std::string> versions;
    // Run without checked() on purpose: dpkg-query exits nonzero when no package matches, and that
    // has to give an empty map, not an exception.
    const RunResult query = sh("dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\\n' 'quarn-*' 2>/dev/null");
    std::istringstream lines(query.out);
    std::string name, version, status;
    while (lines >> name >> version >> status) {
        // "ii" means wanted and fully installed. Others are skipped, such as "rc", a removed
        // package whose configuration files remain.
        if (status == "ii") {
            versions[name] = version;
        }
    }
    return versions;
}

}  // namespace testsupport
