#!/usr/bin/env python3
"""Converts a Debian Packages index into the package cache line format.

Usage: debian_packages_to_cache.py [--headers] PACKAGES > CACHE
       debian_packages_to_cache.py --resolver-universe DIR [--status STATUS | --installed-list LIST] [--no-conflicts] PACKAGES

Each stanza becomes one record: the file line makes it a Debian package, the
package provides itself at its version (as rpm lists a package's own
provide), its Provides follow, the first alternative of each Depends and
Pre-Depends group becomes a requirement, and Conflicts and Breaks become
conflicts.

With --headers the records take the form of a product build's headers file:
RPM-style file names ("name-version-release.arch.rpm"), the version split
into its E, V and L lines, and Replaces written as obsoletes (O lines). Debian's relation signs are turned into the cache's: "<<" into
"<", ">>" into ">", the old "<" and ">" into "<=" and ">=". Architecture
qualifiers (":any", ":native") are dropped.

With --resolver-universe one model of the index and of the installed set
(the dpkg status file, /var/lib/dpkg/status by default) is written twice: as
the cache files the package resolver reads (DIR/installed.cache,
DIR/repo.cache) and as the repositories of a libsolv testcase
(DIR/universe.t, without jobs). --installed-list LIST takes the installed set
from the index instead: the packages of the names LIST gives (one a line, "#"
starts a comment; a name the index lacks is left out and counted), at the
index's version, so that the universe does not depend on what the machine
that runs it has installed. Versions are RPM-style in both (a Debian
version without revision gets release 0), "amd64" is "x86_64", "i386" is
"i686" and "all" is "noarch". Depends and Pre-Depends are requirements,
Provides are provides; a group "x | y" is one synthetic capability
"alt__x__y" that every package named or providing x or y provides, in both
outputs alike. Conflicts and Breaks are conflicts (C lines, "#>=Con:" tags),
as in the other modes; --no-conflicts leaves them out.
"""
import re
import sys

RELATION = re.compile(r"^\s*([^\s(]+)\s*(?:\(\s*([<>=]+)\s*([^)\s]+)\s*\))?")
SIGNS = {"<<": "<", ">>": ">", "<": "<=", ">": ">=", "<=": "<=", ">=": ">=", "=": "="}


def relation(text):
    m = RELATION.match(text)
    if not m:
        return None
    name = m.group(1).split(":")[0]
    if m.group(2):
        return "%s %s %s" % (name, SIGNS.get(m.group(2), "="), m.group(3))
    return name


def entries(field, first_alternative):
    result = []
    for group in field.split(","):
        group = group.strip()
        if not group:
            continue
        choices = group.split("|") if first_alternative else [group]
        converted = relation(choices[0])
        if converted:
            result.append(converted)
    return result


def stanzas(stream):
    fields = {}
    last = None
    for line in stream:
        line = line.rstrip("\n")
        if not line:
            if fields:
                yield fields
            fields, last = {}, None
        elif line[0] in " \t":
            if last:
                fields[last] += " " + line.strip()
        else:
            key, _, value = line.partition(":")
            last = key
            fields[key] = value.strip()
    if fields:
        yield fields


def evr(version):
    """Epoch, upstream version and revision of a Debian version."""
    epoch, _, rest = version.rpartition(":") if ":" in version else ("", "", version)
    upstream, _, revision = rest.rpartition("-") if "-" in rest else (rest, "", "")
    return epoch, upstream, revision


ARCHES = {"amd64": "x86_64", "i386": "i686", "all": "noarch"}
TESTSOLV_OPS = {"<": "<", ">": ">", "<=": "<=", ">=": ">=", "=": "="}


def groups(field):
    """Each group of a Depends field as a list of converted alternatives."""
    result = []
    for group in field.split(","):
        group = group.strip()
        if group:
            alternatives = [relation(choice) for choice in group.split("|")]
            alternatives = [a for a in alternatives if a]
            if alternatives:
                result.append(alternatives)
    return result


def model(path, installed_only):
    """The packages of an index or status file: dicts of name, epoch,
    version, release, arch, requires, provides."""
    packages = []
    with open(path, encoding="utf-8", errors="replace") as stream:
        for f in stanzas(stream):
            name, version = f.get("Package"), f.get("Version")
            if not name or not version:
                continue
            if installed_only and f.get("Status", "") != "install ok installed":
                continue
            epoch, upstream, revision = evr(version)
            arch = f.get("Architecture", "all")
            packages.append({
                "name": name, "epoch": epoch, "version": upstream, "release": revision or "0",
                "arch": ARCHES.get(arch, arch),
                "groups": groups(f.get("Pre-Depends", "")) + groups(f.get("Depends", "")),
                "provides": entries(f.get("Provides", ""), False),
                "conflicts": entries(f.get("Conflicts", ""), False) + entries(f.get("Breaks", ""), False),
            })
    return packages


def listed(path):
    """The names of a list file: one a line, "#" starts a comment."""
    with open(path) as stream:
        return [line.split("#")[0].strip() for line in stream if line.split("#")[0].strip()]


def universe(directory, packages_path, status_path, with_conflicts, installed_list=None):
    import os
    available = model(packages_path, False)
    if installed_list is None:
        installed = model(status_path, True)
    else:
        # The index's own records of the listed names, as copies: the
        # installed record and the available one are two packages.
        names = set(listed(installed_list))
        installed = [dict(p) for p in available if p["name"] in names and p["arch"] in ("x86_64", "noarch")]
        found = set(p["name"] for p in installed)
        print("installed list %s: %d names, %d of them not in the index" % (installed_list, len(names),
                                                                           len(names - found)))
    everything = installed + available
    for p in everything:
        if not with_conflicts:
            p["conflicts"] = []
    by_provided = {}
    for p in everything:
        by_provided.setdefault(p["name"], []).append(p)
        for provide in p["provides"]:
            by_provided.setdefault(provide.split(" ")[0], []).append(p)
    for p in everything:
        p["requires"] = []
        p["extra"] = []
    for p in everything:
        for alternatives in p["groups"]:
            if len(alternatives) == 1:
                p["requires"].append(alternatives[0])
                continue
            names = [a.split(" ")[0] for a in alternatives]
            capability = "alt__" + "__".join(names)
            p["requires"].append(capability)
            for n in names:
                for provider in by_provided.get(n, []):
                    if capability not in provider["extra"]:
                        provider["extra"].append(capability)

    def evr_text(p):
        return (p["epoch"] + ":" if p["epoch"] else "") + p["version"] + "-" + p["release"]

    def cache(path, packages):
        with open(path, "w") as out:
            for p in packages:
                out.write("F:%s-%s-%s.%s.rpm\nN:%s\n" % (p["name"], p["version"], p["release"], p["arch"], p["name"]))
                if p["epoch"]:
                    out.write("E:%s\n" % p["epoch"])
                out.write("V:%s\nL:%s\nA:%s\n" % (p["version"], p["release"], p["arch"]))
                for r in p["requires"]:
                    out.write("R:%s\n" % r)
                out.write("P:%s = %s\n" % (p["name"], evr_text(p)))
                for provide in p["provides"] + p["extra"]:
                    out.write("P:%s\n" % provide)
                for conflict in p["conflicts"]:
                    out.write("C:%s\n" % conflict)
                out.write("X:\n")

    def testtags(out, packages):
        for p in packages:
            version = (p["epoch"] + ":" if p["epoch"] else "") + p["version"]
            out.write("#>=Pkg: %s %s %s %s\n" % (p["name"], version, p["release"], p["arch"]))
            for r in p["requires"]:
                out.write("#>=Req: %s\n" % r)
            out.write("#>=Prv: %s = %s\n" % (p["name"], evr_text(p)))
            for provide in p["provides"] + p["extra"]:
                out.write("#>=Prv: %s\n" % provide)
            for conflict in p["conflicts"]:
                out.write("#>=Con: %s\n" % conflict)

    os.makedirs(directory, exist_ok=True)
    cache(os.path.join(directory, "installed.cache"), installed)
    cache(os.path.join(directory, "repo.cache"), available)
    with open(os.path.join(directory, "universe.t"), "w") as out:
        out.write("repo system 0 testtags <inline>\n")
        testtags(out, installed)
        out.write("repo available 0 testtags <inline>\n")
        testtags(out, available)
        out.write("system x86_64 rpm system\npoolflags obsoleteusesprovides\n")
    print("universe: %d installed, %d available packages in %s" % (len(installed), len(available), directory))


def main():
    args = sys.argv[1:]
    if args and args[0] == "--resolver-universe":
        status = "/var/lib/dpkg/status"
        rest = args[2:]
        with_conflicts = "--no-conflicts" not in rest
        rest = [a for a in rest if a != "--no-conflicts"]
        if "--status" in rest:
            at = rest.index("--status")
            status = rest[at + 1]
            del rest[at:at + 2]
        installed_list = None
        if "--installed-list" in rest:
            at = rest.index("--installed-list")
            installed_list = rest[at + 1]
            del rest[at:at + 2]
        if len(args) < 3 or len(rest) != 1:
            sys.exit(__doc__.strip().splitlines()[3])
        universe(args[1], rest[0], status, with_conflicts, installed_list)
        return
    headers = "--headers" in args
    args = [a for a in args if a != "--headers"]
    if len(args) != 1:
        sys.exit(__doc__.strip().splitlines()[2])
    out = sys.stdout
    with open(args[0], encoding="utf-8", errors="replace") as stream:
        for f in stanzas(stream):
            name, version, arch = f.get("Package"), f.get("Version"), f.get("Architecture", "")
            if not name or not version:
                continue
            if headers:
                epoch, upstream, revision = evr(version)
                out.write("F:%s-%s-%s.%s.rpm\nN:%s\n" % (name, upstream, revision, arch, name))
                if epoch:
                    out.write("E:%s\n" % epoch)
                out.write("V:%s\n" % upstream)
                if revision:
                    out.write("L:%s\n" % revision)
                out.write("A:%s\n" % arch)
            else:
                out.write("F:%s_%s_%s.deb\nN:%s\nV:%s\nA:%s\n" % (name, version.replace(":", "%3a"), arch, name,
                                                                   version, arch))
            if "Installed-Size" in f:
                out.write("s:%d\n" % (int(f["Installed-Size"]) * 1024))
            for dep in entries(f.get("Pre-Depends", ""), True) + entries(f.get("Depends", ""), True):
                out.write("R:%s\n" % dep)
            out.write("P:%s = %s\n" % (name, version))
            for provide in entries(f.get("Provides", ""), False):
                out.write("P:%s\n" % provide)
            for conflict in entries(f.get("Conflicts", ""), False) + entries(f.get("Breaks", ""), False):
                out.write("C:%s\n" % conflict)
            if headers:
                for obsolete in entries(f.get("Replaces", ""), False):
                    out.write("O:%s\n" % obsolete)
            out.write("X:\n")


if __name__ == "__main__":
    main()
