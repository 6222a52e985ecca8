"""Uploads over real HTTP: multipart "File" parts posted to "/upload" (dated names, "destdir"
folders) and raw "application/binary" bodies (the name follows the path's first nine
characters), their refusals, and folders or names that try to leave the program folder."""

import os
import re
import unittest

from korvo_server import FIXTURE_DIR, ServerTestCase, build_request

BOUNDARY = "----korvoBoundary7MA4YWxkTrZu0gW"
MULTIPART = "multipart/form-data; boundary=" + BOUNDARY
BINARY = {"Content-Type": "application/binary"}
OK = '{"m":"ok"}'
ERROR_PAGE_START = ("<HTML><HEAD><TITLE>ICS WebServer Upload Demo Error</TITLE></HEAD>\r\n"
                    "<BODY><H2>ERROR:</H2>\r\n<P>Filename = &quot;")
STATUS_500 = ("<HTML><HEAD><TITLE>500 Internal Server Error</TITLE></HEAD>"
              "<BODY><H1>500 Internal Server Error</H1></BODY></HTML>")
DATED_NAME = re.compile(r"^\d{8}_\d{9}_\d{3}(___\d+)?(\.[^.]*)?$")


def multipart(file_name="photo.png", data=b"\x89PNG data", field="File", extra=()):
    """A multipart body with the file part `field` (none when None) and `extra` text fields."""
    out = b""
    for name, value in extra:
        out += (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"{name}\"\r\n\r\n"
                f"{value}\r\n").encode()
    if field is not None:
        disposition = f'form-data; name="{field}"'
        if file_name is not None:
            disposition += f'; filename="{file_name}"'
        out += (f"--{BOUNDARY}\r\nContent-Disposition: {disposition}\r\n"
                f"Content-Type: application/octet-stream\r\n\r\n").encode("utf-8")
        out += data + b"\r\n"
    return out + f"--{BOUNDARY}--\r\n".encode()


class UploadTestCase(ServerTestCase):
    def setUp(self):
        self.before = self.snapshot()

    def snapshot(self):
        """Every file of the temporary root, the program folder included (links not followed)."""
        files = set()
        for folder, dirs, names in os.walk(self.folder.root):
            files.update(os.path.relpath(os.path.join(folder, n), self.folder.root)
                         for n in names + dirs)
        return files

    def new_files(self):
        return sorted(f for f in self.snapshot() - self.before
                      if os.path.isfile(os.path.join(self.folder.root, f))
                      and not f.startswith(("server.log", "xdg")))

    def upload(self, body, path="/upload", headers=None, content_type=MULTIPART):
        all_headers = {"Content-Type": content_type}
        all_headers.update(headers or {})
        return self.server.post(path, body, all_headers)


class MultipartUploads(UploadTestCase):
    def test_file_part_is_saved_under_a_dated_name(self):
        response = self.upload(multipart("photo.png", b"\x00\x01 image bytes \xff"))
        self.assertEqual((response.status, response.text), (200, OK))
        [saved] = self.new_files()
        folder, name = os.path.split(saved)
        self.assertEqual(folder, "prog/upload")
        self.assertRegex(name, DATED_NAME)
        self.assertTrue(name.endswith(".png"))
        self.assertEqual(self.folder.read(os.path.join("upload", name)),
                         b"\x00\x01 image bytes \xff")

    def test_source_name_keeps_only_its_last_part(self):
        for source in ("C:\\fakepath\\a.txt", "../../../b.txt", "/etc/c.txt", "d:e.txt"):
            with self.subTest(source=source):
                self.before = self.snapshot()
                self.assertEqual(self.upload(multipart(source, b"x")).text, OK)
                [saved] = self.new_files()
                self.assertEqual(os.path.dirname(saved), "prog/upload")
                self.assertTrue(saved.endswith(".txt"))

    def test_extension_with_a_nul_byte_is_dropped(self):
        # Saved as "<date>.x", the file would not be the one that the page is told about.
        self.assertEqual(self.upload(multipart("a.x\x00y", b"x")).text, OK)
        [saved] = self.new_files()
        self.assertRegex(os.path.basename(saved), r"^\d{8}_\d{9}_\d{3}$")

    def test_failure_text_is_escaped_and_names_no_absolute_folder(self):
        # Names too long for the file system make saving fail; the failure names them.
        tail = "x" * 300
        cases = [
            ("a.<img src=x onerror=alert(1)>" + tail, {}, "upload/"),
            ("a.png", {"destdir": "<svg onload=alert(1)>" + tail}, "&lt;svg onload=alert(1)&gt;"),
        ]
        for source, headers, named in cases:
            with self.subTest(headers=headers):
                response = self.upload(multipart(source, b"data"), headers=headers)
                self.assertIn("<H2>ERROR:</H2>", response.text)
                failure = response.text.split("&quot;</P><P>", 1)[1].split("</P>", 1)[0]
                self.assertNotIn("<", failure)
                self.assertIn(named, failure)
                self.assertNotIn(self.folder.root, response.text)
        self.assertEqual(self.new_files(), [])

    def test_uploads_never_replace_each_other(self):
        with self.server.connect() as client:
            requests = [build_request("POST", "/upload", multipart("same.bin", bytes([i]) * 10),
                                      {"Content-Type": MULTIPART}) for i in range(6)]
            client.send(b"".join(requests))
            for _ in requests:
                self.assertEqual(client.read_response().text, OK)
        saved = self.new_files()
        self.assertEqual(len(saved), 6)
        contents = {open(os.path.join(self.folder.root, f), "rb").read() for f in saved}
        self.assertEqual(contents, {bytes([i]) * 10 for i in range(6)})

    def test_parts_without_a_file_save_nothing(self):
        cases = [
            multipart(field=None, extra=[("name", "value")]),
            multipart(field="Other"),
            multipart(file_name=None),
            multipart(file_name=""),
            multipart(data=b""),
        ]
        for body in cases:
            with self.subTest(body=body[:120]):
                self.assertEqual(self.upload(body).text, OK)
        self.assertEqual(self.new_files(), [])

    def test_file_part_name_ignores_case(self):
        self.assertEqual(self.upload(multipart(field="file")).text, OK)
        self.assertEqual(len(self.new_files()), 1)

    def test_broken_body_gets_the_error_page(self):
        response = self.upload(f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"File\"; "
                               f"filename=\"cut.txt\"\r\n\r\ncut short".encode())
        self.assertEqual(response.status, 200)
        self.assertIn("<TITLE>ICS WebServer Upload Demo Error</TITLE>", response.text)
        self.assertIn("<H2>ERROR:</H2>", response.text)
        self.assertEqual(self.new_files(), [])

    def test_error_page_shows_the_failure_as_text(self):
        # A file stands where the asked-for folder would be: the failure names the folder.
        blocker = '<img src=x onerror="alert(1)">'
        with open(self.folder.file(blocker), "w") as f:
            f.write("in the way")
        self.before = self.snapshot()
        response = self.upload(multipart(), headers={"destdir": blocker})
        self.assertEqual(response.status, 200)
        self.assertIn("<H2>ERROR:</H2>", response.text)
        self.assertNotIn("<img", response.text)
        self.assertIn("&lt;img src=x onerror=&quot;alert(1)&quot;&gt;", response.text)
        self.assertEqual(self.new_files(), [])

    def test_refusals(self):
        cases = [
            # a path of ten or more characters
            ("/upload/xy", MULTIPART),
            ("/uploads/a", MULTIPART),
            # the multipart type is recognised by exact letters, and nothing else is an upload
            ("/upload", "Multipart/Form-Data; boundary=" + BOUNDARY),
            ("/upload", "text/plain"),
            ("/upload", ""),
        ]
        for path, content_type in cases:
            with self.subTest(path=path, content_type=content_type):
                self.assertEqual(self.upload(multipart(), path, content_type=content_type).status,
                                 403)
        self.assertEqual(self.new_files(), [])
        # nine characters are still an upload path
        self.assertEqual(self.upload(multipart(), "/12345678").text, OK)

    def test_destdir_names_a_folder_under_the_program_folder(self):
        cases = [
            ("sub/dir", "prog/sub/dir"),
            (" sub\\win ", "prog/sub/win"),
            ("deep/er/", "prog/deep/er"),
            ("", "prog/upload"),
        ]
        for destdir, folder in cases:
            with self.subTest(destdir=destdir):
                self.before = self.snapshot()
                response = self.upload(multipart(), headers={"destdir": destdir})
                self.assertEqual(response.text, OK)
                [saved] = self.new_files()
                self.assertEqual(os.path.dirname(saved), folder)

    def test_only_the_first_destdir_line_counts(self):
        # the first line is empty: the upload folder, the second line is not looked at
        with self.server.connect() as client:
            client.send(f"POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: {MULTIPART}\r\n"
                        "destdir: \r\ndestdir: second\r\n"
                        f"Content-Length: {len(multipart())}\r\n\r\n")
            client.send(multipart())
            self.assertEqual(client.read_response().text, OK)
        [saved] = self.new_files()
        self.assertEqual(os.path.dirname(saved), "prog/upload")

    def test_destdir_never_leaves_the_program_folder(self):
        for destdir in ("..", "../escape", "a/../../escape", "..\\escape", "sub/..",
                        "./../escape", "/tmp/korvo-escape", self.folder.root + "/escape",
                        "C:/escape", "c:escape"):
            with self.subTest(destdir=destdir):
                response = self.upload(multipart(), headers={"destdir": destdir})
                self.assertEqual(response.status, 403)
        self.assertEqual(self.new_files(), [])
        self.assertFalse(os.path.exists("/tmp/korvo-escape"))

    def test_refused_destdir_gets_the_error_page_and_makes_nothing(self):
        self.folder.write("upload/blocker", "a file")
        cases = [
            "/".join(["level"] * 33),
            "/".join(["d"] * 1500),
            # names that the server writes or runs in its folder, in any letter case
            "FormHandler.txt", "formhandler.TXT", "config.json", "config.json/x", "korvo-server",
            "KVSAUX.EXE", "libkorvoforms.so", "dist", "Dist/sub", "_kvtemp.html",
            # the program folder itself, and no plain folder name
            ".", "./", ".//.", ".hidden", "a/.b", "a/..x",
            # through an existing file
            "index.html/x", "upload/blocker/x", "upload/blocker",
        ]
        self.before = self.snapshot()
        for destdir in cases:
            with self.subTest(destdir=destdir[:60]):
                response = self.upload(multipart(), headers={"destdir": destdir})
                self.assertEqual(response.status, 200)
                self.assertTrue(response.text.startswith(ERROR_PAGE_START + "photo.png&quot;"),
                                response.text[:300])
                self.assertIn("refused", response.text)
                self.assertEqual(self.snapshot() - self.before, set())
        self.assertServerAlive()

    def test_destdir_of_at_most_32_plain_levels_is_made(self):
        # "." and empty levels name no folder: they are skipped
        cases = [(d, d) for d in ("/".join(["k"] * 32), "upload/x", "a.b/c-d/e_f", "Config.jsonx")]
        cases += [("./files", "files"), ("a//b", "a/b"), ("a/./c/", "a/c"), (".\\x", "x"),
                  ("./" + "/".join(["m"] * 32), "/".join(["m"] * 32))]
        for destdir, folder in cases:
            with self.subTest(destdir=destdir[:60]):
                self.before = self.snapshot()
                self.assertEqual(self.upload(multipart(), headers={"destdir": destdir}).text, OK)
                [saved] = self.new_files()
                self.assertEqual(os.path.dirname(saved), "prog/" + folder)

    def test_destdir_never_reaches_the_folders_of_loaded_code(self):
        # An uploaded library in apps/ would be run by the next direct call to its name.
        with open(os.path.join(FIXTURE_DIR, "calc.dll"), "rb") as f:
            library = f.read()
        for destdir in ("apps", "APPS", "./apps", "apps/sub", "vcls", "Vcls/x"):
            with self.subTest(destdir=destdir):
                response = self.upload(multipart("evil.dll", library), headers={"destdir": destdir})
                self.assertEqual(response.status, 403)
        self.assertEqual(self.new_files(), [])
        self.assertEqual(sorted(os.listdir(self.folder.file("apps"))), ["calc.dll", "noexport.dll"])


class BinaryUploads(UploadTestCase):
    def test_body_is_saved_under_the_name_after_nine_characters(self):
        response = self.upload(b"\x00raw\xffbytes", "/binfile/report.bin",
                               content_type="application/binary")
        self.assertEqual(response.status, 200)
        self.assertEqual(response.text,
                         "<HTML><HEAD><TITLE>ICS WebServer Form Demo</TITLE></HEAD>\r\n"
                         "<BODY><H2>Your file has been saved1:</H2>\r\n"
                         "<P>Filename = &quot;report.bin&quot;</P>"
                         "<A HREF=\"/formupload.html\">More file upload</A><BR>"
                         "<A HREF=\"/demo.html\">Back to demo menu</A><BR></BODY></HTML>")
        self.assertEqual(self.new_files(), ["prog/upload/report.bin"])
        self.assertEqual(self.folder.read("upload/report.bin"), b"\x00raw\xffbytes")

    def test_a_later_upload_replaces_the_file(self):
        for data in (b"first version", b"second"):
            response = self.upload(data, "/xxxxxxx/same.bin", content_type="Application/Binary")
            self.assertEqual(response.status, 200)
        self.assertEqual(self.folder.read("upload/same.bin"), b"second")

    def test_name_is_url_decoded(self):
        response = self.upload(b"x", "/binfile/%E4%B8%AD+name%21.txt",
                               content_type="application/binary")
        self.assertIn("Filename = &quot;中 name!.txt&quot;", response.body.decode("utf-8"))
        self.assertEqual(self.folder.read("upload/中 name!.txt"), b"x")

    def test_refusals(self):
        cases = [
            ("/binfile/sub/x.bin", "application/binary"),
            ("/binfile/a%2Fb.bin", "application/binary"),
            ("/binfile/a%5Cb.bin", "application/binary"),
            ("/binfile/a\\b.bin", "application/binary"),
            ("/binfile/c%3Ad.bin", "application/binary"),
            ("/upload/xa%00b.txt", "application/binary"),
            ("/binfile/..%2F..%2Fescape.txt", "application/binary"),
            ("/binfile/%2E%2E%2Fescape.txt", "application/binary"),
            ("/binfile/", "application/binary"),  # no name
            ("/binfile/x.bin", "application/binary; charset=x"),
            ("/binfile/x.bin", "application/octet-stream"),
        ]
        for path, content_type in cases:
            with self.subTest(path=path, content_type=content_type):
                self.assertEqual(self.upload(b"data", path, content_type=content_type).status, 403)
        self.assertEqual(self.new_files(), [])

    def test_dot_names_never_write_outside(self):
        for path in ("/binfile/..", "/binfile/.", "/binfile/%2e%2e", "/binfile/%2E%2E",
                     "/binfile/%2E"):
            with self.subTest(path=path):
                response = self.upload(b"data", path, content_type="application/binary")
                self.assertEqual(response.status, 403)
        self.assertEqual(self.new_files(), [])
        self.assertServerAlive()

    def test_a_save_that_fails_is_answered_500(self):
        # A folder stands where the file would go: it cannot be replaced by the file.
        os.makedirs(self.folder.file("upload/taken/inner"))
        self.before = self.snapshot()
        response = self.upload(b"data", "/binfile/taken", content_type="application/binary")
        self.assertEqual((response.status, response.text), (500, STATUS_500))
        self.assertEqual(self.snapshot(), self.before)
        self.assertIn("korvo-server: cannot save upload/taken: Is a directory", self.server.log())
        self.assertServerAlive()


class UploadedFilesServedSandboxed(UploadTestCase):
    """An uploaded page must not run script in the server's origin; the server's own files
    keep their answers."""

    SANDBOX = {"content-security-policy": "sandbox", "x-content-type-options": "nosniff"}

    def sandbox_headers(self, response):
        return {k: v for k, v in response.headers.items() if k in self.SANDBOX}

    def test_uploaded_files_are_served_with_a_sandbox(self):
        page = b"<html><script>alert(document.cookie)</script></html>"
        self.assertEqual(self.upload(page, "/binfile/p.html", content_type="application/binary")
                         .status, 200)
        for destdir in ("", "made/here", "made"):
            self.assertEqual(self.upload(multipart("q.html", page),
                                         headers={"destdir": destdir}).text, OK)
        self.folder.write("upload/placed.txt", "placed")
        saved = self.new_files()
        self.assertEqual(len(saved), 5)
        for path in saved:
            url = "/" + os.path.relpath(path, "prog")
            for method in ("GET", "HEAD"):
                with self.subTest(url=url, method=method):
                    response = self.server.request(method, url)
                    self.assertEqual(response.status, 200)
                    self.assertEqual(self.sandbox_headers(response), self.SANDBOX)
            self.assertEqual(self.server.get(url).body, self.folder.read(os.path.relpath(
                path, "prog")))
        for url in ("/index.html", "/", "/dist/korvo.js"):
            for method in ("GET", "HEAD"):
                with self.subTest(url=url, method=method):
                    response = self.server.request(method, url)
                    self.assertEqual(response.status, 200)
                    self.assertEqual(self.sandbox_headers(response), {})


class DestDirBesideTheDatabase(UploadTestCase):
    """SQLite writes its journal beside the database file that the settings name."""

    config = {"connectionstring": "DriverID=SQLite;Database=.\\data\\shop.db;"}

    @classmethod
    def prepare(cls, folder):
        os.mkdir(folder.file("data"))

    def test_database_files_are_never_made_folders(self):
        self.assertTrue(os.path.isfile(self.folder.file("data/shop.db")))
        for destdir in ("data/shop.db", "data/shop.db-journal", "DATA/Shop.DB-wal",
                        "data/shop.db-shm/x"):
            with self.subTest(destdir=destdir):
                response = self.upload(multipart(), headers={"destdir": destdir})
                self.assertIn("refused", response.text)
                self.assertEqual(self.snapshot() - self.before, set())
        self.assertEqual(self.upload(multipart(), headers={"destdir": "data/shop"}).text, OK)


class ConfiguredUploadFolder(UploadTestCase):
    config = {"upload_dir": " files\\ "}

    def test_uploads_land_in_the_configured_folder_and_are_served(self):
        self.assertEqual(self.upload(b"binary", "/binfile/a.bin", content_type="application/binary")
                         .status, 200)
        self.assertEqual(self.upload(multipart("b.txt", b"multi")).text, OK)
        saved = self.new_files()
        self.assertEqual([os.path.dirname(f) for f in saved], ["prog/files", "prog/files"])
        served = self.server.get("/files/a.bin")
        self.assertEqual(served.body, b"binary")
        self.assertEqual(served.headers.get("content-security-policy"), "sandbox")
        [dated] = [f for f in saved if not f.endswith("a.bin")]
        self.assertEqual(self.server.get("/" + os.path.relpath(dated, "prog")).body, b"multi")


if __name__ == "__main__":
    unittest.main()
