#!/usr/bin/env python3
"""Writes synthetic package universes for resolver_bench --compare.

Usage: synthetic_universes.py OUTDIR

Each universe lies in a directory of its own under OUTDIR, in the form
debian_packages_to_cache.py --resolver-universe gives the Debian model: the
cache files the package resolver reads (installed.cache, repo.cache) and one
libsolv testcase of the same model with its job (job.t: both repositories
with testtags, "job install pkg N-EVR.A@available" per start package).
Every universe is drawn with a fixed seed, so runs are comparable.

  level4-kK-O    K equal providers (K = 2..6) of each of 10 start packages'
                 capabilities: the same version, one requirement each, so
                 that only the trial comparison tells them apart by their
                 closures. O "first": closures of 1..K packages, the best
                 provider first in resolver order; "last": K..1, the best
                 last, where each provider wins over those before it and the
                 comparisons grow with K squared; "equal": one package each,
                 every comparison ties and the last level settles the choice;
                 "nested": as "first" for 2 start packages whose providers'
                 own requirement is such a choice again, so that trials nest.
  nested-dD      one requester of a chain of D choices between two equal
                 providers, each of which needs the next choice (2D + 1
                 packages): every choice is compared on trial, and each
                 trial meets the choices below it again.
  spreads-nN     a base package whose own requirement conflicts with it, N
                 packages that need it, and equal providers of start
                 packages' capabilities, some of which need it at various
                 places among those N: the trial of such a provider rejects
                 the base and spreads the rejection through everything that
                 needs it, which stops at the trial's own candidate, another
                 one in each trial; and a capability the base shares with its
                 requirement, so that the spreading differs with the trial.
  conflicts-dP   2,000 packages; each requirement names a capability of two
                 providers; P per mille of the packages conflict with a random
                 other package; 300 installed, 20 requested.
  obsoletes-lL   20 chains of L renames: y_i obsoletes "ycap < i" and provides
                 "ycap = i"; y_0 is installed with an application that needs
                 "ycap < 1", whose update needs the chain's head.
  multilib-mM    M libraries installed in i686 and x86_64; version 2 of both
                 in the repository; applications in x86_64 need version 2.
"""
import os
import random
import sys


class Pkg:
    def __init__(self, name, version="1", release="1", arch="x86_64"):
        self.name, self.version, self.release, self.arch = name, version, release, arch
        self.requires, self.provides, self.conflicts, self.obsoletes = [], [], [], []

    def evr(self):
        return "%s-%s" % (self.version, self.release)

    def nevra(self):
        return "%s-%s.%s" % (self.name, self.evr(), self.arch)


def write_universe(directory, installed, available, start):
    os.makedirs(directory, exist_ok=True)

    def relations(out, p, require, provide, conflict, obsolete):
        """The package's relations, one line each, in the two formats' shared order."""
        for r in p.requires:
            out.write("%s%s\n" % (require, r))
        out.write("%s%s = %s\n" % (provide, p.name, p.evr()))
        for name in p.provides:
            out.write("%s%s\n" % (provide, name))
        for name in p.conflicts:
            out.write("%s%s\n" % (conflict, name))
        for name in p.obsoletes:
            out.write("%s%s\n" % (obsolete, name))

    def cache(path, packages):
        with open(path, "w") as out:
            for p in packages:
                out.write("F:%s-%s-%s.%s.rpm\nN:%s\nV:%s\nL:%s\nA:%s\n" % (
                    p.name, p.version, p.release, p.arch, p.name, p.version, p.release, p.arch))
                relations(out, p, "R:", "P:", "C:", "O:")
                out.write("X:\n")

    def testtags(out, packages):
        for p in packages:
            out.write("#>=Pkg: %s %s %s %s\n" % (p.name, p.version, p.release, p.arch))
            relations(out, p, "#>=Req: ", "#>=Prv: ", "#>=Con: ", "#>=Obs: ")

    cache(os.path.join(directory, "installed.cache"), installed)
    cache(os.path.join(directory, "repo.cache"), available)
    with open(os.path.join(directory, "job.t"), "w") as out:
        out.write("repo system 0 testtags <inline>\n")
        testtags(out, installed)
        out.write("repo available 0 testtags <inline>\n")
        testtags(out, available)
        out.write("system x86_64 rpm system\npoolflags obsoleteusesprovides implicitobsoleteusescolors\n")
        for p in start:
            out.write("job install pkg %s@available\n" % p.nevra())


def level4(k, order, requesters=10):
    """Each requester needs s<i>_cap, which k providers offer; what tells
    them apart is the size of what they pull in."""
    available, start = [], []
    depth = 2 if order == "nested" else 1

    def choice(prefix, level):
        for j in range(1, k + 1):
            provider = Pkg("%s_p%d" % (prefix, j))
            provider.provides.append("%s_cap" % prefix)
            available.append(provider)
            if level < depth:
                provider.requires.append("%s_p%d_cap" % (prefix, j))
                choice("%s_p%d" % (prefix, j), level + 1)
                continue
            # A chain of packages behind one requirement.
            length = {"last": k + 1 - j, "equal": 1}.get(order, j)
            provider.requires.append("%s_p%d_c1" % (prefix, j))
            for c in range(1, length + 1):
                link = Pkg("%s_p%d_c%d" % (prefix, j, c))
                if c < length:
                    link.requires.append("%s_p%d_c%d" % (prefix, j, c + 1))
                available.append(link)

    for i in range(requesters):
        requester = Pkg("s%d" % i)
        requester.requires.append("s%d_cap" % i)
        available.append(requester)
        start.append(requester)
        choice("s%d" % i, 1)
    return [], available, start


def nested(depth):
    available = []
    top = Pkg("top")
    top.requires.append("n1_cap")
    available.append(top)
    for level in range(1, depth + 1):
        for side in ("a", "b"):
            provider = Pkg("n%d%s" % (level, side))
            provider.provides.append("n%d_cap" % level)
            if level < depth:
                provider.requires.append("n%d_cap" % (level + 1))
            available.append(provider)
    return [], available, [top]


def spreads(closure):
    base = Pkg("perl")
    base.requires += ["pbase", "plib"]
    base.provides.append("plib")
    own = Pkg("pbase")
    own.provides.append("plib")
    own.conflicts.append("perl < 2")
    helper = Pkg("upd")
    helper.requires.append("perl")
    available = [own, base, helper]
    needing = []
    for k in range(closure):
        p = Pkg("r%03d" % k)
        # A first half needs the base (a few only its shared capability), the
        # second half needs the first.
        p.requires.append(("plib" if k % 5 == 0 else "perl") if k < closure // 2 else "r%03d" % (k - closure // 2))
        needing.append(p)

    def providers(prefix, capability, needy):
        made = []
        for j, needs in enumerate(needy):
            p = Pkg("%s%d" % (prefix, j + 1))
            p.provides.append(capability)
            if needs:
                p.requires.append(needs)
            made.append(p)
        return made

    inetd = providers("c", "inetd", ["upd", "upd", "mta"])
    mta = providers("m", "mta", ["upd", None])
    other = providers("d", "inetd2", ["upd", None, "upd"])
    # The providers that need the base lie among what needs it, in creation order.
    order = needing[: closure // 4] + [inetd[0], other[0]] + needing[closure // 4: 3 * closure // 4]
    order += [inetd[1], mta[0], other[2]] + needing[3 * closure // 4:] + [inetd[2], mta[1], other[1]]
    available += order
    start = []
    for name, capability in (("s1", "inetd"), ("s2", "inetd2")):
        p = Pkg(name)
        p.requires.append(capability)
        available.append(p)
        start.append(p)
    return [], available, start


def conflicts(per_mille, size=2000, installed_count=300, requested=20):
    rng = random.Random(1000 + per_mille)
    names = ["pkg%04d" % i for i in range(size)]
    packages = []
    for i, name in enumerate(names):
        p = Pkg(name)
        # Capabilities of packages further down, so that closures end.
        if i < size - 10:
            for _ in range(rng.randint(1, 3)):
                p.requires.append("cap%04d" % rng.randrange(i + 1, size))
        packages.append(p)
    # Each capability has two providers: its own package and another one further down.
    for c in range(size):
        packages[c].provides.append("cap%04d" % c)
        other = rng.randrange(c, size)
        if other != c:
            packages[other].provides.append("cap%04d" % c)
    for p in packages:
        if rng.random() < per_mille / 1000.0:
            target = rng.choice(names)
            if target != p.name:
                p.conflicts.append(target)
    # The installed set: version 0 of packages near the bottom of the order,
    # which the repository's version 1 updates.
    installed, available = [], []
    chosen = set(rng.sample(range(size - 400, size), installed_count))
    for i, p in enumerate(packages):
        if i in chosen:
            old = Pkg(p.name, "0")
            old.provides = list(p.provides)
            installed.append(old)
        available.append(p)
    start = [p for p in rng.sample(packages[: size // 2], requested)]
    return installed, available, start


def obsoletes(length, chains=20):
    installed, available, start = [], [], []
    for w in range(chains):
        cap = "ycap%d" % w
        old = Pkg("y%d_0" % w)
        old.provides.append("%s = 0" % cap)
        installed.append(old)
        app = Pkg("app%d" % w)
        app.requires.append("%s < 1" % cap)
        installed.append(app)
        newer_app = Pkg("app%d" % w, "2")
        newer_app.requires.append("%s >= %d" % (cap, length))
        available.append(newer_app)
        for i in range(1, length + 1):
            y = Pkg("y%d_%d" % (w, i))
            y.provides.append("%s = %d" % (cap, i))
            y.obsoletes.append("%s < %d" % (cap, i))
            available.append(y)
        requester = Pkg("s%d" % w)
        requester.requires.append("%s >= %d" % (cap, length))
        available.append(requester)
        start.append(requester)
    return installed, available, start


def multilib(count):
    installed, available, start = [], [], []
    for m in range(count):
        for arch, suffix in (("x86_64", "()(64bit)"), ("i686", "")):
            for version, where in (("1", installed), ("2", available)):
                lib = Pkg("lib%d" % m, version, "1", arch)
                lib.provides.append("lib%d.so%s = %s" % (m, suffix, version))
                if m + 1 < count:
                    lib.requires.append("lib%d.so%s" % (m + 1, suffix))
                where.append(lib)
        if m % 4 == 0:
            app = Pkg("app%d" % m)
            app.requires.append("lib%d.so()(64bit) >= 2" % m)
            available.append(app)
            start.append(app)
    return installed, available, start


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[2])
    out = sys.argv[1]
    made = []
    for order in ("first", "last", "equal", "nested"):
        for k in range(2, 7):
            made.append(("level4-k%d-%s" % (k, order), level4(k, order, 2 if order == "nested" else 10)))
    for depth in (4, 8, 12):
        made.append(("nested-d%d" % depth, nested(depth)))
    made.append(("spreads-n40", spreads(40)))
    for per_mille in (0, 5, 20, 50):
        made.append(("conflicts-d%d" % per_mille, conflicts(per_mille)))
    for length in (2, 5, 10, 20):
        made.append(("obsoletes-l%d" % length, obsoletes(length)))
    for count in (20, 200):
        made.append(("multilib-m%d" % count, multilib(count)))
    for name, (installed, available, start) in made:
        write_universe(os.path.join(out, name), installed, available, start)
        print(name)


if __name__ == "__main__":
    main()
