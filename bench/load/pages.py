"""Loads a page many times over one keep-alive connection to 127.0.0.1.

    pages.py PORT PATH COUNT [--handles FILE]

Every answer must be "200 OK" with a body; --handles writes the live page's handle of each
load (the page's "clientid:<handle>" data member) to FILE, one a line. Prints the loads per
second of the run. Each answer is awaited for at most 10 s.
"""

import argparse
import re
import socket
import sys
import time

CLIENT_ID = re.compile(rb"clientid:(\d+)")


class KeepAliveClient:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buffer = b""

    def get(self, path):
        self.sock.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        status = head.split(b" ", 2)[1]
        length = int(re.search(rb"(?i)\r\ncontent-length:\s*(\d+)", head).group(1))
        while len(self.buffer) < length:
            self._fill()
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return int(status), body

    def _fill(self):
        chunk = self.sock.recv(1 << 20)
        if not chunk:
            raise ConnectionError("the server closed the connection")
        self.buffer += chunk


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("path")
    parser.add_argument("count", type=int)
    parser.add_argument("--handles")
    args = parser.parse_args()
    client = KeepAliveClient(args.port)
    handles = []
    start = time.monotonic()
    for _ in range(args.count):
        status, body = client.get(args.path)
        if status != 200 or not body:
            sys.exit(f"GET {args.path}: {status} {body[:200]!r}")
        if args.handles:
            match = CLIENT_ID.search(body)
            if not match:
                sys.exit(f"GET {args.path}: no clientid in the page")
            handles.append(match.group(1).decode())
    elapsed = time.monotonic() - start
    if args.handles:
        with open(args.handles, "w") as f:
            f.write("\n".join(handles) + "\n")
    print(f"{args.count / elapsed:.0f}")


if __name__ == "__main__":
    main()
