#!/usr/bin/env python3
"""Converts a Debian Packages index into the package cache line format.

Usage: debian_packages_to_cache.py [--headers] PACKAGES > CACHE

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


def main():
    args = sys.argv[1:]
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
