"""Connections and bodies over real HTTP: keep-alive and pipelined requests, bodies that arrive
in pieces, the body limit (1 MB here), bytes after the announced length and empty bodies."""

import os
import unittest
import urllib.parse

from korvo_server import INDEX_HTML, ServerTestCase, build_request

LIMIT = 1024 * 1024
RELOAD = 'this.Label1__cap="Korvoreload";'


def direct_message(total_length):
    """A "direct" message of exactly `total_length` bytes and the answer it gets."""
    shell = '{"m":"direct","n":"calc","data":"%s"}'
    data = "x" * (total_length - len(shell % ""))
    return (shell % data).encode(), "calc:" + data


class Connections(ServerTestCase):
    config = {"max_upload_size": 1}

    def test_keep_alive_serves_every_kind_of_request_on_one_connection(self):
        with self.server.connect() as client:
            for i in range(5):
                self.assertEqual(client.request("GET", "/index.html").text, INDEX_HTML)
                self.assertEqual(client.request("GET", f"/calc.dll?{i}").text, f"calc:{i}")
                self.assertEqual(client.request("POST", "/korvo/post", '{"m":"reload"}').text,
                                 RELOAD)
                self.assertEqual(client.request("POST", "/calc.dll", f"b{i}").text, f"calc%3Ab{i}")
                response = client.request("POST", "/binfile/keep.bin", f"bin{i}",
                                          {"Content-Type": "application/binary"})
                self.assertEqual(response.status, 200)
                self.assertEqual(client.request("GET", "/upload/keep.bin").text, f"bin{i}")

    def test_pipelined_requests_are_answered_in_order(self):
        requests = [
            (build_request("GET", "/index.html"), INDEX_HTML),
            (build_request("POST", "/korvo/post", '{"m":"reload"}'), RELOAD),
            (build_request("GET", "/calc.dll?p"), "calc:p"),
            (build_request("POST", "/calc.dll", "q"), "calc%3Aq"),
            (build_request("POST", "/korvo/post", '{"m":"direct","n":"calc","data":"r"}'),
             "calc:r"),
            (build_request("GET", "/calc.wx?s"), 'calc:{"data":"s"}'),
        ]
        with self.server.connect() as client:
            client.send(b"".join(request for request, _ in requests))
            for _, answer in requests:
                self.assertEqual(client.read_response().text, answer)

    def test_connection_close_is_honoured(self):
        for head in ("GET /index.html HTTP/1.0\r\n\r\n",
                     "GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"):
            with self.subTest(head=head), self.server.connect() as client:
                client.send(head)
                self.assertEqual(client.read_response().text, INDEX_HTML)
                self.assertTrue(client.closed_within(3))

    def test_body_in_pieces_is_answered_once_after_its_last_byte(self):
        message, answer = direct_message(3000)
        # a ".dll" call answers URL-encoded, blanks and "+" kept
        dll_answer = urllib.parse.quote("calc:" + message.decode(), safe="!$'()*@ +")
        for path, expected in (("/korvo/post", answer), ("/calc.dll", dll_answer)):
            with self.subTest(path=path), self.server.connect() as client:
                data = build_request("POST", path, message)
                pieces = [data[:10], data[10:60], data[60:1000], data[1000:-1], data[-1:]]
                for piece in pieces[:-1]:
                    client.send(piece)
                    self.assertTrue(client.nothing_within(0.15))
                client.send(pieces[-1])
                self.assertEqual(client.read_response().text, expected)
                self.assertTrue(client.nothing_within(0.2))  # answered once

    def test_bytes_after_the_announced_length_are_the_next_request(self):
        cases = [
            (build_request("POST", "/korvo/post", '{"m":"reload"}'), RELOAD),
            (build_request("POST", "/calc.dll", "body"), "calc%3Abody"),
            (build_request("POST", "/calc.wx", "wx"),
             'calc:{"path":"/calc.wx","params":"","data":"wx"}'),
        ]
        for request, answer in cases:
            with self.subTest(request=request[:20]), self.server.connect() as client:
                client.send(request + build_request("GET", "/calc.dll?next"))
                self.assertEqual(client.read_response().text, answer)
                self.assertEqual(client.read_response().text, "calc:next")

    def test_body_of_a_get_is_never_read_as_a_request(self):
        cases = [
            ("/calc.wx?a", 'calc:{"data":"a"}'),
            ("/calc.dll?b", "calc:b"),
            ("/index.html", INDEX_HTML),
            ("/config.json", "404"),
        ]
        body = build_request("GET", "/calc.dll?smuggled")
        with self.server.connect() as client:
            for path, answer in cases:
                with self.subTest(path=path):
                    self.assertEqual(client.request("GET", path, body).text, answer)
            self.assertEqual(client.request("GET", "/calc.dll?last").text, "calc:last")

    def test_expect_100_continue(self):
        with self.server.connect() as client:
            client.send("POST /binfile/continue.bin HTTP/1.1\r\nHost: x\r\n"
                        "Content-Type: application/binary\r\nExpect: 100-continue\r\n"
                        "Content-Length: 5\r\n\r\n")
            self.assertEqual(client.read_response().status, 100)
            client.send("12345")
            self.assertEqual(client.read_response().status, 200)
            self.assertEqual(self.folder.read("upload/continue.bin"), b"12345")
            # a refused body is never asked for
            client.send("POST /korvo/post HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                        f"Content-Length: {LIMIT + 1}\r\n\r\n")
            self.assertEqual(client.read_response().status, 403)

    def test_empty_body_is_refused_with_404(self):
        for path, headers in (("/korvo/post", {}),
                              ("/cgi-bin/FormHandler", {}),
                              ("/binfile/empty.bin", {"Content-Type": "application/binary"})):
            with self.subTest(path=path), self.server.connect() as client:
                self.assertEqual(client.request("POST", path, "", headers).status, 404)
                self.assertEqual(client.request("GET", "/index.html").text, INDEX_HTML)
        self.assertFalse(os.path.exists(self.folder.file("upload/empty.bin")))

    def test_message_of_exactly_the_limit_is_received_whole(self):
        message, answer = direct_message(LIMIT)
        with self.server.connect() as client:
            response = client.request("POST", "/korvo/post", message)
            self.assertEqual((response.status, len(response.text)), (200, len(answer)))
            self.assertEqual(response.text, answer)
            self.assertEqual(client.request("GET", "/index.html").text, INDEX_HTML)

    def test_upload_of_exactly_the_limit_is_saved_whole(self):
        data = os.urandom(LIMIT)
        response = self.server.post("/binfile/limit.bin", data,
                                    {"Content-Type": "application/binary"})
        self.assertEqual(response.status, 200)
        self.assertEqual(self.folder.read("upload/limit.bin"), data)

    def test_one_byte_over_the_limit_is_refused_with_403(self):
        for path in ("/korvo/post", "/binfile/over.bin", "/cgi-bin/FormHandler"):
            with self.subTest(path=path):
                # refused on the head alone: the body is never waited for
                with self.server.connect() as client:
                    client.send(f"POST {path} HTTP/1.1\r\nHost: x\r\n"
                                f"Content-Type: application/binary\r\n"
                                f"Content-Length: {LIMIT + 1}\r\n\r\n")
                    self.assertEqual(client.read_response().status, 403)
                    self.assertTrue(client.closed_within(3))
                # the whole body sent at once still gets the refusal
                with self.server.connect() as client:
                    try:
                        client.send(build_request("POST", path, b"y" * (LIMIT + 1),
                                                  {"Content-Type": "application/binary"}))
                    except (BrokenPipeError, ConnectionResetError):
                        pass
                    self.assertEqual(client.read_response().status, 403)
        self.assertFalse(os.path.exists(self.folder.file("upload/over.bin")))
        self.assertServerAlive()


if __name__ == "__main__":
    unittest.main()
