"""Clients that pipeline GETs and never read an answer, against a server on 127.0.0.1.

    unread.py PORT PID PATH CLIENTS REQUESTS PROBE_PATH

Opens CLIENTS connections and sends REQUESTS pipelined GETs of PATH on each, reading nothing.
Meanwhile another client asks for PROBE_PATH on a fresh connection, again and again, until the
resident size of the server (process PID) has settled or 90 s have passed. Prints one line:

    <resident growth kB> <slowest probe ms> <probes answered within 2 s> <probes made>

then closes every connection. A probe that gets no answer within 10 s counts as 10,000 ms.
"""

import resource
import socket
import sys
import time

PROBE_LIMIT_S = 2.0
PROBE_TIMEOUT_S = 10.0
SETTLE_S = 3.0  # the resident size stays within 1 MB for this long: settled
MOST_S = 90.0


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError(f"process {pid} has gone")


def probe_ms(port, path):
    """Milliseconds until a whole 200 answer to GET path arrived on a fresh connection."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=PROBE_TIMEOUT_S) as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: probe\r\nConnection: close\r\n\r\n".encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        if not data.startswith(b"HTTP/1.1 200 "):
            return PROBE_TIMEOUT_S * 1000
    except OSError:
        return PROBE_TIMEOUT_S * 1000
    return (time.monotonic() - start) * 1000


def main():
    port, pid = int(sys.argv[1]), int(sys.argv[2])
    path, clients, requests, probe_path = sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    before = resident_kb(pid)
    pipeline = f"GET {path} HTTP/1.1\r\nHost: unread\r\n\r\n".encode() * requests
    flood = []
    probes = []
    try:
        for _ in range(clients):
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            s.sendall(pipeline)
            flood.append(s)
        probes.append(probe_ms(port, probe_path))
        start = time.monotonic()
        steady_since, steady_kb = start, resident_kb(pid)
        while time.monotonic() - start < MOST_S:
            time.sleep(0.5)
            probes.append(probe_ms(port, probe_path))
            now_kb = resident_kb(pid)
            if abs(now_kb - steady_kb) > 1024:
                steady_since, steady_kb = time.monotonic(), now_kb
            elif time.monotonic() - steady_since >= SETTLE_S:
                break
        grown = resident_kb(pid) - before
    finally:
        for s in flood:
            s.close()
    within = sum(1 for ms in probes if ms <= PROBE_LIMIT_S * 1000)
    print(f"{grown} {max(probes):.0f} {within} {len(probes)}")


if __name__ == "__main__":
    main()
