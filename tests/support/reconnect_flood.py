#!/usr/bin/python3
"""A client that reconnects as fast as a server ends its connections.

usage: reconnect_flood.py HOST PORT COUNT [REQUEST] [--sources A,B,...]

Keeps COUNT connections to HOST:PORT going at once from one process: each
sends REQUEST (nothing by default) and waits; the moment the server ends
one (or refuses it), another is opened in its place. With --sources,
connection i comes from address i (modulo their number), as a crowd of
hosts in many networks would; its replacement from the same address. Runs until killed, and
writes the number of connections the server ended to standard output every
second, for the test's record.
"""

import errno
import selectors
import socket
import sys
import time


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--sources=")]
    sources = [a[len("--sources="):].split(",") for a in sys.argv[1:] if a.startswith("--sources=")]
    sources = sources[0] if sources else [None]
    host, port, count = args[0], int(args[1]), int(args[2])
    request = args[3].encode() if len(args) > 3 else b""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    selector = selectors.DefaultSelector()
    ended = 0
    # The connections' slots whose socket could not even be opened.
    idle = []

    def open_one(slot):
        s = socket.socket(family, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            if sources[slot % len(sources)] is not None:
                s.bind((sources[slot % len(sources)], 0))
            code = s.connect_ex((host, port))
        except OSError as e:
            code = e.errno
        if code not in (0, errno.EINPROGRESS):
            s.close()
            idle.append(slot)
            return False
        selector.register(s, selectors.EVENT_WRITE, ("connecting", slot))
        return True

    for slot in range(count):
        open_one(slot)
    reported = time.monotonic()
    while True:
        for key, _ in selector.select(timeout=0.1):
            s = key.fileobj
            state, slot = key.data
            if state == "connecting":
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                    selector.unregister(s)
                    s.close()
                    ended += 1
                    open_one(slot)
                    continue
                if request:
                    try:
                        s.send(request)
                    except OSError:
                        pass
                selector.modify(s, selectors.EVENT_READ, ("open", slot))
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
                open_one(slot)
        # Sockets that could not even be opened are tried again.
        while idle and open_one(idle.pop()):
            pass
        if time.monotonic() - reported >= 1:
            reported = time.monotonic()
            print(ended, flush=True)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
