#!/usr/bin/python3
"""Writes the libsolv testcase R*/R*.t of each universe from its cache files.

The testcase models the same universe the resolver reads: installed.cache as
the system repository; repo.cache, build.cache and other.cache as the
available one; one "job install pkg" per start package, one "job erase
provides" per remover. Run it after changing a universe:
    python3 make_testcases.py R1 R2 ...
"""
import os
import re
import sys

OPS = {"=": "=", "==": "=", "<": "<", ">": ">", "<=": "<=", ">=": ">=", "=<": "<=", "=>": ">="}


def records(path):
    if not os.path.exists(path):
        return []
    result, current = [], {"R": [], "P": [], "C": [], "O": []}
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            tag, value = line[:1], line[2:]
            if tag == "X":
                result.append(current)
                current = {"R": [], "P": [], "C": [], "O": []}
            elif tag in "RPCO":
                current[tag].append(value)
            else:
                current[tag] = value
    return result


def relation(text):
    m = re.match(r"^(\S+)\s+(\S+)\s+(\S+)$", text)
    if not m:
        return text
    name, op, version = m.groups()
    return "%s %s %s" % (name, OPS.get(op, op), version)


def repo_lines(recs):
    out = []
    for r in recs:
        out.append("#>=Pkg: %s %s %s %s" % (r["N"], r["V"], r.get("L", "1"), r.get("A", "noarch")))
        for tag, word in (("R", "Req"), ("P", "Prv"), ("C", "Con"), ("O", "Obs")):
            for v in r[tag]:
                out.append("#>=%s: %s" % (word, relation(v)))
    return out


def main():
    for universe in sys.argv[1:]:
        installed = records(os.path.join(universe, "installed.cache"))
        available = []
        for name in ("repo.cache", "build.cache", "other.cache"):
            available += records(os.path.join(universe, name))
        lines = ["repo system 0 testtags <inline>"] + repo_lines(installed)
        lines += ["repo available 0 testtags <inline>"] + repo_lines(available)
        lines += ["system x86_64 rpm system", "poolflags obsoleteusesprovides"]
        with open(os.path.join(universe, "start.txt")) as f:
            for line in f:
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                if line.startswith("remove "):
                    lines.append("job erase provides " + line[7:])
                else:
                    lines.append("job install pkg %s@available" % line)
        with open(os.path.join(universe, universe + ".t"), "w") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
