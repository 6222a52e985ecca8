"""Request bodies that arrive slowly or stop, against a running server on 127.0.0.1.

bodies.py PORT PID stalled CLIENTS MB_SENT WATCH_SECONDS
    CLIENTS uploads announce 60 MB, send MB_SENT at once and then one byte every 100 s.
    Prints: <VmRSS growth kB once all was sent> <closed> <slowest close after the stall, s>
bodies.py PORT PID slow CLIENTS SECONDS
    CLIENTS uploads announce 60 MB and send 240 B/s each for SECONDS.
    Prints: <VmRSS growth kB at the end> <VmHWM growth kB> <clients cut>
bodies.py PORT PID stall
    An upload whose first 5 MB arrive at once, then a 20 s stall, then its last MB; and one
    of 80 KB at 2 KB/s with a 20 s stall in its middle, both at once.
    Prints: <status of the first> <status of the second> (0: no answer)
bodies.py PORT PID honest FOLDER
    Binary uploads of 20 MB and 60 MB, one after the other.
    Prints: <MB/s of the 20 MB upload> <MB/s of the 60 MB upload> <both saved byte for byte>

Every loop is bounded in time; only 127.0.0.1 is reached."""

import os
import select
import socket
import sys
import threading
import time

MB = 1024 * 1024
ANNOUNCED = 60 * MB


def memory_kb(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def head(path, length):
    return (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/binary\r\n"
            f"Content-Length: {length}\r\n\r\n").encode()


def connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    return sock


def closed(sock):
    """True when the server has answered or closed (the socket reads as ready)."""
    return bool(select.select([sock], [], [], 0)[0])


def status_of(sock, timeout):
    sock.settimeout(timeout)
    data = b""
    try:
        while b"\r\n" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
    except (socket.timeout, ConnectionError):
        pass
    parts = data.split(b" ", 2)
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0


def stalled(port, pid, clients, mb_sent, watch):
    start_kb = memory_kb(pid, "VmRSS")
    chunk = os.urandom(MB)
    socks = []
    for i in range(clients):
        sock = connect(port)
        sock.sendall(head(f"/binfile/stalled{i}.bin", ANNOUNCED))
        for _ in range(mb_sent):
            sock.sendall(chunk)
        socks.append(sock)
    stall_at = time.monotonic()
    # What the server holds once the bytes are in: wait until its memory stops rising.
    time.sleep(2)
    held_kb = memory_kb(pid, "VmRSS") - start_kb
    closed_at = {}
    next_byte = stall_at + 100
    while len(closed_at) < clients and time.monotonic() - stall_at < watch:
        now = time.monotonic()
        for i, sock in enumerate(socks):
            if i not in closed_at and closed(sock):
                closed_at[i] = now - stall_at
        if now >= next_byte:
            for i, sock in enumerate(socks):
                if i not in closed_at:
                    try:
                        sock.send(b"x")
                    except OSError:
                        closed_at[i] = now - stall_at
            next_byte += 100
        time.sleep(0.2)
    slowest = max(closed_at.values()) if len(closed_at) == clients else float("inf")
    for sock in socks:
        sock.close()
    print(held_kb, len(closed_at), "%.0f" % slowest if slowest != float("inf") else "never")


def slow(port, pid, clients, seconds):
    start_kb = memory_kb(pid, "VmRSS")
    start_hwm = memory_kb(pid, "VmHWM")
    socks = []
    for i in range(clients):
        sock = connect(port)
        sock.setblocking(False)
        sock.send(head(f"/binfile/slow{i}.bin", ANNOUNCED))
        socks.append(sock)
    piece = b"s" * 24  # 240 B/s in ten pieces a second
    cut = set()
    start = time.monotonic()
    tick = start
    while time.monotonic() - start < seconds:
        for i, sock in enumerate(socks):
            if i in cut:
                continue
            try:
                sock.send(piece)
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                cut.add(i)
        tick += 0.1
        time.sleep(max(0.0, tick - time.monotonic()))
    for i, sock in enumerate(socks):
        if i not in cut and closed(sock):
            cut.add(i)
    grown = memory_kb(pid, "VmRSS") - start_kb
    hwm = memory_kb(pid, "VmHWM") - start_hwm
    for sock in socks:
        sock.close()
    print(grown, hwm, len(cut))


def stall(port, pid):
    results = [0, 0]

    def burst_then_stall():
        sock = connect(port)
        total = 6 * MB
        sock.sendall(head("/binfile/burst.bin", total) + os.urandom(5 * MB))
        time.sleep(20)
        try:
            sock.sendall(os.urandom(MB))
        except OSError:
            pass
        results[0] = status_of(sock, 30)
        sock.close()

    def trickle_with_stall():
        sock = connect(port)
        total = 80 * 1024
        sock.sendall(head("/binfile/trickle.bin", total))
        sent = 0
        try:
            for second in range(60):
                if 20 <= second < 40:
                    time.sleep(1)  # the stall in the middle
                    continue
                piece = min(2048, total - sent)
                sock.sendall(b"t" * piece)
                sent += piece
                time.sleep(1)
        except OSError:
            pass
        results[1] = status_of(sock, 30)
        sock.close()

    threads = [threading.Thread(target=burst_then_stall), threading.Thread(target=trickle_with_stall)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(120)
    print(results[0], results[1])


def honest(port, pid, folder):
    rates = []
    whole = True
    for size in (20 * MB, 60 * MB):
        data = os.urandom(size)
        name = f"honest{size // MB}.bin"
        start = time.monotonic()
        sock = connect(port)
        sock.sendall(head("/binfile/" + name, size) + data)
        status = status_of(sock, 60)
        elapsed = time.monotonic() - start
        sock.close()
        rates.append(size / MB / elapsed)
        path = os.path.join(folder, "upload", name)
        with open(path, "rb") as saved:
            whole = whole and status == 200 and saved.read() == data
        os.remove(path)
    print("%.0f" % rates[0], "%.0f" % rates[1], "yes" if whole else "NO")


def main():
    port, pid, what = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    args = sys.argv[4:]
    if what == "stalled":
        stalled(port, pid, int(args[0]), int(args[1]), float(args[2]))
    elif what == "slow":
        slow(port, pid, int(args[0]), float(args[1]))
    elif what == "stall":
        stall(port, pid)
    elif what == "honest":
        honest(port, pid, args[0])
    else:
        sys.exit("unknown case " + what)


if __name__ == "__main__":
    main()
