# A stand-in for yum's modules in the test sandbox, enough for the
# installation script: repositories, marking installs and removals, the
# dependency resolution with conflicts, and a transaction in phases. What it
# answers comes from the case file /tmp/yumstand/case.json:
#   enabled      ids enabled in yum's own configuration
#   known        further ids that --enablerepo may name
#   available    names any repository offers
#   installed    names installed on the system
#   conflicts    [a, b]: installing a conflicts with the installed b
#   metadataErrors   how many install requests fail as a metadata download
#   failAt       "download" or "transaction": where processTransaction fails
#   failures     how many times it fails there (default: always)
#   returnCode   the transaction result's return_code
# The transaction carried out is appended to /tmp/yumstand/transactions.
import json
import os

from yum import Errors, callbacks

STATE = '/tmp/yumstand'


def _case():
    path = os.path.join(STATE, 'case.json')
    if os.path.exists(path):
        with open(path) as f:
            return json.load(f)
    return {}


def _counter(name, limit):
    """True while the named event has happened fewer than limit times,
    counted across attempts of one run."""
    path = os.path.join(STATE, 'count-' + name)
    count = int(open(path).read()) if os.path.exists(path) else 0
    if limit is not None and count >= limit:
        return False
    with open(path, 'w') as f:
        f.write(str(count + 1))
    return True


class Package(object):
    def __init__(self, name, arch='noarch'):
        self.name = name
        self.arch = arch
        self.pkgtup = (name, arch, '0', '1', '1')

    def __str__(self):
        return '%s.%s' % (self.name, self.arch)


class Member(object):
    def __init__(self, po, state):
        self.po = po
        self.name = po.name
        self.pkgtup = po.pkgtup
        self.ts_state = state

    def __str__(self):
        return '%s %s' % (self.ts_state, self.po)


class TsInfo(object):
    def __init__(self):
        self.members = []

    def getMembers(self):
        return list(self.members)

    def remove(self, pkgtup):
        self.members = [m for m in self.members if m.pkgtup != pkgtup]

    def add(self, po, state):
        for m in self.members:
            if m.name == po.name and m.ts_state == state:
                return m
        m = Member(po, state)
        self.members.append(m)
        return m


class Repos(object):
    def __init__(self, case):
        self.enabled = list(case.get('enabled', []))
        self.known = set(case.get('known', [])) | set(self.enabled)

    def listEnabled(self):
        return list(self.enabled)

    def enableRepo(self, repoid):
        if repoid not in self.known:
            raise Errors.RepoError('Error getting repository data for %s, repository not found' % repoid)
        self.enabled.append(repoid)

    def setProgressBar(self, meter):
        self.meter = meter


class Conf(object):
    assumeyes = False


class Result(object):
    def __init__(self, code):
        self.return_code = code


class YumBase(object):
    def __init__(self):
        self.case = _case()
        self.repos = Repos(self.case)
        self.conf = Conf()
        self.tsInfo = TsInfo()
        self.po_with_problems = set()

    def install(self, name=None, arch=None):
        if _counter('metadata', self.case.get('metadataErrors', 0)):
            raise Errors.YumBaseError('Cannot retrieve repository metadata')
        if name not in self.case.get('available', []):
            return []
        return [self.tsInfo.add(Package(name, arch or 'noarch'), 'u')]

    def remove(self, name=None, arch=None):
        if name not in self.case.get('installed', []):
            return []
        return [self.tsInfo.add(Package(name, arch or 'noarch'), 'e')]

    def resolveDeps(self):
        self.po_with_problems = set()
        installing = set(m.name for m in self.tsInfo.getMembers() if m.ts_state in ('u', 'i'))
        removing = set(m.name for m in self.tsInfo.getMembers() if m.ts_state == 'e')
        for first, second in self.case.get('conflicts', []):
            if first in installing and second not in removing and second not in installing:
                self.po_with_problems.add((None, None, '%s conflicts with %s' % (first, second)))
        if self.po_with_problems:
            return 1, sorted(p[2] for p in self.po_with_problems)
        return (2 if self.tsInfo.getMembers() else 0), ['Success - deps resolved']

    def processTransaction(self, callback=None, rpmDisplay=None):
        failAt = self.case.get('failAt')
        callback.event(callbacks.PT_DOWNLOAD)
        if failAt == 'download' and _counter('download', self.case.get('failures')):
            raise Errors.YumBaseError('failure: packages/a.rpm from r1-dist: [Errno 256] No more mirrors to try.')
        callback.event(callbacks.PT_GPGCHECK)
        callback.event(callbacks.PT_TEST_TRANS)
        callback.event(callbacks.PT_TRANSACTION)
        if failAt == 'transaction' and _counter('transaction', self.case.get('failures')):
            raise Errors.YumBaseError('Could not run transaction.')
        members = self.tsInfo.getMembers()
        for i, m in enumerate(members):
            rpmDisplay.event(m.po, 'e' if m.ts_state == 'e' else 'u', 1, 1, i + 1, len(members))
        with open(os.path.join(STATE, 'transactions'), 'a') as f:
            f.write(' '.join('%s%s' % ('-' if m.ts_state == 'e' else '+', m.name) for m in members) + '\n')
        self.runTransaction(None)

    def runTransaction(self, cb):
        return Result(self.case.get('returnCode', 0))
