"""Request targets against a program folder whose settings hold a password and whose database
holds a row: whatever the spelling of the target, no answer carries a byte of either, nor of a
program. Targets that are neither "/..." nor "http://host/..." are refused with 400; the file
that a GET serves is the one the static rules looked at, read with one UTF-8 decoding; and an
upload folder that is not a plain subfolder of the program folder is refused at start-up."""

import os
import sqlite3
import unittest

from korvo_server import INDEX_HTML, ProgramFolder, Server, ServerTestCase

PASSWORD = b"Pw-7f3kQ-never-served"
ROW = b"ROW-9c1d-never-served"
SQLITE = "DriverID=SQLite;Database=korvo.db;User_Name=admin;Password=" + PASSWORD.decode()
# Bytes that only the settings, a database or a program hold.
SECRETS = [PASSWORD, ROW, b"SQLite format 3", b"\x7fELF", b'"connectionstring"']
# Files that the static rules refuse, each holding the row: a UTF-8 name in the program folder
# and in apps/, and names that read as JSON.
REFUSED_FILES = ["données.db", "apps/data/état.json", "null", "[1]", "{}", "123"]


def make_database(path):
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE users (name TEXT)")
        db.execute("INSERT INTO users VALUES (?)", (ROW.decode(),))


def prepare_secrets(folder):
    make_database(folder.file("korvo.db"))
    for name in REFUSED_FILES:
        folder.write(name, ROW)


class SecretsTestCase(ServerTestCase):
    config = {"connectionstring": SQLITE}

    @classmethod
    def prepare(cls, folder):
        prepare_secrets(folder)

    def assertNoSecret(self, response):
        for secret in SECRETS:
            self.assertNotIn(secret, response.body, response)


class RequestTargets(SecretsTestCase):
    @classmethod
    def prepare(cls, folder):
        prepare_secrets(folder)
        folder.write("upload/été.bin", b"uploaded bytes")
        folder.write("notes/été.txt", b"served by its extension")

    # Neither origin-form nor absolute-form: 400, and the connection closes.
    NOT_ORIGIN_FORM = [
        "config.json", "korvo.db", "korvo-server", "kvsaux.exe", "libkorvoforms.so",
        "donn%C3%A9es.db", "apps/data/%C3%A9tat.json", "null", "%5B1%5D",
        ".", "./config.json", ".%2Fconfig.json", "%2Fconfig.json", "%2fkorvo.db",
        "*", "?x", "127.0.0.1:80", "http:/config.json", "ftp://host/config.json",
        "\\config.json",
    ]
    # Targets that reach the static rules: any answer, but none with a secret.
    REACHING = [
        "//config.json", "//korvo.db", "//korvo-server", "///kvsaux.exe",
        "/./config.json", "/./korvo.db", "/./libkorvoforms.so", "/.//config.json",
        "/%2Fconfig.json", "/%2fkorvo.db", "/%2e/config.json", "/%2E%2Fkorvo.db",
        "/%63onfig.json", "/korvo%2Edb", "/%6Bvsaux.exe", "/%2563onfig.json",
        "/config.json", "/korvo.db", "/korvo-server", "/apps/calc.dll", "/123",
        "http://127.0.0.1/config.json", "http://127.0.0.1//korvo.db",
        "HTTP://x/./korvo-server", "https://x/%63onfig.json", "http://127.0.0.1?config.json",
    ]
    # Files that the static rules refuse, by names that the old check read differently or
    # did not check at all: the platform's 404.
    REFUSED_404 = [
        "/donn%C3%A9es.db", "/donn%c3%a9es.db", "/apps/data/%C3%A9tat.json",
        "http://x/donn%C3%A9es.db",
        "/null", "/[1]", "/%5B1%5D", "/{}", "/%7B%7D", "http://x/null",
    ]

    def test_other_target_forms_get_400_and_the_close(self):
        for target in self.NOT_ORIGIN_FORM:
            for method in ("GET", "HEAD", "POST"):
                with self.subTest(target=target, method=method), self.server.connect() as client:
                    response = client.request(method, target, "x" if method == "POST" else b"")
                    self.assertEqual(response.status, 400, response)
                    self.assertNoSecret(response)
                    self.assertTrue(client.closed_within(5))
        self.assertServerAlive()

    def test_no_spelling_of_a_target_serves_settings_database_or_programs(self):
        for target in self.REACHING + self.REFUSED_404:
            for method in ("GET", "HEAD"):
                with self.subTest(target=target, method=method):
                    self.assertNoSecret(self.server.request(method, target))

    def test_the_static_rules_judge_the_name_that_opens(self):
        # refused files get the platform's 404, allowed ones are served by any spelling
        cases = [(target, 404, None) for target in self.REFUSED_404] + [
            ("/", 200, INDEX_HTML.encode()),
            ("http://127.0.0.1", 200, INDEX_HTML.encode()),
            ("http://127.0.0.1/dist/korvo.js", 200, self.folder.read("dist/korvo.js")),
            ("/dist/korv%6F.js", 200, self.folder.read("dist/korvo.js")),
            ("/upload/%C3%A9t%C3%A9.bin", 200, b"uploaded bytes"),
            ("/notes/%C3%A9t%C3%A9.txt", 200, b"served by its extension"),
            ("/calc.dll?a=1", 200, b"calc:a=1"),
        ]
        for target, status, body in cases:
            with self.subTest(target=target):
                response = self.server.get(target)
                self.assertEqual(response.status, status, response)
                if body is not None:
                    self.assertEqual(response.body, body)
                self.assertNoSecret(response)
        self.assertEqual(self.server.request("OPTIONS", "*").status, 200)


def padded(name):
    """Spellings of `name` padded with "/" and "./" to around the system's path length limit
    (4,096 bytes with the program folder in front) and beyond, in origin and absolute form."""
    targets = ["/" * n + name for n in (2, 4000, 4090, 4094, 4095, 4096, 4097, 5000, 9000)]
    targets += ["/" + "./" * n + name for n in (2040, 2047, 2048, 2100, 4500)]
    targets += ["/" + ".//" * 1400 + name, "/" + "/." * 2100 + "/" + name]
    targets += ["http://x" + "/" * n + name for n in (4096, 4100, 8000)]
    return targets


class PaddingAndLinks(SecretsTestCase):
    """The rules judge the file that opens where it really is: no padding of a target, however
    long, and no link placed in the folder leads past them; files that the rules allow stay
    served, through links too, and a link out of the folder keeps its 403."""

    @classmethod
    def prepare(cls, folder):
        prepare_secrets(folder)
        folder.write("pkg/tool.zip", b"a zip anywhere")
        folder.write("dl/readme.bin", b"a file in dl")
        folder.write("media/clip.bin", b"a file in media")
        folder.write("outside.bin", b"beside the program folder", base=folder.root)
        for link, target in [("dl/cfg", "../config.json"), ("dl/up", ".."),
                             ("dl/db.zip", "../korvo.db"), ("dl/server.txt", "../korvo-server"),
                             ("dl/tool", "../pkg/tool.zip"), ("dl/media", "../media"),
                             ("private.bin", "dl/readme.bin"),
                             ("dl/out.bin", os.path.join(folder.root, "outside.bin"))]:
            os.symlink(target, folder.file(link))

    REFUSED = (padded("config.json") + padded("korvo.db") + padded("korvo-server") +
               padded("donn%C3%A9es.db") + padded("dl/up/config.json") + [
                   "/dl/cfg", "/dl/db.zip", "/dl/server.txt", "/dl/up/config.json",
                   "/dl/up/korvo.db", "/dl/up/dl/up/korvo-server",
                   "/dl/up/donn%C3%A9es.db", "/dl/media/../cfg",
                   "http://x/dl/up/config.json",
                   "/private.bin",  # its own name is refused, wherever it leads
               ])
    SERVED = [
        ("/pkg/tool.zip", b"a zip anywhere"),
        ("/dl/readme.bin", b"a file in dl"),
        ("/dl/tool", b"a zip anywhere"),
        ("/dl/media/clip.bin", b"a file in media"),
        ("/dl/up/dl/readme.bin", b"a file in dl"),
        ("/dl/up/pkg/tool.zip", b"a zip anywhere"),
        ("/dl/up/", INDEX_HTML.encode()),
        ("//dl//readme.bin", b"a file in dl"),
        ("/" * 5000 + "pkg/tool.zip", b"a zip anywhere"),
        ("/" + "./" * 2100 + "dl/readme.bin", b"a file in dl"),
    ]

    def test_padded_targets_and_links_never_reach_a_refused_file(self):
        for target in self.REFUSED:
            for method in ("GET", "HEAD"):
                with self.subTest(target=target[:60], length=len(target), method=method):
                    response = self.server.request(method, target)
                    self.assertNoSecret(response)
                    if "/../" not in target:
                        self.assertEqual(response.status, 404, response)
                        self.assertNotEqual(response.headers.get("content-length"),
                                            str(os.path.getsize(self.folder.exe)))
        self.assertServerAlive()

    def test_files_that_the_rules_allow_stay_served_through_links(self):
        for target, body in self.SERVED:
            with self.subTest(target=target[:60], length=len(target)):
                response = self.server.get(target)
                self.assertEqual((response.status, response.body), (200, body))
        self.assertEqual(self.server.get("/dl/out.bin").status, 403)


class UploadFolderSettings(unittest.TestCase):
    """An "upload_dir" that is not a plain subfolder of the program folder is refused at
    start-up, and "upload/" is used instead."""

    REFUSED = ["./", ".", "", "/", "apps", "VCLS/", "dist\\sub", "../outside",
               "/tmp/korvo-upload-dir", ".hidden", "a/../..", "config.json"]

    def start(self, upload_dir):
        folder = ProgramFolder({"connectionstring": SQLITE, "upload_dir": upload_dir})
        self.addCleanup(folder.remove)
        prepare_secrets(folder)
        server = Server(folder)
        self.addCleanup(server.stop)
        return folder, server

    def test_a_folder_that_is_not_a_plain_subfolder_is_refused(self):
        for upload_dir in self.REFUSED:
            with self.subTest(upload_dir=upload_dir):
                folder, server = self.start(upload_dir)
                config_before = folder.read("config.json")
                for target in ("/./config.json", "/config.json", "/./korvo.db", "/korvo.db",
                               "/dist/../config.json"):
                    response = server.get(target)
                    for secret in SECRETS:
                        self.assertNotIn(secret, response.body, (target, response))
                saved = server.post("/binfile/config.json", b"overwritten",
                                    {"Content-Type": "application/binary"})
                self.assertEqual(saved.status, 200)
                self.assertEqual(folder.read("config.json"), config_before)
                self.assertEqual(folder.read("upload/config.json"), b"overwritten")
                self.assertEqual(server.get("/upload/config.json").body, b"overwritten")
                if upload_dir.strip():
                    self.assertIn("upload_dir", server.log())
                self.assertFalse(os.path.exists("/tmp/korvo-upload-dir"))
                self.assertTrue(server.alive())

    def test_a_plain_subfolder_is_used_in_its_plain_spelling(self):
        for upload_dir, used in (("files", "files"), ("./files/", "files"), (".\\files", "files")):
            with self.subTest(upload_dir=upload_dir):
                folder, server = self.start(upload_dir)
                saved = server.post("/binfile/x.bin", b"kept",
                                    {"Content-Type": "application/binary"})
                self.assertEqual(saved.status, 200)
                self.assertEqual(folder.read(used + "/x.bin"), b"kept")
                self.assertEqual(server.get("/" + used + "/x.bin").body, b"kept")


if __name__ == "__main__":
    unittest.main()
