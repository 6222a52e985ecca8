"""Direct calls with a body over real HTTP: the library gets the whole body however it arrives,
once it has arrived; the body is limited by max_upload_size (3 MB here) like every other body,
and a body that never completes calls nothing."""

import base64
import os
import shutil
import socket
import struct
import unittest
import zlib

from korvo_server import ServerTestCase, build_request

LIMIT = 3 * 1024 * 1024
KB = 1024
PATHS = ("/digest.dll", "/digest.wx")


def text_body(size):
    """`size` random letters and digits: text that the escape of a ".wx" call leaves as it is."""
    return base64.b64encode(os.urandom(size)).translate(bytes.maketrans(b"+/", b"xy"))[:size]


def digest(argument):
    """What digest.dll answers and records for `argument`."""
    return f"{len(argument)} {zlib.crc32(argument):08x}"


def argument_of(path, body):
    """The text that the library gets for a POST of `body` to `path`."""
    if path.endswith(".wx"):
        return b'{"path":"%s","params":"","data":"%s"}' % (path.encode(), body)
    return body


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


if __name__ == "__main__":
    unittest.main()
