// The box's package state: a package database of its own built from the
// host's base system (see basePackageState in nsbox_base.h).
#include "nsbox_base.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace nsbox {

namespace {

// ---------------------------------------------------------------------------
// The host's package state. The box starts from a package database of its
// own, the host's base system (its required and important packages and what
// they depend on), with no apt lists, no downloaded packages and no
// sources: what a test sees of the system's packages is then the same on
// every machine of a kind, whatever its administrator installed or listed,
// and the host may install packages while boxes run, since nothing of the
// database (nor man-db's index or debconf's answers) is read through the
// overlay from the host's changing directories. A base is made only while
// neither apt nor dpkg is changing the host's database.

std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeWhole(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out.flush());
}

/// Makes dir in an upper layer an opaque directory like the host's one:
/// what the host's directory holds is hidden in the box.
void makeOpaque(const std::string& dir, const std::string& likeHost)
{
    emptyLike(dir, likeHost);
    check(::setxattr(dir.c_str(), "trusted.overlay.opaque", "y", 1, 0), "setxattr " + dir);
}

bool copyFile(const std::string& from, const std::string& to)
{
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) {
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(from.c_str(), target, sizeof target - 1);
        return n >= 0 && ::symlink(std::string(target, static_cast<std::size_t>(n)).c_str(), to.c_str()) == 0;
    }
    if (!S_ISREG(st.st_mode) || !writeWhole(to, readWhole(from))) {
        return false;
    }
    ::chmod(to.c_str(), st.st_mode & 07777);
    (void)!::chown(to.c_str(), st.st_uid, st.st_gid);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, 0);
    return true;
}

std::string trimmed(const std::string& text)
{
    const std::string::size_type first = text.find_first_not_of(" \t\n");
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

/// A package name as dpkg's files write it: without ":arch" and "/noawait".
std::string bareName(std::string name)
{
    name = name.substr(0, name.find('/'));
    return name.substr(0, name.find(':'));
}

struct Stanza {
    std::string text;
    std::map<std::string, std::string> fields;
};

std::vector<Stanza> readStanzas(const std::string& content)
{
    std::vector<Stanza> stanzas;
    std::istringstream in(content);
    Stanza current;
    std::string field;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            if (!current.text.empty()) {
                stanzas.push_back(current);
            }
            current = Stanza();
            field.clear();
            continue;
        }
        current.text += line + "\n";
        if (line[0] == ' ' || line[0] == '\t') {
            if (!field.empty()) {
                current.fields[field] += "\n" + line;
            }
            continue;
        }
        const std::string::size_type colon = line.find(':');
        if (colon != std::string::npos) {
            field = line.substr(0, colon);
            current.fields[field] = trimmed(line.substr(colon + 1));
        }
    }
    if (!current.text.empty()) {
        stanzas.push_back(current);
    }
    return stanzas;
}

/// The host's required and important packages and the installed packages
/// they need through Depends and Pre-Depends (the first installed
/// alternative, or an installed provider of a virtual name).
std::set<std::string> requiredClosure(const std::vector<Stanza>& stanzas)
{
    std::set<std::string> installed;
    std::map<std::string, std::string> providers;
    std::map<std::string, const Stanza*> byName;
    std::vector<std::string> pending;
    for (const Stanza& s : stanzas) {
        auto get = [&s](const char* key) {
            const auto found = s.fields.find(key);
            return found == s.fields.end() ? std::string() : found->second;
        };
        const std::string status = get("Status");
        if (status.size() < 10 || status.compare(status.size() - 10, 10, " installed") != 0) {
            continue;
        }
        const std::string name = get("Package");
        installed.insert(name);
        byName[name] = &s;
        std::istringstream provides(get("Provides"));
        for (std::string item; std::getline(provides, item, ',');) {
            const std::string provided = bareName(trimmed(item.substr(0, item.find('('))));
            providers.emplace(trimmed(provided), name);
        }
        if (get("Priority") == "required" || get("Priority") == "important" || get("Essential") == "yes") {
            pending.push_back(name);
        }
    }
    std::set<std::string> kept;
    while (!pending.empty()) {
        const std::string name = pending.back();
        pending.pop_back();
        if (!kept.insert(name).second) {
            continue;
        }
        const Stanza& s = *byName[name];
        for (const char* key : {"Pre-Depends", "Depends"}) {
            const auto found = s.fields.find(key);
            if (found == s.fields.end()) {
                continue;
            }
            std::istringstream groups(found->second);
            for (std::string group; std::getline(groups, group, ',');) {
                std::istringstream alternatives(group);
                for (std::string alternative; std::getline(alternatives, alternative, '|');) {
                    const std::string wanted = trimmed(bareName(trimmed(alternative.substr(0, alternative.find('(')))));
                    if (installed.count(wanted) != 0) {
                        pending.push_back(wanted);
                        break;
                    }
                    const auto provider = providers.find(wanted);
                    if (provider != providers.end()) {
                        pending.push_back(provider->second);
                        break;
                    }
                }
            }
        }
    }
    return kept;
}

/// Lines of a dpkg file naming a package in their last field, only those
/// of kept packages.
std::string keptLines(const std::string& content, const std::set<std::string>& kept)
{
    std::istringstream in(content);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        const std::string::size_type blank = line.find_last_of(' ');
        const std::string package = bareName(line.substr(blank == std::string::npos ? 0 : blank + 1));
        if (kept.count(package) != 0) {
            out += line + "\n";
        }
    }
    return out;
}

/// Where the box's apt finds the program it checks signatures with.
const char* const boxAptKey = "/usr/local/lib/nsbox/apt-key-verify";

/// The box's apt-key, in the checkout beside apt-key-verify.
std::string aptKeyAddBeside(const std::string& aptKeyVerify)
{
    return aptKeyVerify.empty() ? std::string() : parent(aptKeyVerify) + "/apt-key-add";
}

/// Writes the box's package database and apt state below root (root/var,
/// root/etc, root/usr), a layer between the host's directories and the box's
/// upper layers. aptKeyVerify, when not empty, is the checkout's
/// tests/sandbox/apt-key-verify, which the box's apt then checks signatures
/// with (it tells why).
void writeBasePackageState(const std::string& root, const std::string& aptKeyVerify)
{
    const std::string hostDb = "/var/lib/dpkg";
    if (!isDirectory(hostDb)) {
        return;
    }
    const std::string db = root + "/var/lib/dpkg";
    makeOpaque(db, hostDb);
    const std::vector<Stanza> stanzas = readStanzas(readWhole(hostDb + "/status"));
    const std::set<std::string> kept = requiredClosure(stanzas);
    std::string status;
    for (const Stanza& s : stanzas) {
        const auto name = s.fields.find("Package");
        if (name != s.fields.end() && kept.count(name->second) != 0) {
            status += s.text + "\n";
        }
    }
    copyFile(hostDb + "/status", db + "/status");
    writeWhole(db + "/status", status);
    // The time of the host's database: a box made from the same database
    // starts from the same state (the saved boxes' key).
    struct stat st {};
    if (::stat((hostDb + "/status").c_str(), &st) == 0) {
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, (db + "/status").c_str(), times, 0);
    }
    writeWhole(db + "/available", "");
    for (const char* file : {"arch", "diversions", "statoverride", "cmethopt"}) {
        copyFile(hostDb + "/" + file, db + "/" + file);
    }
    for (const char* dir : {"updates", "parts", "alternatives", "info", "triggers"}) {
        emptyLike(db + "/" + dir, hostDb + "/" + dir);
    }
    for (const std::string& name : directoryNames(hostDb + "/alternatives")) {
        copyFile(hostDb + "/alternatives/" + name, db + "/alternatives/" + name);
    }
    for (const std::string& name : directoryNames(hostDb + "/info")) {
        const std::string::size_type dot = name.rfind('.');
        if (name == "format" || (dot != std::string::npos && kept.count(bareName(name.substr(0, dot))) != 0)) {
            copyFile(hostDb + "/info/" + name, db + "/info/" + name);
        }
    }
    for (const std::string& name : directoryNames(hostDb + "/triggers")) {
        const std::string from = hostDb + "/triggers/" + name, to = db + "/triggers/" + name;
        if (name == "Lock" || name == "Unincorp") {
            writeWhole(to, "");
            continue;
        }
        // "File" lists a path and a package a line, the others a package a line.
        const std::string lines = keptLines(readWhole(from), kept);
        if (!lines.empty() || name == "File") {
            copyFile(from, to);
            writeWhole(to, lines);
        }
    }

    // /var/log as on a fresh machine: the directories the base packages ship
    // (apt's, the journal's ...), empty. What the host's programs logged,
    // the installer's log directory above all, is not the box's: a test that
    // expects no log would otherwise see the host's.
    if (isDirectory("/var/log")) {
        makeOpaque(root + "/var/log", "/var/log");
        for (const std::string& name : directoryNames(hostDb + "/info")) {
            const std::string::size_type dot = name.rfind('.');
            if (dot == std::string::npos || name.substr(dot) != ".list" ||
                kept.count(bareName(name.substr(0, dot))) == 0) {
                continue;
            }
            std::istringstream files(readWhole(hostDb + "/info/" + name));
            for (std::string path; std::getline(files, path);) {
                if (under(path, "/var/log") && path != "/var/log" && isDirectory(path)) {
                    emptyLike(root + path, path);
                }
            }
        }
    }

    // apt: no lists, no downloaded packages, no auto-installed marks, no sources.
    if (isDirectory("/var/lib/apt")) {
        makeOpaque(root + "/var/lib/apt", "/var/lib/apt");
        emptyLike(root + "/var/lib/apt/lists", "/var/lib/apt/lists");
        emptyLike(root + "/var/lib/apt/lists/partial", "/var/lib/apt/lists/partial");
    }
    if (isDirectory("/var/cache/apt")) {
        makeOpaque(root + "/var/cache/apt", "/var/cache/apt");
        emptyLike(root + "/var/cache/apt/archives", "/var/cache/apt/archives");
        emptyLike(root + "/var/cache/apt/archives/partial", "/var/cache/apt/archives/partial");
    }
    // man-db's index and debconf's answers belong to the package state
    // too: the box's package scripts and triggers rewrite them (man-db's
    // index in place), and the host's apt changing the host's copy under a
    // box would break the box's package work.
    for (const std::string dir : {"/var/cache/man", "/var/cache/debconf"}) {
        if (isDirectory(dir)) {
            makeDirs(root + parent(dir));
            if (runAndWait({"cp", "-a", dir, root + dir}) != 0) {
                die("copy " + dir);
            }
            makeOpaque(root + dir, dir);
        }
    }
    if (isDirectory("/etc/apt")) {
        emptyLike(root + "/etc/apt", "/etc/apt");
        makeOpaque(root + "/etc/apt/sources.list.d", "/etc/apt/sources.list.d");
        // The keys that sign the hidden sources: apt checks every signature
        // against every key it trusts, and the host's keyrings (a dozen on a
        // stock system) made each check in a box cost what the host holds.
        makeOpaque(root + "/etc/apt/trusted.gpg.d", "/etc/apt/trusted.gpg.d");
        if (::access("/etc/apt/trusted.gpg", F_OK) == 0 &&
            ::mknod((root + "/etc/apt/trusted.gpg").c_str(), S_IFCHR, ::makedev(0, 0)) != 0) {
            die("whiteout /etc/apt/trusted.gpg");
        }
        if (::access("/etc/apt/sources.list", F_OK) == 0) {
            copyFile("/etc/apt/sources.list", root + "/etc/apt/sources.list");
            writeWhole(root + "/etc/apt/sources.list", "");
        }
        // A copy inside the box: apt runs it as its own user, who may not
        // reach the checkout (one under /root).
        if (!aptKeyVerify.empty() && isDirectory("/etc/apt/apt.conf.d")) {
            makeDirs(root + parent(boxAptKey));
            if (!copyFile(aptKeyVerify, root + boxAptKey) || ::chmod((root + boxAptKey).c_str(), 0755) != 0) {
                die("copy " + aptKeyVerify);
            }
            emptyLike(root + "/etc/apt/apt.conf.d", "/etc/apt/apt.conf.d");
            writeWhole(root + "/etc/apt/apt.conf.d/00nsbox-apt-key",
                       "Dir::Bin::apt-key \"" + std::string(boxAptKey) + "\";\n");
            // The host's hooks after a successful "apt-get update" refresh
            // desktop catalogs (appstream, PackageKit) of the host's sources,
            // which the box hides: a third of a second of every update a
            // test or an installer run makes, for nothing the box uses.
            writeWhole(root + "/etc/apt/apt.conf.d/zz-nsbox-no-update-hooks",
                       "#clear APT::Update::Post-Invoke-Success;\n");
            // apt-key add, which the installer runs on every run, through
            // tests/sandbox/apt-key-add (it tells why); apt-key itself
            // beside it for every other command.
            const std::string hostAptKey = "/usr/bin/apt-key";
            const std::string aptKeyAdd = aptKeyAddBeside(aptKeyVerify);
            if (::access(hostAptKey.c_str(), X_OK) == 0 && ::access(aptKeyAdd.c_str(), R_OK) == 0) {
                const std::string realCopy = root + parent(boxAptKey) + "/apt-key";
                makeDirs(root + parent(hostAptKey));
                if (!copyFile(hostAptKey, realCopy) || !copyFile(aptKeyAdd, root + hostAptKey) ||
                    ::chmod((root + hostAptKey).c_str(), 0755) != 0) {
                    die("copy " + aptKeyAdd);
                }
            }
        }
    }
}


/// Whether apt or dpkg is changing the host's package database now: one of
/// them holds its lock, or dpkg's journal holds work not yet folded into the
/// status file. A base made then would hold packages half-unpacked or
/// half-configured, which every installer run in the box would stop at.
bool hostDatabaseBusy()
{
    for (const char* name : {"/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock"}) {
        const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Only asks who holds it: taking it would make the host's apt fail.
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        ::close(fd);
        if (held) {
            return true;
        }
    }
    for (const std::string& name : directoryNames("/var/lib/dpkg/updates")) {
        if (name.find_first_not_of("0123456789") == std::string::npos) {
            return true;
        }
    }
    return false;
}

/// Begins the names of the layers of this layout: a base of an older
/// layout is never taken for one of this layout.
const std::string layoutVersion = "v7-";

/// The base made last in cache, or "" if there is none.
std::string newestBase(const std::string& cache)
{
    std::string newest;
    long long newestTime = -1;
    for (const std::string& name : directoryNames(cache)) {
        struct stat st {};
        const std::string path = cache + "/" + name;
        // Not the lock, a base being made (".part") or one of another layout.
        if (name.compare(0, layoutVersion.size(), layoutVersion) != 0 || name.find('.') != std::string::npos ||
            ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            continue;
        }
        const long long time = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        if (time > newestTime) {
            newestTime = time;
            newest = path;
        }
    }
    return newest;
}

}  // namespace

/// The layer of the box's package state for the host's package database as
/// it is now, made once and kept in cache (a directory of the build tree)
/// for every box that starts from the same database (and signature
/// checker). Empty on a host without dpkg.
std::string basePackageState(const std::string& cache, const std::string& aptKeyVerify)
{
    const std::string hostStatus = "/var/lib/dpkg/status";
    if (::access(hostStatus.c_str(), R_OK) != 0) {
        return "";
    }
    // While the host's apt or dpkg works, the base made last before serves;
    // the first base of a build tree waits for the host's work to end.
    const int waitLimit = 1800;
    for (int waited = 0;; ++waited) {
        const std::string before = signature(hostStatus);
        const std::string layer =
            cache + "/" + layoutVersion + std::to_string(std::hash<std::string>()(
                before + signature(aptKeyVerify) + signature(aptKeyAddBeside(aptKeyVerify))));
        if (isDirectory(layer)) {
            return layer;
        }
        if (hostDatabaseBusy()) {
            const std::string newest = newestBase(cache);
            if (!newest.empty()) {
                return newest;
            }
            if (waited == 0) {
                std::fprintf(stderr, "nsbox: waiting for the host's apt or dpkg to finish changing packages\n");
            }
            if (waited >= waitLimit) {
                die("the host's package database stayed busy for " + std::to_string(waitLimit) +
                    " seconds (apt or dpkg holds its lock, or /var/lib/dpkg/updates holds unfinished work)");
            }
            ::sleep(1);
            continue;
        }
        makeDirs(cache);
        const int lock = ::open((cache + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
            die("lock " + cache);
        }
        bool made = isDirectory(layer);
        if (!made) {
            const std::string partial = layer + ".part";
            runAndWait({"rm", "-rf", partial});
            makeDirs(partial);
            writeBasePackageState(partial, aptKeyVerify);
            // The host's work may have begun while the base was read.
            made = signature(hostStatus) == before && !hostDatabaseBusy();
            if (made) {
                check(::rename(partial.c_str(), layer.c_str()), "rename " + partial);
            } else {
                runAndWait({"rm", "-rf", partial});
            }
        }
        ::close(lock);
        if (made) {
            return layer;
        }
    }
}

}  // namespace nsbox
