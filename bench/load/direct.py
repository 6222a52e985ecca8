"""One direct call with a large body, against a running server on 127.0.0.1.

direct.py PORT PID PATH KIND MB
    Posts MB megabytes of KIND ("ff": 0xFF bytes, each an invalid UTF-8 byte; "ascii": letters
    and digits, which escape() keeps as they are) to PATH and waits for the answer.
    Prints: <VmHWM growth in kB> <CPU ms of the server's main thread> <status> <answer>

The call is bounded by the socket's timeout; only 127.0.0.1 is reached."""

import os
import socket
import string
import sys

from bodies import MB, head, memory_kb

TIMEOUT = 120


def main_thread_ms(pid):
    """User and system time of the thread that serves every request (the process's first)."""
    with open(f"/proc/{pid}/task/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 // os.sysconf("SC_CLK_TCK")


def body_of(kind, size):
    if kind == "ff":
        return b"\xff" * size
    alphabet = (string.ascii_letters + string.digits).encode()
    return (alphabet * (size // len(alphabet) + 1))[:size]


def response(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return 0, b"(closed)"
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value)
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        rest += chunk
    return int(lines[0].split()[1]), rest[:length]


def main():
    port, pid, path, kind, size = (int(sys.argv[1]), int(sys.argv[2]), sys.argv[3],
                                   sys.argv[4], int(sys.argv[5]) * MB)
    body = body_of(kind, size)
    hwm, cpu = memory_kb(pid, "VmHWM"), main_thread_ms(pid)
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as sock:
        sock.sendall(head(path, size) + body)
        status, answer = response(sock)
    print(memory_kb(pid, "VmHWM") - hwm, main_thread_ms(pid) - cpu, status,
          answer.decode("latin-1") or "-")


if __name__ == "__main__":
    main()
