"""Misbehaving clients over real HTTP: garbage, unfinished requests, huge heads, lying
Content-Length values and dropped connections never end the server, nor keep other clients
waiting; idle connections are closed by the 10 s limit."""

import os
import random
import socket
import time
import unittest

from korvo_server import INDEX_HTML, ServerTestCase, build_request

IDLE_LIMIT = 10  # seconds without activity between requests or inside a head


def peak_memory_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM for %d" % pid)


class Robustness(ServerTestCase):
    config = {"max_upload_size": 1}

    def assertOthersServed(self):
        with self.server.connect(timeout=3) as client:
            for i in range(3):
                self.assertEqual(client.request("GET", "/index.html").text, INDEX_HTML)
                self.assertEqual(client.request("POST", "/calc.dll", f"v{i}").text, f"calc%3Av{i}")

    def assertRefusedOrClosed(self, client):
        """The server answers with an error and closes, or just closes."""
        try:
            self.assertGreaterEqual(client.read_response().status, 400)
        except ConnectionError:
            return
        self.assertTrue(client.closed_within(3))

    def test_garbage_is_refused(self):
        cases = [
            b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + os.urandom(64),  # a TLS greeting
            b"\x00\xff\xfe" * 200,
            b"GARBAGE\r\n\r\n",
            b"GET\r\n\r\n",
            b"GET / HTTP/1.1 extra\r\n\r\n",
            b"GET / FTP/1.0\r\n\r\n",
            b"GET / HTTP/1.1\r\nno colon here\r\n\r\n",
            b"GET / HTTP/1.1\r\nHost: x\r\n\x00: y\r\n\r\n",
            b"POST /korvo/post HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
            b"POST /korvo/post HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
            b"POST /korvo/post HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
            b"POST /korvo/post HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
            b"POST /korvo/post HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
            b"5\r\nhello\r\n0\r\n\r\n",
            b"POST /korvo/post HTTP/1.1\r\nHost: x\r\n\r\n",  # no length
        ]
        for data in cases:
            with self.subTest(data=data[:40]), self.server.connect(timeout=3) as client:
                client.send(data)
                self.assertRefusedOrClosed(client)
        self.assertOthersServed()

    def test_garbage_after_a_good_request_ends_only_that_connection(self):
        with self.server.connect(timeout=3) as client:
            client.send(build_request("GET", "/index.html") + b"\x01\x02 nonsense\r\n\r\n")
            self.assertEqual(client.read_response().text, INDEX_HTML)
            self.assertRefusedOrClosed(client)
        self.assertOthersServed()

    def test_mangled_requests_never_end_the_server(self):
        rng = random.Random(20240611)
        valid = [
            build_request("GET", "/calc.dll?a=1"),
            build_request("POST", "/korvo/post", '{"m":"direct","n":"calc","data":"x"}'),
            build_request("POST", "/upload", b"--b\r\nContent-Disposition: form-data; "
                          b"name=\"File\"; filename=\"a.txt\"\r\n\r\nabc\r\n--b--\r\n",
                          {"Content-Type": "multipart/form-data; boundary=b"}),
            build_request("POST", "/cgi-bin/FormHandler", "FirstName=a&LastName=b"),
            build_request("POST", "/binfile/x.bin", "data", {"Content-Type": "application/binary"}),
        ]
        for _ in range(150):
            data = bytearray(rng.choice(valid))
            for _ in range(rng.randint(1, 6)):
                data[rng.randrange(len(data))] = rng.randrange(256)
            cut = rng.randint(1, len(data))
            with socket.create_connection(("127.0.0.1", self.server.port), timeout=3) as s:
                s.sendall(bytes(data[:cut]))
        self.assertServerAlive()
        self.assertOthersServed()

    def test_huge_heads_are_refused(self):
        heads = [
            b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (1024 * 1024) + b"\r\n\r\n",
            b"GET / HTTP/1.1\r\nHost: x\r\n" + b"X-Many: 1\r\n" * 100000 + b"\r\n",
            b"GET /" + b"b" * (1024 * 1024) + b" HTTP/1.1\r\nHost: x\r\n\r\n",
        ]
        for head in heads:
            with self.subTest(head=head[:40]), self.server.connect(timeout=5) as client:
                try:
                    client.send(head)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                self.assertRefusedOrClosed(client)
        self.assertOthersServed()

    def test_dropped_connections(self):
        drops = [
            b"GET /index.html HTTP/1.1\r\nHo",
            b"POST /korvo/post HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + b"x" * 100,
            b"POST /binfile/dropped.bin HTTP/1.1\r\nContent-Type: application/binary\r\n"
            b"Content-Length: 1000000\r\n\r\n" + b"y" * 500000,
            b"POST /calc.dll HTTP/1.1\r\nContent-Length: 5000000\r\n\r\n" + b"z" * 100000,
            b"POST /upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
            b"Content-Length: 900000\r\n\r\n--b\r\nContent-Disposition: form-data; name=\"File\"; "
            b"filename=\"d.bin\"\r\n\r\n" + b"w" * 1000,
            build_request("GET", "/dist/index.js"),  # a large answer that is never read
        ]
        for data in drops:
            with socket.create_connection(("127.0.0.1", self.server.port), timeout=3) as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.sendall(data)
        # and one that resets instead of closing
        s = socket.create_connection(("127.0.0.1", self.server.port), timeout=3)
        s.sendall(drops[2])
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        s.close()
        self.assertServerAlive()
        self.assertOthersServed()
        self.assertFalse(os.path.exists(self.folder.file("upload/dropped.bin")))

    def test_many_clients_at_once_are_all_served(self):
        clients = [self.server.connect() for _ in range(60)]
        try:
            for i, client in enumerate(clients):
                client.send(build_request("GET", f"/calc.dll?c{i}"))
            for i, client in enumerate(clients):
                self.assertEqual(client.read_response().text, f"calc:c{i}")
        finally:
            for client in clients:
                client.close()

    def test_stalled_clients_block_no_one_and_idle_ones_are_closed(self):
        started = time.monotonic()
        unfinished = self.server.connect(timeout=3)
        unfinished.send("GET /index.html HTTP/1.1\r\nHost: x\r\n")
        silent = self.server.connect(timeout=3)
        idle = self.server.connect(timeout=3)
        self.assertEqual(idle.request("GET", "/index.html").text, INDEX_HTML)
        # bodies shorter than their Content-Length: the server waits for the rest
        lying = []
        for path in ("/korvo/post", "/calc.dll", "/cgi-bin/FormHandler", "/upload"):
            client = self.server.connect(timeout=3)
            client.send(f"POST {path} HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n"
                        '{"m":"reload"}')
            lying.append(client)
        stalled = [unfinished, silent, idle] + lying
        try:
            self.assertOthersServed()
            for client in lying:
                self.assertTrue(client.nothing_within(0.1))
            self.assertOthersServed()
            # the idle limit ends the connections that sit between or inside heads; a busy
            # machine may be late to do so
            for client in (unfinished, silent, idle):
                left = 2 * IDLE_LIMIT - (time.monotonic() - started)
                self.assertTrue(client.closed_within(left))
            self.assertGreaterEqual(time.monotonic() - started, IDLE_LIMIT - 1)
            self.assertOthersServed()
        finally:
            for client in stalled:
                client.close()


class LyingLengthOfDirectCalls(ServerTestCase):
    """A direct call waits for its whole body: a length within the limit (60 MB here) that is
    never sent must not make the server reserve memory, and a longer one is refused at once."""

    def test_announced_length_is_not_reserved(self):
        before = peak_memory_kb(self.server.pid)
        limit = 60 * 1024 * 1024
        for length in (limit, limit + 1, 512 * 1024 * 1024, 2 ** 62, 2 ** 63 - 1):
            for path in ("/calc.dll", "/calc.wx"):
                with self.subTest(path=path, length=length), self.server.connect() as client:
                    client.send(f"POST {path} HTTP/1.1\r\nHost: x\r\n"
                                f"Content-Length: {length}\r\n\r\nsmall")
                    if length <= limit:
                        self.assertTrue(client.nothing_within(0.3), "called before the body")
                    else:
                        self.assertEqual(client.read_response().status, 403)
        grown_mb = (peak_memory_kb(self.server.pid) - before) / 1024
        self.assertLess(grown_mb, 64, "peak memory grew by %.0f MB" % grown_mb)
        self.assertServerAlive()


if __name__ == "__main__":
    unittest.main()
