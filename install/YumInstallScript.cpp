/*
 * Holds the Python program that the configurator writes to disk, and hands it out as a string. The
 * program takes entries to install and remove, and reports through its exit status, standard
 * output and a log. Its main function parses the options, builds the yum object, which first
 * proves that a repository is enabled, and then solves, performs or simply ends. Solving prints
 * what yum would do; performing runs the transaction. The C++ side and the program meet only in
 * the command line, the output and the exit codes, so a change to one of these has to be made on
 * both sides.
 */
#include "install/YumInstallScript.h"

// The script runs with the system's own Python and yum modules. It is kept
// to the syntax that Python 2.7 and Python 3 both accept, so that it runs
// wherever yum's modules exist and can be exercised without them.
namespace {

// Rules to keep when editing the program. resolve accepts the codes 0 and 2 of resolveDeps; on
// others it goes through the reported conflicts at most five times, trying to remove one side and
// then the other, yet _tryRm refuses a name the caller asked to install. Lines such as "+ foo" and
// "- bar" give the result. perform makes a new callback for each attempt and retries a yum error
// only while the callback has seen nothing beyond downloading. With --tries=3, two such failures
// are logged and retried and the third is raised. Other errors are not retried and end with status
// 1.
const char* const scriptText = R"SCRIPT(#!/usr/bin/python -Estt
# Installs and removes several packages in one yum transaction.
#
# Written and run by the Quarn installer; it speaks to it through its command
# line, its output lines, its log lines and its exit status:
#   0  the mode finished;
#   1  any failure;
#   2  yum has no enabled repository.
from __future__ import print_function

import re
import sys
import traceback
from optparse import OptionParser

sys.path.insert(0, '/usr/share/yum-cli')

import yum
import yum.callbacks
import yum.Errors
import yum.rpmtrans
import output

logdest = sys.stderr
logtofile = False
debug = False


def log(message):
    logdest.write('%s\n' % message)
    logdest.flush()
    if logtofile:
        sys.stderr.write('%s\n' % message)
        sys.stderr.flush()


def log_debug(message):
    if debug:
        log(message)
    elif logtofile:
        logdest.write('%s\n' % message)
        logdest.flush()


def splitEntry(entry):
    """name@arch gives (name, arch); a bare name allows any arch."""
    if '@' in entry:
        name, arch = entry.rsplit('@', 1)
        return name, arch
    return entry, None


class NoRepositoriesError(Exception):
    pass


class QuietCallback(yum.rpmtrans.SimpleCliCallBack):
    """Prints each transaction step once, not every progress tick of it."""

    def __init__(self):
        yum.rpmtrans.SimpleCliCallBack.__init__(self)
        self.lastmsg = None
        self.lastpackage = None

    def event(self, package, action, te_current, te_total, ts_current, ts_total):
        msg = '%s: %s [%s/%s]' % (self.action[action], package, ts_current, ts_total)
        if msg != self.lastmsg:
            print(msg)
            sys.stdout.flush()
        self.lastmsg = msg
        self.lastpackage = package


class ProcessTransactionCallback(yum.callbacks.ProcessTransBaseCallback):
    """Remembers how far the transaction got, so that a failure can be told
    apart: before the packages are installed a new attempt is harmless."""

    def __init__(self):
        self.state = None

    def event(self, state, data=None):
        self.state = state
        log_debug('processTransaction event: %s (%s)'
                  % (state, yum.callbacks.PT_MESSAGES.get(state, 'unknown')))

    def canRollBack(self):
        return self.state in (None, yum.callbacks.PT_DOWNLOAD, yum.callbacks.PT_DOWNLOAD_PKGS)


conflictPattern = re.compile('(.+) conflicts with (.+)')


class Installer(yum.YumBase, output.YumOutput):

    def __init__(self, repos):
        yum.YumBase.__init__(self)
        output.YumOutput.__init__(self)
        self.transactionResult = None
        self.setupProgressCallbacks()
        self.repos.setProgressBar(output.YumTextMeter(fo=sys.stdout))
        # Only the repositories of yum's own configuration count here: the
        # check proves that the system can install packages at all.
        if not self.repos.listEnabled():
            raise NoRepositoriesError('There are no enabled Yum repositories, installation is not possible.')
        for repo in repos:
            self.repos.enableRepo(repo)
        self.conf.assumeyes = True

    def runTransaction(self, cb):
        self.transactionResult = yum.YumBase.runTransaction(self, cb)
        return self.transactionResult

    def _iremove(self, install, remove):
        marked = False
        for entry in install:
            name, arch = splitEntry(entry)
            try:
                if arch:
                    found = self.install(name=name, arch=arch)
                else:
                    found = self.install(name=name)
            except Exception:
                log('Failed to install %s:' % entry)
                raise
            if found:
                marked = True
        for entry in remove:
            name, arch = splitEntry(entry)
            try:
                if arch:
                    found = self.remove(name=name, arch=arch)
                else:
                    found = self.remove(name=name)
            except Exception:
                log('Failed to remove %s:' % entry)
                raise
            if found:
                marked = True
        return marked

    def _tryRm(self, package, install):
        name = getattr(package, 'name', package)
        # A package the caller asked for is never given up for another.
        if name in [splitEntry(entry)[0] for entry in install]:
            return False
        for member in self.tsInfo.getMembers():
            if member.name == name and member.ts_state in ('u', 'i', None):
                self.tsInfo.remove(member.pkgtup)
        succeeded = bool(self.remove(name=name))
        log("Attempt to remove '%s' to resolve conflict has %s" % (name, succeeded and 'succeeded' or 'failed'))
        return succeeded

    def resolve(self, install, remove, tries):
        attempt = 0
        while True:
            attempt += 1
            try:
                self._iremove(install, remove)
                break
            except yum.Errors.YumBaseError as e:
                if attempt < tries:
                    log('Error while downloading packages metainfo: %s. Trying again.' % e)
                else:
                    log('Number of retries is exceeded.')
                    raise
        code, messages = self.resolveDeps()
        passes = 0
        while code not in (0, 2) and passes < 5:
            passes += 1
            for member in self.tsInfo.getMembers():
                log_debug('[%s]' % member)
            for (package, other, message) in list(self.po_with_problems):
                match = conflictPattern.match('%s' % message)
                if not match:
                    continue
                first = package
                if first is None:
                    first = match.group(1)
                if not self._tryRm(first, install):
                    second = other
                    if second is None:
                        second = match.group(2)
                    self._tryRm(second, install)
            code, messages = self.resolveDeps()
        if code not in (0, 2):
            raise Exception('Failed to solve dependencies:\n' + '\n'.join(['%s' % m for m in messages]))
        installs = []
        removes = []
        for member in self.tsInfo.getMembers():
            if member.ts_state in ('u', 'i'):
                installs.append(member.name)
            elif member.ts_state == 'e':
                removes.append(member.name)
        return installs, removes

    def _perform(self, install, remove, callback):
        if not self._iremove(install, remove):
            return
        self.resolveDeps()
        self.transactionResult = None
        self.processTransaction(callback=callback, rpmDisplay=QuietCallback())
        if self.transactionResult is not None and getattr(self.transactionResult, 'return_code', 0):
            raise Exception('Scriptlet or other non-fatal errors occurred during transaction.')

    def perform(self, install, remove, tries):
        attempt = 0
        while True:
            attempt += 1
            callback = ProcessTransactionCallback()
            try:
                self._perform(install, remove, callback)
                return
            except yum.Errors.YumBaseError as e:
                # Once packages are being installed a new attempt could
                # install them twice over a half-done transaction.
                if not callback.canRollBack():
                    log('Fatal error during packages installation: %s' % e)
                    raise
                if attempt < tries:
                    log('Error while preparing to install packages: %s. Trying again.' % e)
                else:
                    log('Number of retries is exceeded.')
                    raise


def printResult(signs, destination):
    for sign, names in signs:
        print('\n'.join(['%s %s' % (sign, name) for name in names]), file=destination)


def main(argv):
    global logdest, logtofile, debug
    parser = OptionParser(description='%prog: Install/remove several packages in one transaction')
    parser.add_option('-i', '--install', action='append', dest='install', default=[], metavar='package')
    parser.add_option('-r', '--remove', action='append', dest='remove', default=[], metavar='package')
    parser.add_option('-e', '--enablerepo', action='append', dest='repos', default=[], metavar='repo')
    parser.add_option('-s', '--solve', action='store_true', dest='solve', help='resolve dependencies')
    parser.add_option('-p', '--perform', action='store_false', dest='solve')
    parser.add_option('-t', '--tries', type='int', dest='tries', default=3,
                      help='set number of retries for download operations')
    parser.add_option('-o', '--output', dest='output', metavar='file', help='file to print resolved dependencies to')
    parser.add_option('-l', '--logfile', dest='logfile', metavar='file', help='file to write logs to')
    parser.add_option('-v', '--verbose', action='store_true', dest='debug', default=False,
                      help='make output more verbose')
    options, args = parser.parse_args(argv)
    if options.logfile:
        logdest = open(options.logfile, 'a')
        logtofile = True
    debug = options.debug

    installer = Installer(options.repos)
    install = options.install + args
    if options.solve is None:
        return
    if options.solve:
        installs, removes = installer.resolve(install, options.remove, options.tries)
        if options.output:
            destination = open(options.output, 'w')
            printResult([('+', installs), ('-', removes)], destination)
            destination.close()
        else:
            printResult([('+', installs), ('-', removes)], sys.stdout)
            sys.stdout.flush()
    else:
        installer.perform(install, options.remove, options.tries)


if __name__ == '__main__':
    try:
        main(sys.argv[1:])
    except NoRepositoriesError as e:
        log('%s' % e)
        sys.exit(2)
    except SystemExit:
        raise
    except BaseException as e:
        sys.stderr.write('%s: %s\n' % (e.__class__.__name__, e))
        sys.stderr.flush()
        logdest.write(traceback.format_exc())
        logdest.flush()
        sys.exit(1)
    sys.exit(0)
)SCRIPT";

}  // namespace

// Callers build their command lines on these rules. Without -s or -p the program checks the setup
// and ends with 0, or with 2 when no repository is enabled; -s solves and prints the plan to
// standard output, or to the file named by -o; -p runs the transaction. -i, -r and -e can be
// repeated, and an entry may be foo or foo@x86_64. With -l, log lines go to that file and to
// standard error as well, which is where doCheckConfiguration gets its warning text. Debug lines
// stay in the file unless -v is given.
const std::string& yumInstallScript()
{
    // The raw literal passes quotes, backslashes and line breaks on as they stand, so '\n' in the
    // text is still an escape when Python reads it. The one sequence the text must not contain is
    // the closing delimiter: a parenthesis, SCRIPT and a double quote. The program must also start
    // right after the opening parenthesis, because the kernel looks for #! in the first two bytes,
    // and a line break before them would hide the interpreter. The copy into the string is made on
    // the first call and stops at the first zero byte, so the text may hold none.
    static const std::string text(scriptText);
    // The reference stays good until the program ends, and each call returns the same text, so a
    // repeated pass of the configurator writes the same script again. Initialising a local static
    // is thread-safe since C++11, so no earlier set-up call is needed. Values that vary, such as
    // package names, repository ids, the log file and the number of tries, reach the script as
    // arguments and are not pasted into its text. Keep it so: a value placed in the text would
    // need Python quoting and would make the script differ between runs.
    return text;
}
