"""POST requests over real HTTP: message posts answered by the dispatcher, messages carried in
the path, and direct calls with a body."""

import unittest

from korvo_server import INDEX_HTML, ServerTestCase

RELOAD = 'this.Label1__cap="Korvoreload";'
REFRESH = '<meta http-equiv="refresh" content="1;url=/">'
JSON_RELOAD_PATH = "/%7B%22m%22:%22reload%22%7D"


class MessagePosts(ServerTestCase):
    def test_messages_are_answered_by_the_dispatcher(self):
        cases = [
            ("/korvo/post", '{"m":"reload"}', RELOAD),
            ("/KORVO/Post", '{"m":"reload"}', RELOAD),  # the path ignores case
            ("/korvo/post", '{"m":"direct","n":"calc","data":"x y"}', "calc:x y"),
            ("/korvo/post", '{"m":"direct","n":"calc","data":{"a":1}}', 'calc:{"a":1}'),
            ("/korvo/post", '{"mode":"direct","n":"calc","data":"long"}', "calc:long"),
            ("/korvo/post", '{"m":"direct","n":"missing","data":"x"}', "no library"),
            ("/korvo/post", '{"m":"reload","x":"iblog_show"}', REFRESH),
            # no answer of the dispatcher: an empty 200 answer
            ("/korvo/post", '{"m":"direct","n":"calc"}', ""),
            ("/korvo/post", '{"m":"Reload"}', ""),
            ("/korvo/post", '{"m":"onbeforeunload"}', ""),
            ("/korvo/post", "[1,2]", ""),
            ("/korvo/post", "not json", ""),
        ]
        for path, body, answer in cases:
            with self.subTest(body=body):
                response = self.server.post(path, body)
                self.assertEqual((response.status, response.text), (200, answer))

    def test_escaped_message_is_unescaped_and_answered_in_utf8(self):
        # The page sends its messages through escape(): here {"m":"direct",...,"data":"é中"}.
        body = ("%7B%22m%22%3A%22direct%22%2C%22n%22%3A%22calc%22%2C"
                "%22data%22%3A%22%E9%u4E2D%22%7D")
        response = self.server.post("/korvo/post", body)
        self.assertEqual(response.body, "calc:é中".encode("utf-8"))
        self.assertIn("text/html", response.headers["content-type"])

    def test_message_in_the_path(self):
        with self.server.connect() as client:
            # the body is never read as a message, nor as the next request
            response = client.request("POST", JSON_RELOAD_PATH, "GET /index.html HTTP/1.1\r\n\r\n")
            self.assertEqual((response.status, response.text), (200, RELOAD))
            response = client.request("POST", "/%7B%22m%22:%22Event%22%7D", "")
            self.assertEqual(response.status, 404)
            self.assertEqual(client.request("GET", "/index.html").text, INDEX_HTML)

    def test_message_path_with_a_trailing_slash_is_an_upload(self):
        response = self.server.post("/korvo/post/", '{"m":"reload"}')
        self.assertEqual(response.status, 403)


class DirectCallPosts(ServerTestCase):
    def test_dll_and_wx_calls(self):
        cases = [
            # path, body, answer: ".dll" answers URL-encoded with blanks and "+" literal
            ("/calc.dll", "a b+c&d", "calc%3Aa b+c%26d"),
            ("/CALC.DLL", "upper", "calc%3Aupper"),
            ("/calc.dll?q=1", "", "calc%3A"),
            ("/calc.dll", "é", "calc%3A%C3%A9"),
            ("/missing.dll", "x", "no library"),
            ("/missing.wx", "x", "no library"),
            # ".wx" answers unchanged: the library gets path, query and the escaped body
            ("/calc.wx?q=1", "hi there",
             'calc:{"path":"/calc.wx","params":"q=1","data":"hi%20there"}'),
            ("/calc.wx", "", 'calc:{"path":"/calc.wx","params":"","data":""}'),
        ]
        for path, body, answer in cases:
            with self.subTest(path=path, body=body):
                response = self.server.post(path, body.encode("utf-8"))
                self.assertEqual((response.status, response.body.decode("utf-8")), (200, answer))

    def test_direct_call_after_a_body_on_a_kept_alive_connection(self):
        with self.server.connect() as client:
            self.assertEqual(client.request("POST", "/korvo/post", '{"m":"reload"}').text, RELOAD)
            self.assertEqual(client.request("POST", "/calc.dll", "second body").text,
                             "calc%3Asecond body")
            self.assertEqual(client.request("POST", "/calc.wx", "third").text,
                             'calc:{"path":"/calc.wx","params":"","data":"third"}')

    def test_library_without_the_export(self):
        with self.server.connect() as client:
            self.assertEqual(client.request("POST", "/noexport.dll", "body").status, 404)
            self.assertEqual(client.request("POST", "/noexport.dll", "").status, 404)
            # the body was not taken for the next request, and the connection goes on
            self.assertEqual(client.request("POST", "/calc.dll", "next").text, "calc%3Anext")
        self.assertServerAlive()


if __name__ == "__main__":
    unittest.main()
