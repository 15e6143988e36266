#!/usr/bin/python3
"""A client that reconnects as fast as a server ends its connections.

usage: reconnect_flood.py HOST PORT COUNT [REQUEST]

Keeps COUNT connections to HOST:PORT going at once from one process: each
sends REQUEST (nothing by default) and waits; the moment the server ends
one (or refuses it), another is opened in its place. Runs until killed, and
writes the number of connections the server ended to standard output every
second, for the test's record.
"""

import errno
import selectors
import socket
import sys
import time


def main():
    host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    request = sys.argv[4].encode() if len(sys.argv) > 4 else b""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    selector = selectors.DefaultSelector()
    ended = 0

    def open_one():
        s = socket.socket(family, socket.SOCK_STREAM)
        s.setblocking(False)
        code = s.connect_ex((host, port))
        if code not in (0, errno.EINPROGRESS):
            s.close()
            return False
        selector.register(s, selectors.EVENT_WRITE, "connecting")
        return True

    for _ in range(count):
        open_one()
    reported = time.monotonic()
    while True:
        for key, _ in selector.select(timeout=0.1):
            s = key.fileobj
            if key.data == "connecting":
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                    selector.unregister(s)
                    s.close()
                    ended += 1
                    open_one()
                    continue
                if request:
                    try:
                        s.send(request)
                    except OSError:
                        pass
                selector.modify(s, selectors.EVENT_READ, "open")
                continue
            try:
                data = s.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                selector.unregister(s)
                s.close()
                ended += 1
                open_one()
        # Sockets that could not even be opened are tried again.
        while len(selector.get_map()) < count and open_one():
            pass
        if time.monotonic() - reported >= 1:
            reported = time.monotonic()
            print(ended, flush=True)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
