/*
 * Builds, describes, signs and installs real RPM packages by putting together shell command lines
 * for the rpm tools. Paths and names from the caller pass through quoted(), and most commands run
 * through checked(), which turns a nonzero exit into an exception. Packages flow from build() or
 * buildText() as a list of paths, which the other functions take as their input. Work files, keys
 * and rpm's HOME live in temporary directories local to each call.
 */
#include "support/RpmBuilder.h"

#include "support/TestSupport.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace rpm {

namespace {

/// text as one word of the shell: in single quotes, a quote inside as '\''.
std::string quoted(const std::string& text)
{
    // Nothing is special to the shell within single quotes but the quote itself, so it's closes
    // the quotes, adds an escaped quote and opens them again: 'it'\''s'.
    std::string result = "'";
    for (char c : text) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

// Runs command and throws unless it exits with 0. what names the step in the message, followed by
// both output streams.
RunResult checked(const std::string& what, const std::string& command)
{
    RunResult result = sh(command);
    if (result.exitCode != 0) {
        throw std::runtime_error(what + " failed (exit " + std::to_string(result.exitCode) + "): " + result.out +
                                 result.err);
    }
    return result;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            result.push_back(line);
        }
    }
    return result;
}

/// The tags of a headers record that occur once; the digest and size of the
/// package file follow them, then the relations.
const char* const singleTags = "F:%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm\\nN:%{NAME}\\nE:%{EPOCH}\\nV:%{VERSION}\\n"
                               "L:%{RELEASE}\\nA:%{ARCH}\\nB:%{BUILDTIME}\\n";
// The square brackets make rpm repeat a line for each entry of an array tag, so a package without
// conflicts prints no C: line. The X: line stands outside them and is printed for every package.
const char* const relations = "[R:%{REQUIRENAME} %{REQUIREFLAGS:depflags} %{REQUIREVERSION}\\n]"
                              "[P:%{PROVIDENAME} %{PROVIDEFLAGS:depflags} %{PROVIDEVERSION}\\n]"
                              "[C:%{CONFLICTNAME} %{CONFLICTFLAGS:depflags} %{CONFLICTVERSION}\\n]"
                              "[O:%{OBSOLETENAME} %{OBSOLETEFLAGS:depflags} %{OBSOLETEVERSION}\\n]X:\\n";

}  // namespace

// specPath must be absolute, because the command changes into the work directory before rpmbuild
// reads it.
std::vector<std::string> build(const std::string& specPath, const std::string& outDir, const std::string& targetArch)
{
    TempDir work;
    // The debug_package define keeps rpmbuild from adding debuginfo packages to the result.
    std::string command = "cd " + quoted(work.path()) + " && HOME=" + quoted(work.path()) +
                          " rpmbuild -bb --quiet --define " + quoted("_topdir " + work.path() + "/top") +
                          " --define 'debug_package %{nil}'";
    if (!targetArch.empty()) {
        command += " --target " + quoted(targetArch);
    }
    command += " " + quoted(specPath) + " 2>&1";
    checked("rpmbuild of " + specPath, command);
    checked("collecting the packages of " + specPath,
            "mkdir -p " + quoted(outDir) + " && find " + quoted(work.path() + "/top/RPMS") +
                " -name '*.rpm' -exec mv {} " + quoted(outDir) + "/ \\;");
    // ls names every .rpm in outDir, so packages already there are returned too. When there is
    // none, the unmatched pattern makes ls fail and this throws.
    RunResult listed = checked("listing " + outDir, "cd " + quoted(outDir) + " && ls *.rpm");
    std::vector<std::string> files;
    for (const std::string& name : lines(listed.out)) {
        files.push_back(outDir + "/" + name);
    }
    // Sorted here by bytes, as the order of ls depends on the locale.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> buildText(const std::string& specText, const std::string& outDir,
                                   const std::string& targetArch)
{
    TempDir recipe;
    writeFile(recipe / "package.spec", specText);
    // The result is complete before recipe is destroyed, so the spec file lasts for the whole
    // build.
    return build(recipe / "package.spec", outDir, targetArch);
}

void writeHeaders(const std::vector<std::string>& packageFiles, const std::string& headersFile)
{
    TempDir home;
    const std::string plain = home / "headers";
    // The no-op gives the braces below a valid command even when there are no package files.
    std::string command = ":";
    for (const std::string& file : packageFiles) {
        const std::string f = quoted(file);
        // One record per file: the single tags, M: with the 32 hex digits of the MD5, s: with the
        // size in bytes, the relations, and an empty line as its end.
        command += "; HOME=" + quoted(home.path()) + " rpm -qp --queryformat '" + singleTags + "' " + f +
                   " && echo \"M:$(md5sum < " + f + " | cut -c1-32)\" && echo \"s:$(stat -c %s " + f +
                   ")\" && HOME=" + quoted(home.path()) + " rpm -qp --queryformat '" + relations + "' " + f +
                   " && echo";
    }
    checked("querying the packages for " + headersFile, "{ " + command + "; } > " + quoted(plain));
    checked("writing the headers file " + headersFile, "gzip -c " + quoted(plain) + " > " + quoted(headersFile));
}

void sign(const std::vector<std::string>& packageFiles, const std::string& userId)
{
    TempDir home;
    const std::string keys = home / "gnupg";
    // A fresh key in its own keyring, which only its owner may enter, as gpg expects. --batch
    // keeps gpg from asking questions nobody would answer.
    checked("making the signing key " + userId,
            "mkdir -m 700 " + quoted(keys) + " && gpg --homedir " + quoted(keys) +
                " --batch --passphrase '' --quick-gen-key " + quoted(userId) + " rsa2048 sign never 2>&1");
    std::string command = "HOME=" + quoted(home.path()) + " rpmsign --addsign --define " +
                          quoted("_gpg_path " + keys) + " --define '__gpg /usr/bin/gpg' --define " +
                          quoted("_gpg_name " + userId);
    for (const std::string& file : packageFiles) {
        command += " " + quoted(file);
    }
    const RunResult signedFiles = sh(command + " 2>&1");
    // gpg leaves an agent running on this keyring. It is stopped before the result is looked at,
    // so that a failed signing does not leave it behind either.
    sh("gpgconf --homedir " + quoted(keys) + " --kill gpg-agent 2>/dev/null");
    if (signedFiles.exitCode != 0) {
        throw std::runtime_error("rpmsign failed: " + signedFiles.out);
    }
}

void installFresh(const std::vector<std::string>& packageFiles)
{
    // Must stay ahead of everything else: the command below deletes the rpm database of the
    // machine it runs on.
    if (!insideSandbox()) {
        throw std::runtime_error("installing packages into the rpm database needs the test sandbox");
    }
    // rpm itself is asked where its database lies, as the path differs between systems. With no
    // package files the outcome is an empty database.
    std::string command = "rm -rf \"$(rpm --eval %_dbpath)\" && rpm --initdb";
    if (!packageFiles.empty()) {
        command += " && rpm -i --nodeps --noscripts";
        for (const std::string& file : packageFiles) {
            command += " " + quoted(file);
        }
    }
    checked("installing into the sandbox's rpm database", command + " 2>&1");
}

}  // namespace rpm
}  // namespace testsupport
