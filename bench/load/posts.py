"""A bounded number of requests over keep-alive connections to a server on 127.0.0.1.

    posts.py PORT PATH BODY CONNECTIONS COUNT

Each of CONNECTIONS connections posts BODY to PATH (asks for PATH with GET when BODY is "-"), waits for the whole answer and posts
again, as wrk does, until COUNT answers have come in all (the last turns are spread over the
connections). Fails unless every answer is 200 OK; gives up after 600 s.
"""

import selectors
import socket
import sys
import time

LIMIT_S = 600.0


def request_bytes(path, body):
    if body == b"-":
        return f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
    return (
        f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\n"
        f"Content-Length: {len(body)}\r\n\r\n"
    ).encode() + body


def whole_answer_length(data):
    """Length of the first whole answer in data, or 0 while it is incomplete."""
    end = data.find(b"\r\n\r\n")
    if end < 0:
        return 0
    head = data[:end].decode("latin-1")
    if not head.startswith("HTTP/1.1 200 "):
        sys.exit(f"unexpected answer: {head[:200]!r}")
    length = 0
    for line in head.split("\r\n")[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value)
    total = end + 4 + length
    return total if len(data) >= total else 0


def main():
    port, path, body = int(sys.argv[1]), sys.argv[2], sys.argv[3].encode()
    connections, count = int(sys.argv[4]), int(sys.argv[5])
    request = request_bytes(path, body)
    selector = selectors.DefaultSelector()
    received = {}
    sent = 0
    for _ in range(min(connections, count)):
        s = socket.create_connection(("127.0.0.1", port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.setblocking(False)
        received[s] = b""
        selector.register(s, selectors.EVENT_READ)
        s.sendall(request)
        sent += 1
    answered = 0
    deadline = time.monotonic() + LIMIT_S
    while answered < count:
        if time.monotonic() > deadline:
            sys.exit(f"only {answered} of {count} answers within {LIMIT_S:.0f} s")
        for key, _ in selector.select(timeout=1.0):
            s = key.fileobj
            chunk = s.recv(65536)
            if not chunk:
                sys.exit("the server closed a connection")
            data = received[s] + chunk
            while (length := whole_answer_length(data)) > 0:
                data = data[length:]
                answered += 1
                if sent < count:
                    s.sendall(request)
                    sent += 1
            received[s] = data
    for s in received:
        s.close()
    print(answered)


if __name__ == "__main__":
    main()
