#!/usr/bin/python3
"""fake_backend.py --answers DIR --log FILE [--socket PATH]: plays the web
wizard's back end for the web server process.

Listens on the back-end socket and answers every framed request with the
document DIR/<command>.xml, read afresh for each request (so a test may
change the answers while it runs); a file DIR/<command>.close instead makes
it close the connection without an answer. A command without a file is
answered with an error document naming it. Every request is appended to the
log as one line: the command's name, a tab and the request with its line
breaks written as "\\n". Prints "listening" once the socket is ready.
"""
import argparse
import os
import socket
import sys
import xml.etree.ElementTree as ElementTree


def read_frame(client):
    received = b""
    while True:
        head, separator, rest = received.partition(b"\n")
        if separator and head.strip().isdigit() and len(rest) >= int(head):
            return rest[: int(head)]
        chunk = client.recv(4096)
        if not chunk:
            return None
        received += chunk


def command_of(payload):
    try:
        root = ElementTree.fromstring(payload)
        command = root.find("command")
        return command.get("value", "") if command is not None else ""
    except ElementTree.ParseError:
        return ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answers", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--socket", default="/tmp/morvane_webui_socket")
    args = parser.parse_args()
    try:
        os.unlink(args.socket)
    except FileNotFoundError:
        pass
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(args.socket)
    os.chmod(args.socket, 0o700)
    server.listen(2)
    print("listening", flush=True)
    while True:
        client, _ = server.accept()
        with client:
            client.settimeout(30 * float(os.environ.get("MORVANE_TEST_TIME_SCALE") or 1))
            try:
                payload = read_frame(client)
            except OSError:
                continue
            if payload is None:
                continue
            command = command_of(payload)
            with open(args.log, "ab") as log:
                log.write(command.encode() + b"\t" + payload.replace(b"\n", b"\\n") + b"\n")
            base = os.path.join(args.answers, command)
            if os.path.exists(base + ".close"):
                continue
            try:
                with open(base + ".xml", "rb") as f:
                    answer = f.read().strip()
            except OSError:
                answer = ('<morvane status="error" error_message="fake back end: no answer for %s"/>'
                          % command).encode()
            try:
                client.sendall(str(len(answer)).encode() + b"\n" + answer)
            except OSError:
                pass


if __name__ == "__main__":
    sys.exit(main())
