"""GET requests over real HTTP: static files and the refusals of the dispatcher, the folder
index, the refresh answer, direct calls into application libraries, and paths that try to
leave the program folder."""

import os
import shutil
import unittest

from korvo_server import FIXTURE_DIR, INDEX_HTML, ServerTestCase

OUTSIDE = b"outside the program folder"
REFRESH = '<meta http-equiv="refresh" content="1;url=/">'


class GetRoads(ServerTestCase):
    @classmethod
    def prepare(cls, folder):
        folder.write("dist/app.js", "served()")
        folder.write("DIST/app.js", "refused()")
        folder.write("notes/readme.TXT", "any folder")
        folder.write("secret/data.bin", "not public")
        folder.write("upload/data.bin", "uploaded")
        folder.write("favicon.ico", b"\x00\x00\x01\x00")

    STATIC_CASES = [
        # path, status, body
        ("/", 200, INDEX_HTML.encode()),
        ("/index.html", 200, INDEX_HTML.encode()),
        ("/dist/app.js", 200, b"served()"),
        ("/upload/data.bin", 200, b"uploaded"),
        ("/notes/readme.TXT", 200, b"any folder"),
        ("/favicon.ico", 200, b"\x00\x00\x01\x00"),
        # existing files outside the public folders are refused with the text "404", as a
        # file that does not exist and a folder without index are
        ("/DIST/app.js", 404, b"404"),
        ("/secret/data.bin", 404, b"404"),
        ("/config.json", 404, b"404"),
        ("/korvo-server", 404, b"404"),
        ("/kvsaux.exe", 404, b"404"),
        ("/dist/none.js", 404, b"404"),
        ("/dist/", 404, b"404"),
    ]

    def test_static_files_follow_the_public_folders_and_extensions(self):
        for path, status, body in self.STATIC_CASES:
            with self.subTest(path=path):
                response = self.server.get(path)
                self.assertEqual(response.status, status, response)
                if body is not None:
                    self.assertEqual(response.body, body)

    def test_head_gives_the_head_of_get_without_its_body(self):
        paths = [case[0] for case in self.STATIC_CASES] + ["/apps/calc.dll", "/calc.dll?a=1"]
        for path in paths:
            with self.subTest(path=path), self.server.connect() as client:
                get = client.request("GET", path)
                head = client.request("HEAD", path)
                get.headers.pop("date", None)
                head.headers.pop("date", None)
                self.assertEqual((head.status, head.headers), (get.status, get.headers))
                # nothing of a body came: the next answer on the connection is the next request's
                self.assertEqual(client.request("GET", "/index.html").text, INDEX_HTML)

    def test_a_refused_file_answers_as_a_missing_one(self):
        # Proxies, caches and monitors read the status; no answer tells which files exist.
        missing = ["/dist/none.js", "/no-such-file.json", "/secret/none.bin", "/dist/"]
        refused = ["/config.json", "/secret/data.bin", "/korvo-server", "/DIST/app.js",
                   "/apps/calc.dll"]
        for method in ("GET", "HEAD"):
            answers = set()
            for path in missing + refused:
                with self.subTest(method=method, path=path):
                    response = self.server.request(method, path)
                    response.headers.pop("date", None)
                    self.assertEqual(response.status, 404, response)
                    answers.add((response.body, tuple(sorted(response.headers.items()))))
            self.assertEqual(len(answers), 1, answers)
            body, headers = answers.pop()
            self.assertEqual(body, b"404" if method == "GET" else b"")
            self.assertIn(("content-length", "3"), headers)

    def test_browser_files_are_served_with_their_type(self):
        response = self.server.get("/dist/korvo.js")
        self.assertEqual(response.status, 200)
        self.assertEqual(response.body, self.folder.read("dist/korvo.js"))
        self.assertIn("javascript", response.headers["content-type"])

    def test_refresh_answer_for_any_path_holding_iblog_show(self):
        for path in ("/iblog_show", "/x/iblog_show.kv", "/calc.dll%3Fiblog_show"):
            with self.subTest(path=path):
                response = self.server.get(path)
                self.assertEqual((response.status, response.text), (200, REFRESH))

    def test_a_json_path_is_not_dispatched(self):
        response = self.server.get("/%7B%22m%22:%22reload%22%7D")
        self.assertEqual(response.status, 404)

    def test_direct_calls(self):
        cases = [
            ("/calc.dll?a=1", 200, "calc:a=1"),
            ("/CALC.dll?b", 200, "calc:b"),  # the library is found ignoring case
            ("/calc.wx?a=1", 200, 'calc:{"data":"a=1"}'),
            ("/missing.dll?a=1", 200, "no library"),
            ("/missing.wx?a=1", 200, "no library"),
            # libraries are never served as files
            ("/apps/calc.dll", 404, "404"),
            # a null result, and a library without the export, answer nothing of their own
            ("/calc.dll?nothing", 404, None),
            ("/noexport.dll?x", 404, None),
        ]
        for path, status, text in cases:
            with self.subTest(path=path):
                response = self.server.get(path)
                self.assertEqual(response.status, status, response)
                if text is not None:
                    self.assertEqual(response.text, text)
        self.assertServerAlive()


class PathsOutsideTheFolder(ServerTestCase):
    """Files beside the program folder, reached by "..", encodings of it, links and absolute
    paths, are never served, and libraries there are never called."""

    @classmethod
    def prepare(cls, folder):
        folder.write("outside.txt", OUTSIDE, base=folder.root)
        folder.write("outdir/inside.txt", OUTSIDE, base=folder.root)
        shutil.copy2(os.path.join(FIXTURE_DIR, "calc.dll"), os.path.join(folder.root, "evil.dll"))
        os.symlink(os.path.join(folder.root, "outside.txt"), folder.file("link.txt"))
        os.symlink(os.path.join(folder.root, "outdir"), folder.file("linkdir"))

    def assertNotLeaked(self, response):
        self.assertNotIn(OUTSIDE, response.body)
        self.assertNotIn(b"calc:", response.body)

    def test_get_never_serves_outside_files(self):
        outside = os.path.join(self.folder.root, "outside.txt")
        paths = [
            "/../outside.txt",
            "/%2e%2e/outside.txt",
            "/%252e%252e/outside.txt",
            "/..%2foutside.txt",
            "/dist/../../outside.txt",
            "/dist/%2E%2E/%2E%2E/outside.txt",
            "/./../outside.txt",
            "/..\\outside.txt",
            "/link.txt",
            "/linkdir/inside.txt",
            "/linkdir/",
            "/" + outside,
            "//" + outside,
            "/" + outside.replace("/", "%2F"),
            "http://127.0.0.1/../outside.txt",
        ]
        for path in paths:
            with self.subTest(path=path):
                self.assertNotLeaked(self.server.get(path))
                self.assertNotLeaked(self.server.request("HEAD", path))

    def test_direct_calls_never_load_outside_libraries(self):
        paths = [
            "/../../evil.dll?x",
            "/%2e%2e/%2e%2e/evil.dll?x",
            "/..%252f..%252fevil.dll?x",
            "/../../evil.wx?x",
            "/apps/../../../evil.dll?x",
        ]
        for path in paths:
            with self.subTest(path=path):
                self.assertNotLeaked(self.server.get(path))
                self.assertNotLeaked(self.server.post(path, "x"))
        message = '{"m":"direct","n":"../../evil","data":"x"}'
        self.assertNotLeaked(self.server.post("/korvo/post", message))
        self.assertServerAlive()


class LeavingPathsTellNothing(ServerTestCase):
    """Whether a file outside the program folder exists must not show: a path that leaves the
    folder, after the first or the second decoding, gets the platform's 403 whatever it names,
    on every road that could look it up."""

    LEAVING = [
        "/../{}", "/%2e%2e/{}", "/%2E%2E/{}", "/%252e%252e/{}", "/..%2f{}", "/..%252f{}",
        "/a/../../{}", "/dist/%2e%2e/%2e%2e/{}", "/./../{}", "/%u002e%u002e/{}",
        "/%25u002e%25u002e/{}", "/" + "../" * 12 + "{}",
    ]
    # "\\" separates nothing here: these name files inside the folder, which do not exist.
    INSIDE = ["/..\\{}", "/..%5c{}", "/..%255c{}"]
    # What lies beside the program folder, and names that lie nowhere.
    TARGETS = [("beside.bin", "absent.bin"), ("beside", "absent"), ("beside.dll", "absent.dll"),
               ("beside.wx", "absent.wx")]

    @classmethod
    def prepare(cls, folder):
        for name in ("beside.bin", "beside", "beside.wx"):
            folder.write(name, OUTSIDE, base=folder.root)
        shutil.copy2(os.path.join(FIXTURE_DIR, "calc.dll"), os.path.join(folder.root,
                                                                          "beside.dll"))

    def answers(self, path):
        got = []
        for method in ("GET", "HEAD", "POST"):
            body = "x" if method == "POST" else b""
            response = self.server.request(method, path, body)
            got.append((method, response.status, response.body))
        return got

    def test_existing_and_missing_targets_get_the_same_403(self):
        refused = self.server.get("/../absent.bin")
        self.assertEqual(refused.status, 403)
        expected = [("GET", 403, refused.body), ("HEAD", 403, b""), ("POST", 403, refused.body)]
        for spelling in self.LEAVING:
            for present, absent in self.TARGETS:
                with self.subTest(path=spelling.format(present)):
                    self.assertEqual(self.answers(spelling.format(present)), expected)
                    self.assertEqual(self.answers(spelling.format(absent)), expected)

    def test_machine_files_and_backslashes_tell_nothing_either(self):
        deep = "/" + "../" * 12
        self.assertEqual(self.answers(deep + "etc/passwd"), self.answers(deep + "etc/no-such"))
        for spelling in self.INSIDE:
            for present, absent in self.TARGETS:
                with self.subTest(path=spelling.format(present)):
                    self.assertEqual(self.answers(spelling.format(present)),
                                     self.answers(spelling.format(absent)))

    def test_posted_paths_tell_nothing(self):
        for text in ("../beside.bin", "%2e%2e/beside", "..%2fbeside.dll", "a/../../beside.wx"):
            with self.subTest(text=text):
                present = self.server.post("/korvo/post", text)
                absent = self.server.post("/korvo/post", text.replace("beside", "absent"))
                # A message post is answered by the dispatcher, which has nothing to say.
                self.assertEqual((present.status, present.body), (absent.status, absent.body))
                self.assertEqual((present.status, present.body), (200, b""))
        self.assertServerAlive()


if __name__ == "__main__":
    unittest.main()
