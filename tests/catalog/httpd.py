#!/usr/bin/env python3
"""Loopback HTTP server for the catalog tests.

Serves the files of a directory on 127.0.0.1 at a free port, prints that port
on its first output line, and appends "METHOD TARGET STATUS" for every request
to a log file, so that tests can check what was asked for and how often.

usage: httpd.py ROOT LOGFILE
"""
import functools
import http.server
import sys

root, log = sys.argv[1], sys.argv[2]


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        pass

    def log_request(self, code="-", size="-"):
        code = getattr(code, "value", code)
        with open(log, "a") as f:
            f.write(f"{self.command} {self.path} {code}\n")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
print(server.server_address[1], flush=True)
server.serve_forever()
