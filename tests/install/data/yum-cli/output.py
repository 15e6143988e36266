# The command-line tool's output module, as far as the installation script uses it.
import sys


class YumTextMeter(object):
    def __init__(self, fo=sys.stderr):
        self.fo = fo


class YumOutput(object):
    def __init__(self):
        pass

    def setupProgressCallbacks(self):
        pass
