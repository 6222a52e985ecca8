"""Direct calls with a body over real HTTP: the library gets the whole body however it arrives,
once it has arrived, as text (UTF-8, malformed bytes as U+FFFD, up to the first NUL byte; for
".wx" escaped inside a JSON object); the body is limited by max_upload_size (3 MB here) like
every other body, a body that never completes calls nothing, and a large body costs the server
the text it makes and not several copies of it."""

import base64
import os
import re
import shutil
import socket
import struct
import unittest
import zlib

from korvo_server import ServerTestCase, build_request, memory_kb

LIMIT = 3 * 1024 * 1024
KB = 1024
PATHS = ("/digest.dll", "/digest.wx")


def text_body(size):
    """`size` random letters and digits: text that the escape of a ".wx" call leaves as it is."""
    return base64.b64encode(os.urandom(size)).translate(bytes.maketrans(b"+/", b"xy"))[:size]


def digest(argument):
    """What digest.dll answers and records for `argument`."""
    return f"{len(argument)} {zlib.crc32(argument):08x}"


def text_of(body):
    """The body as a library reads it: the bytes up to the first NUL as UTF-8, each malformed
    piece U+FFFD (Python replaces exactly as browsers decode)."""
    return body.split(b"\0", 1)[0].decode("utf-8", "replace")


def escape_unit(match):
    units = match.group().encode("utf-16-be")
    groups = (int.from_bytes(units[i:i + 2], "big") for i in range(0, len(units), 2))
    return "".join(f"%{u:02X}" if u < 256 else f"%u{u:04X}" for u in groups)


def browser_escape(text):
    """escape() of the browser: letters and digits stay, every other UTF-16 unit is %XX or
    %uXXXX."""
    return re.sub(r"[^A-Za-z0-9]+", escape_unit, text)


def argument_of(path, body):
    """The text that the library gets for a POST of `body` to `path`."""
    text = text_of(body)
    if path.endswith(".wx"):
        return b'{"path":"%s","params":"","data":"%s"}' % (path.encode(),
                                                             browser_escape(text).encode())
    return text.encode()


def head_of(path, length):
    return build_request("POST", path, b"", {"Content-Length": length})


class DirectCallBodies(ServerTestCase):
    config = {"max_upload_size": LIMIT // (1024 * 1024)}
    apps = ("digest",)

    def calls(self):
        try:
            return self.folder.read("digest.calls").decode().splitlines()
        except FileNotFoundError:
            return []

    def send_at_once(self, client, path, body):
        client.send(head_of(path, len(body)) + body)

    def send_after_the_head(self, client, path, body):
        client.send(head_of(path, len(body)))
        self.assertTrue(client.nothing_within(0.3), "answered before the body came")
        client.send(body)

    def send_in_pieces(self, client, path, body):
        client.send(head_of(path, len(body)))
        for at in range(0, len(body), 48 * KB):
            self.assertTrue(client.nothing_within(0.02), f"answered after {at} bytes")
            client.send(body[at:at + 48 * KB])

    def test_the_library_gets_every_byte_of_the_body(self):
        cases = [
            ("10 KB at once", 10 * KB, self.send_at_once),
            ("100 KB after the head", 100 * KB, self.send_after_the_head),
            ("500 KB in pieces", 500 * KB, self.send_in_pieces),
            ("2 MB at once", 2048 * KB, self.send_at_once),
            ("max_upload_size exactly", LIMIT, self.send_at_once),
        ]
        for path in PATHS:
            for name, size, send in cases:
                with self.subTest(path=path, case=name), self.server.connect() as client:
                    body = text_body(size)
                    before = self.calls()
                    send(client, path, body)
                    expected = digest(argument_of(path, body))
                    response = client.read_response()
                    self.assertEqual((response.status, response.text), (200, expected))
                    self.assertEqual(self.calls(), before + [expected])
                    # the connection reads the next request
                    response = client.request("POST", path, b"next")
                    self.assertEqual(response.text, digest(argument_of(path, b"next")))

    def test_the_library_gets_the_text_of_awkward_bodies(self):
        awkward = (b"\xff\xfe\xc0\xaf\xed\xa0\x80" + "é中😀\ufffd".encode() +
                   b'"\\/\n\t\x01 <%>' + b"\xe4\xb8A")
        # The server reads a large body in blocks of 1 MB: these pieces stand across the cut.
        cut = 1024 * KB
        across = [b"\xf0\x9f\x98\x80", "中".encode(), b"\xf0\x9f\x98A", b"\xe4\xb8\xff"]
        cases = [("in memory", awkward * 100),
                 ("NUL in the middle", awkward + b"\0" + awkward),
                 ("cut off at the end", text_body(100 * KB) + b"\xf0\x9f\x98"),
                 ("NUL at the block's cut", text_body(cut) + b"\0" + text_body(KB)),
                 ("awkward across two cuts", text_body(cut - 5) + awkward * (cut // len(awkward)))]
        cases += [(f"{piece!r} {back} bytes before the cut",
                   text_body(cut - back) + piece + text_body(KB))
                  for piece in across for back in range(1, len(piece))]
        for path in PATHS:
            for name, body in cases:
                with self.subTest(path=path, case=name):
                    response = self.server.post(path, body)
                    self.assertEqual((response.status, response.text),
                                     (200, digest(argument_of(path, body))))

    def test_body_over_the_limit_is_refused_and_calls_nothing(self):
        before = self.calls()
        for path in PATHS:
            with self.subTest(path=path), self.server.connect() as client:
                client.send(head_of(path, LIMIT + 1))
                self.assertEqual(client.read_response().status, 403)
        self.assertEqual(self.calls(), before)

    def test_client_that_goes_away_half_way_calls_nothing(self):
        before = self.calls()
        body = text_body(100 * KB)
        for path in PATHS:
            for reset in (False, True):
                client = self.server.connect()
                client.send(head_of(path, len(body)) + body[:len(body) // 2])
                if reset:
                    client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
                client.close()
        # the server goes on, and the next call is the only one it makes
        self.assertEqual(self.server.post("/digest.dll", b"after").text, digest(b"after"))
        self.assertEqual(self.calls(), before + [digest(b"after")])
        self.assertServerAlive()

    def test_client_that_stops_half_way_gets_408_and_calls_nothing(self):
        before = self.calls()
        # a few bytes, then nothing: refused once the body falls behind the minimum rate
        clients = [self.server.connect(timeout=90) for _ in PATHS]
        for client, path in zip(clients, PATHS):
            client.send(head_of(path, 100 * KB) + text_body(KB))
        for client, path in zip(clients, PATHS):
            with self.subTest(path=path), client:
                self.assertEqual(client.read_response().status, 408)
        self.assertEqual(self.calls(), before)

    def test_library_gone_while_the_body_arrives(self):
        for path in PATHS:
            with self.subTest(path=path), self.server.connect() as client:
                shutil.copy2(self.folder.file("apps/digest.dll"), self.folder.file("apps/gone.dll"))
                body = text_body(100 * KB)
                client.send(head_of(path.replace("digest", "gone"), len(body)))
                self.assertTrue(client.nothing_within(0.3), "answered before the body came")
                os.remove(self.folder.file("apps/gone.dll"))
                client.send(body)
                self.assertEqual(client.read_response().text, "no library")


class LargeDirectCallMemory(ServerTestCase):
    """The default upload limit (60 MB) and a library that answers at once with the length of
    its text."""
    apps = ("length",)

    def test_a_large_wx_call_holds_its_text_and_not_copies_of_it(self):
        size = 16 * 1024 * KB
        self.assertEqual(self.server.post("/length.wx", b"warm").status, 200)
        before = memory_kb(self.server.pid, "VmHWM")
        # each 0xFF byte is U+FFFD in the text and "%uFFFD" in the escaped text
        response = self.server.post("/length.wx", b"\xff" * size)
        text = 6 * size + len(b'{"path":"/length.wx","params":"","data":""}')
        self.assertEqual((response.status, response.text), (200, str(text)))
        growth = (memory_kb(self.server.pid, "VmHWM") - before) * KB
        self.assertLess(growth, 2 * text, f"the call grew the peak memory by {growth >> 20} MB")


if __name__ == "__main__":
    unittest.main()
