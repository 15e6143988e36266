#!/usr/bin/python3
"""frame_client.py [options] [PAYLOAD]: sends one frame to the web wizard's
back-end socket and prints what comes back.

The frame is the payload's decimal length, "\\n" and the payload (read from
standard input when PAYLOAD is not given). Options shape the frame to test a
back end against clients that misbehave:
  --socket PATH     the socket (default /tmp/morvane_webui_socket)
  --raw             send PAYLOAD as it is, without a length in front
  --pieces N        send the frame in N pieces, --delay seconds apart
  --delay S         pause between pieces (default 0.2)
  --announce N      put N in front instead of the true length
  --close-early     send only the first half of the frame, then close
  --stall S         after sending, wait S seconds before reading
  --no-read         close right after sending, without reading the answer
  --timeout S       give up reading after S seconds (default 30), stretched
                    like every limit of the tests by MORVANE_TEST_TIME_SCALE
  --serve ANSWER    play the back end instead: listen on the socket, read one
                    frame, print its payload and answer with ANSWER framed
Prints the whole answer frame as received; exit status 0 when something
arrived, 1 when the connection ended empty, 2 on a connection failure.
"""
import argparse
import os
import socket
import sys
import time


def serve(path, answer, timeout):
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(2)
    server.settimeout(timeout)
    print("listening", flush=True)
    client, _ = server.accept()
    client.settimeout(timeout)
    received = b""
    while True:
        head, _, rest = received.partition(b"\n")
        if _ and head.strip().isdigit() and len(rest) == int(head):
            break
        chunk = client.recv(4096)
        if not chunk:
            break
        received += chunk
    sys.stdout.buffer.write(received.partition(b"\n")[2])
    sys.stdout.flush()
    client.sendall(str(len(answer)).encode() + b"\n" + answer)
    client.close()
    server.close()
    return 0


def main():
    parser = argparse.ArgumentParser(add_help=True)
    parser.add_argument("payload", nargs="?")
    parser.add_argument("--socket", default="/tmp/morvane_webui_socket")
    parser.add_argument("--raw", action="store_true")
    parser.add_argument("--pieces", type=int, default=1)
    parser.add_argument("--delay", type=float, default=0.2)
    parser.add_argument("--announce", type=int)
    parser.add_argument("--close-early", action="store_true")
    parser.add_argument("--stall", type=float, default=0)
    parser.add_argument("--no-read", action="store_true")
    parser.add_argument("--timeout", type=float, default=30)
    parser.add_argument("--serve")
    args = parser.parse_args()
    args.timeout *= float(os.environ.get("MORVANE_TEST_TIME_SCALE") or 1)
    if args.serve is not None:
        return serve(args.socket, args.serve.encode(), args.timeout)

    payload = (args.payload if args.payload is not None else sys.stdin.read()).encode()
    if args.raw:
        frame = payload
    else:
        length = args.announce if args.announce is not None else len(payload)
        frame = str(length).encode() + b"\n" + payload
    if args.close_early:
        frame = frame[: max(1, len(frame) // 2)]

    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        client.connect(args.socket)
    except OSError as e:
        print("connect failed: %s" % e, file=sys.stderr)
        return 2
    pieces = max(1, min(args.pieces, len(frame)))
    size = -(-len(frame) // pieces)
    for i in range(0, len(frame), size):
        if i:
            time.sleep(args.delay)
        client.sendall(frame[i:i + size])
    if args.close_early or args.no_read:
        client.close()
        return 0
    if args.stall:
        time.sleep(args.stall)
    client.settimeout(args.timeout)
    answer = b""
    try:
        while True:
            chunk = client.recv(4096)
            if not chunk:
                break
            answer += chunk
    except socket.timeout:
        print("no end of the answer within %s s" % args.timeout, file=sys.stderr)
    client.close()
    sys.stdout.buffer.write(answer)
    return 0 if answer else 1


if __name__ == "__main__":
    sys.exit(main())
