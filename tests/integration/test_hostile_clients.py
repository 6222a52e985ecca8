"""What a hostile client can cost the server: bodies that announce far more than they send,
requests pipelined without reading the answers, and connections that use up the descriptors.
Each stays bounded, and other clients are served meanwhile or at once afterwards."""

import fcntl
import itertools
import os
import resource
import select
import shutil
import socket
import termios
import time
import unittest

from korvo_server import (INDEX_HTML, SERVER_DIR, Server, ServerTestCase, build_request,
                          drop_download, memory_kb, wait_until, sanitizer_option)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def unread_bytes(sock):
    """The bytes that have arrived on `sock` and were not read."""
    return int.from_bytes(fcntl.ioctl(sock.fileno(), termios.FIONREAD, b"\0" * 4), "little")


def accept_queue(port):
    """Connections that wait in the listening socket's queue for the server to take them."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[3] == "0A" and int(fields[1].split(":")[1], 16) == port:
                return int(fields[4].split(":")[1], 16)
    raise AssertionError(f"nothing listens on port {port}")


def descriptors_free_below(pid, limit):
    """True while the process has a descriptor number below `limit` unused."""
    return len({int(fd) for fd in os.listdir(f"/proc/{pid}/fd")} & set(range(limit))) < limit


def send_some(sock, data, seconds=2.0):
    """Sends what the peer takes within `seconds`; a server that stops reading is no failure."""
    sock.settimeout(seconds)
    try:
        sock.sendall(data)
    except socket.timeout:
        pass


class HostileClientCase(ServerTestCase):
    def assertOthersServed(self, timeout=10):
        with self.server.connect(timeout=timeout) as client:
            for _ in range(2):
                self.assertEqual(client.request("GET", "/index.html").text, INDEX_HTML)


class LyingBodyLengths(HostileClientCase):
    config = {"max_upload_size": 16}
    LIMIT = 16 * 1024 * 1024

    def test_memory_follows_the_bytes_that_arrived(self):
        heads = [
            ("/korvo/post", {}),
            ("/cgi-bin/FormHandler", {}),
            ("/upload", {"Content-Type": "multipart/form-data; boundary=b"}),
            ("/binfile/lie.bin", {"Content-Type": "application/binary"}),
        ]
        before = memory_kb(self.server.pid, "VmHWM")
        clients = []
        try:
            for i in range(40):
                path, headers = heads[i % len(heads)]
                client = self.server.connect()
                client.send(build_request("POST", path, b"",
                                          dict(headers, **{"Content-Length": self.LIMIT}))
                            + b"ab")
                clients.append(client)
            self.assertOthersServed()
            grown_mb = (memory_kb(self.server.pid, "VmHWM") - before) / 1024
            self.assertLess(grown_mb, 24, "peak memory grew by %.0f MB" % grown_mb)
        finally:
            for client in clients:
                client.close()
        # An announced length over the limit is still refused at once, and a whole body is
        # still collected.
        with self.server.connect() as client:
            client.send(build_request("POST", "/korvo/post", b"",
                                      {"Content-Length": self.LIMIT + 1}))
            self.assertEqual(client.read_response().status, 403)
        body = bytes(range(256)) * 4096
        response = self.server.post("/binfile/whole.bin", body,
                                    {"Content-Type": "application/binary"})
        self.assertEqual(response.status, 200)
        self.assertEqual(self.folder.read("upload/whole.bin"), body)


class PipelinedWithoutReading(HostileClientCase):
    @classmethod
    def prepare(cls, folder):
        shutil.copy2(os.path.join(SERVER_DIR, "apps", "default.dll"), folder.file("apps"))

    @classmethod
    def setUpClass(cls):
        # Under the address sanitizer, freed memory held back for its checks would count as
        # resident; without that quarantine the figure is the server's own.
        with sanitizer_option("ASAN_OPTIONS", "quarantine_size_mb=0"):
            super().setUpClass()

    def test_unread_answers_stay_bounded(self):
        count = 3000
        page = self.server.get("/default")
        self.assertEqual(page.status, 200)
        self.assertGreater(len(page.body), 16 * 1024)  # so that the answers would add up
        before = memory_kb(self.server.pid, "VmRSS")
        with self.server.connect(timeout=10) as flood:
            flood.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            send_some(flood.sock, build_request("GET", "/default") * count)
            # The server answers until the client's window is full and its own bound is reached.
            self.assertTrue(wait_until(lambda: unread_bytes(flood.sock) >= 64 * 1024, 30))
            self.assertOthersServed()
            grown_mb = (memory_kb(self.server.pid, "VmRSS") - before) / 1024
            self.assertLess(grown_mb, 40, "resident size grew by %.0f MB" % grown_mb)
            # as the client reads, the server goes on until every request is answered
            flood.sock.settimeout(10)
            for i in range(count):
                self.assertEqual(flood.read_response().status, 200, i)


class ManyClientsPipelineWithoutReading(HostileClientCase):
    """Many clients that each pipeline GETs and read nothing: each holds a bounded share of the
    server, a file held in memory is not copied per client, and others are served meanwhile."""

    CLIENTS = 200
    REQUESTS = 50
    FILE = "dist/unread250k.txt"
    shared_server = False  # each case starts a fresh server of its own in this folder

    @classmethod
    def prepare(cls, folder):
        shutil.copy2(os.path.join(SERVER_DIR, "apps", "default.dll"), folder.file("apps"))
        folder.write(cls.FILE, b"u" * 256000)

    def test_growth_stays_bounded(self):
        # Only a file unchanged for more than two seconds is held in memory.
        settled = lambda: time.time() - os.stat(self.folder.file(self.FILE)).st_ctime > 3
        self.assertTrue(wait_until(settled, 10))
        cases = [
            ("/" + self.FILE, 60),  # before the bound: some 120 MB
            ("/default", 64),  # each answer a live page; before: some 100 MB
        ]
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
        try:
            for path, limit_mb in cases:
                with self.subTest(path=path):
                    self.assertGrowthBelow(path, limit_mb)
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))

    def assertGrowthBelow(self, path, limit_mb):
        with sanitizer_option("ASAN_OPTIONS", "quarantine_size_mb=0"):
            server = Server(self.folder)
        flood = []
        try:
            for _ in range(2):  # the second answer comes from memory
                self.assertEqual(server.get(path).status, 200)
            before = memory_kb(server.pid, "VmRSS")
            for _ in range(self.CLIENTS):
                client = server.connect()
                # A small window: what piles up is held by the server, not by this kernel.
                client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
                client.send(build_request("GET", path) * self.REQUESTS)
                flood.append(client)
            # Each client is answered as far as the server goes before the client reads.
            answered = lambda: all(unread_bytes(c.sock) > 0 for c in flood)
            self.assertTrue(wait_until(answered, 60))
            grown_mb = (memory_kb(server.pid, "VmRSS") - before) / 1024
            self.assertLess(grown_mb, limit_mb, "resident size grew by %.0f MB" % grown_mb)
            with server.connect(timeout=10) as other:
                self.assertEqual(other.request("GET", "/index.html").text, INDEX_HTML)
        finally:
            for client in flood:
                client.close()
            server.stop()


class DroppedDownloads(HostileClientCase):
    """Clients that drop a download part way, as a browser does when its user leaves the page:
    a file sent from memory, one sent from disk (dist/index.js, which every install has) and a
    large one, read in part with a small or the usual receive buffer, closed with bytes unread
    or after reading all that came. After each drop the server answers as ever, and every file
    still arrives whole."""

    FILES = ("dist/vue.js", "dist/index.js", "dist/large.bin")
    READS = (1, 16 * 1024, 100 * 1024, 400 * 1024)
    RECEIVE_BUFFERS = (0, 4096)

    @classmethod
    def prepare(cls, folder):
        folder.write("dist/large.bin", bytes(range(256)) * (32 * 1024))  # 8 MB

    def test_the_server_answers_after_every_dropped_download(self):
        for name in self.FILES:
            size = os.path.getsize(self.folder.file(name))
            for count in self.READS:
                for receive_buffer, drain in itertools.product(self.RECEIVE_BUFFERS,
                                                               (False, True)):
                    drop_download(self.server.port, "/" + name, min(count, size),
                                  receive_buffer, drain)
                    try:
                        self.assertOthersServed()
                    except OSError as e:
                        wait_until(lambda: not self.server.alive(), 5)
                        self.fail(f"after {name}, {count} bytes read, buffer {receive_buffer}, "
                                  f"drained {drain}: {e!r}, server exit "
                                  f"{self.server.process.poll()}\n{self.server.log()}")
        for name in self.FILES:
            self.assertEqual(self.server.get("/" + name).body, self.folder.read(name), name)


class SlowBodies(HostileClientCase):
    BINARY = {"Content-Type": "application/binary"}

    def test_a_trickled_body_is_ended_while_an_honest_slow_upload_completes(self):
        body = bytes(range(256)) * 128  # 32 KB: at 2 KB/s it outlasts the grace by far
        head = build_request("POST", "/binfile/honest.bin", b"",
                             dict(self.BINARY, **{"Content-Length": len(body)}))
        with self.server.connect(timeout=30) as honest, self.server.connect() as trickle:
            honest.send(head)
            trickle.send(build_request("POST", "/binfile/trickle.bin", b"",
                                       dict(self.BINARY, **{"Content-Length": 1000})))
            start = time.monotonic()
            sent = trickled = 0
            refused = None
            while (refused is None or sent < len(body)) and time.monotonic() - start < 100:
                elapsed = time.monotonic() - start
                due = min(len(body), int(elapsed * 2048))
                honest.send(body[sent:due])
                sent = due
                if refused is None:
                    if trickled <= elapsed / 5:  # one byte every 5 s
                        trickle.send(b"t")
                        trickled += 1
                    if select.select([trickle.sock], [], [], 0.1)[0]:
                        refused = trickle.read_response()
                        refused_after = time.monotonic() - start
                else:
                    time.sleep(0.1)
            self.assertIsNotNone(refused, "a body at one byte every 5 s stayed open")
            self.assertEqual(refused.status, 408)
            self.assertLess(refused_after, 150)
            self.assertEqual(refused.headers.get("connection"), "close")
            self.assertTrue(trickle.closed_within(10))
            self.assertEqual(honest.read_response().status, 200)
        self.assertEqual(self.folder.read("upload/honest.bin"), body)
        self.assertFalse(os.path.exists(self.folder.file("upload/trickle.bin")))
        self.assertOthersServed()


class DescriptorsRunOut(HostileClientCase):
    @classmethod
    def setUpClass(cls):
        # The server inherits a low soft limit, which it raises to the hard one.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(256, hard), hard))
        # The undefined-behaviour sanitizer's type check opens a pipe to probe memory; with no
        # descriptor left that probe fails and it reports a sound object as broken. Its reports
        # are printed here rather than ending the server.
        try:
            with sanitizer_option("UBSAN_OPTIONS", "halt_on_error=0"):
                super().setUpClass()
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))

    def test_soft_limit_is_raised_to_the_hard_one(self):
        soft, hard = resource.prlimit(self.server.pid, resource.RLIMIT_NOFILE)
        self.assertEqual(soft, hard)

    def test_accept_failures_neither_spin_nor_stop_the_server(self):
        pid = self.server.pid
        limits = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        before = open_descriptors(pid)
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (before + 10, limits[1]))
        try:
            self.assertNoSpinWhileDescriptorsAreHeld()
            # Once the server has taken and let go of those clients (the queue first: a client
            # taken from it holds a descriptor), a new client is served at once.
            self.assertTrue(wait_until(lambda: accept_queue(self.server.port) == 0
                                       and open_descriptors(pid) <= before, 60),
                            "the server still holds the closed clients")
            self.assertOthersServed(timeout=10)
        finally:
            resource.prlimit(pid, resource.RLIMIT_NOFILE, limits)
        self.assertTrue(self.server.alive())

    def test_a_file_is_answered_503_while_no_descriptor_is_left_to_open_it(self):
        pid = self.server.pid
        self.folder.write("fresh.html", "<p>fresh</p>")
        limits = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        holders = []
        try:
            with self.server.connect(timeout=10) as asking:
                # taken by the server before the limit comes down
                self.assertEqual(asking.request("GET", "/index.html").status, 200)
                limit = max(map(int, os.listdir(f"/proc/{pid}/fd"))) + 8
                resource.prlimit(pid, resource.RLIMIT_NOFILE, (limit, limits[1]))
                for _ in range(40):  # more than the server can take: the rest wait in the queue
                    holder = self.server.connect(timeout=10)
                    holder.send("GET /index.html HTTP/1.1\r\n")
                    holders.append(holder)
                self.assertTrue(wait_until(lambda: not descriptors_free_below(pid, limit), 60))
                asking.send(build_request("GET", "/fresh.html")
                            + build_request("GET", "/none.html"))
                refused = asking.read_response()
                self.assertEqual(refused.status, 503, self.server.log())
                self.assertTrue(refused.headers.get("retry-after"))
                self.assertEqual(asking.read_response().status, 404)
                self.assertIn("/fresh.html", self.server.log())
            # As soon as descriptors are back, the file is served.
            for holder in holders:
                holder.close()
            self.assertTrue(wait_until(lambda: accept_queue(self.server.port) == 0
                                       and descriptors_free_below(pid, limit), 60))
            served = self.server.get("/fresh.html")
            self.assertEqual((served.status, served.text), (200, "<p>fresh</p>"))
        finally:
            for holder in holders:
                holder.close()
            resource.prlimit(pid, resource.RLIMIT_NOFILE, limits)
        self.assertTrue(self.server.alive())

    def assertNoSpinWhileDescriptorsAreHeld(self):
        trickling = []
        try:
            for _ in range(40):  # more than the server can take: the rest wait in the backlog
                client = self.server.connect(timeout=3)
                client.send("GET /index.html HTTP/1.1\r\n")
                trickling.append(client)
            # The server has taken what its descriptors allow; the rest wait in the backlog.
            self.assertTrue(wait_until(lambda: accept_queue(self.server.port) > 0, 30))
            used = cpu_seconds(self.server.pid)
            time.sleep(2)
            spent = cpu_seconds(self.server.pid) - used
            self.assertLess(spent, 0.5, "the server spins on failing accepts")
        finally:
            for client in trickling:
                client.close()

if __name__ == "__main__":
    unittest.main()
