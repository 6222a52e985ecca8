"""Which files the server sends, by the layouts operators give their program folders. A file
is sent when the name asked for passes the static rules and the file really opened passes them
too, where the real place of each public folder (versions kept side by side and linked), of the
upload folder and of favicon.ico counts as public unless it is the program folder or holds the
server's own files. The file judged is the file sent, whatever a link swapped in meanwhile; the
database is never sent nor replaced, however its place is spelled; uploaded files keep their
sandbox headers while uploads are off."""

import ctypes
import os
import shutil
import threading
import unittest

from korvo_server import ProgramFolder, Server
from test_request_targets import PASSWORD, SECRETS, SQLITE, make_database
from test_uploads import BINARY

SANDBOX = "sandbox"
NOSNIFF = "nosniff"


LIBC = ctypes.CDLL(None, use_errno=True)
AT_FDCWD = -100
RENAME_EXCHANGE = 2


def exchange(a, b):
    """Swaps two names in one step, as an operator's rename does: neither is ever missing."""
    if LIBC.renameat2(AT_FDCWD, a.encode(), AT_FDCWD, b.encode(), RENAME_EXCHANGE) != 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error), a)


def swap_while(stop, place, link):
    """Swaps the folder `place` and the link `link` back and forth until `stop` is set."""
    while not stop.is_set():
        exchange(place, link)
        exchange(place, link)


def swapping(folder, place, link):
    """A thread that swaps `place` and `link` of the program folder; set the event to end it."""
    stop = threading.Event()
    thread = threading.Thread(target=swap_while,
                              args=(stop, folder.file(place), folder.file(link)))
    thread.start()
    return stop, thread


class Layout:
    """Moves and links made in a fresh program folder (a target starting "ROOT/" lies beside
    the folder), then the targets asked for with the status and body each must get (None: any
    body without a secret)."""

    def __init__(self, name, moves, links, asked):
        self.name, self.moves, self.links, self.asked = name, moves, links, asked

    def __repr__(self):
        return f"<{self.name}>"


def make_folder(case_moves, case_links, config=None):
    folder = ProgramFolder(config={"connectionstring": SQLITE, **(config or {})})
    folder.write("config.json", folder.read("config.json").replace(
        b'"nightrestart"', b'"password": "%s", "nightrestart"' % PASSWORD))
    make_database(folder.file("korvo.db"))
    folder.write("assets/favicon.ico", b"the linked icon")
    folder.write("assets/img/a.png", b"a linked image")
    folder.write("files/a.bin", b"a file of files/")
    folder.write("apps/data.bin", PASSWORD)
    for source, target in case_moves:
        shutil.move(folder.file(source), folder.file(target))
    for link, target in case_links:
        os.makedirs(os.path.dirname(folder.file(link)), exist_ok=True)
        os.symlink(target.replace("ROOT/", folder.root + "/"), folder.file(link))
    return folder


class LinkedLayouts(unittest.TestCase):
    LAYOUTS = [
        Layout("versions side by side", [("dist", "dist-2.7.16")], [("dist", "dist-2.7.16")], [
            ("/dist/vue.js", 200, None), ("/dist/korvo.js", 200, None),
            ("/dist/../config.json", 403, None), ("/dist-2.7.16/korvo.js", 404, None)]),
        Layout("versions linked absolutely", [("dist", "dist-2.7.16")],
               [("dist", "ROOT/prog/dist-2.7.16")], [("/dist/korvo.js", 200, None)]),
        Layout("icon in assets", [("favicon.ico", "files/favicon.old")],
               [("favicon.ico", "assets/favicon.ico")], [
            ("/favicon.ico", 200, b"the linked icon")]),
        Layout("images in assets", [], [("image", "assets/img")], [
            ("/image/a.png", 200, b"a linked image")]),
        Layout("downloads in files", [], [("dl", "files")], [
            ("/dl/a.bin", 200, b"a file of files/"), ("/files/a.bin", 404, None)]),
        Layout("a public folder's link to the program folder", [], [("dl/up", "..")], [
            ("/dl/up/config.json", 404, b"404"), ("/dl/up/korvo.db", 404, b"404"),
            ("/dl/up/files/a.bin", 404, b"404")]),
        Layout("a link to the settings", [], [("dl/cfg.txt", "../config.json")], [
            ("/dl/cfg.txt", 404, b"404")]),
        Layout("media leading up", [], [("media/root", ".."), ("media/apps", "../apps")], [
            ("/media/root/config.json", 404, b"404"), ("/media/apps/data.bin", 404, b"404"),
            ("/media/root/korvo-server", 404, b"404")]),
        Layout("dist as the program folder", [("dist", "dist-old")], [("dist", ".")], [
            ("/dist/config.json", 404, b"404"), ("/dist/korvo-server", 404, b"404"),
            ("/dist/korvo.db", 404, b"404")]),
        Layout("an icon that is the settings", [("favicon.ico", "files/favicon.ico")],
               [("favicon.ico", "config.json")], [("/favicon.ico", 404, b"404")]),
        Layout("images in the libraries", [], [("image", "apps")], [
            ("/image/data.bin", 404, b"404")]),
        Layout("a link named like a served file", [], [("private.bin", "files/a.bin")], [
            ("/private.bin", 404, b"404")]),
    ]

    def test_links_inside_the_folder_serve_what_the_rules_allow_and_nothing_else(self):
        for layout in self.LAYOUTS:
            with self.subTest(layout=layout):
                folder = make_folder(layout.moves, layout.links)
                self.addCleanup(folder.remove)
                server = Server(folder)
                self.addCleanup(server.stop)
                for target, status, body in layout.asked:
                    for method in ("GET", "HEAD"):
                        response = server.request(method, target)
                        self.assertEqual(response.status, status, (target, method, response))
                        for secret in SECRETS:
                            self.assertNotIn(secret, response.body, (target, response))
                        if method == "GET" and body is not None:
                            self.assertEqual(response.body, body, target)
                self.assertTrue(server.alive(), server.log())

    def test_a_page_loads_its_scripts_from_a_linked_dist(self):
        folder = make_folder([("dist", "dist-2.7.16")], [("dist", "dist-2.7.16")])
        self.addCleanup(folder.remove)
        shutil.copy2(os.path.join(os.environ["KORVO_FIXTURE_DIR"], "livepage.dll"),
                     folder.file("apps/livepage.dll"))
        server = Server(folder)
        self.addCleanup(server.stop)
        page = server.get("/livepage")
        self.assertEqual(page.status, 200, server.log())
        scripts = [part.split('"')[0] for part in page.text.split('<script src="')[1:]]
        self.assertGreaterEqual(len(scripts), 4, page.text[:500])
        for script in scripts:
            self.assertEqual(server.get("/" + script.lstrip("/")).status, 200, script)


class UploadsWhileOff(unittest.TestCase):
    """With the database in upload/ the server takes no uploads; files that lie there from
    before are still uploads, sent with the sandbox headers."""

    def test_files_of_the_upload_folder_keep_their_sandbox_headers(self):
        for database in ("upload/korvo.db", "file:upload/korvo.db?mode=rwc"):
            with self.subTest(database=database):
                folder = ProgramFolder(config={
                    "connectionstring": "DriverID=SQLite;Database=" + database})
                self.addCleanup(folder.remove)
                os.makedirs(folder.file("upload"))
                make_database(folder.file("upload/korvo.db"))
                folder.write("upload/old.html", b"<script>alert(document.cookie)</script>")
                server = Server(folder)
                self.addCleanup(server.stop)
                self.assertEqual(server.post("/binfile/new.bin", b"x", BINARY).status, 403)
                for method in ("GET", "HEAD"):
                    response = server.request(method, "/upload/old.html")
                    self.assertEqual(response.status, 200, response)
                    self.assertIn(SANDBOX, response.headers.get("content-security-policy", ""))
                    self.assertEqual(response.headers.get("x-content-type-options"), NOSNIFF)
                self.assertEqual(server.get("/upload/korvo.db").status, 404)


class SwappedFolders(unittest.TestCase):
    """An operator replaces a served folder by rename while clients ask for it: the file sent
    is the file judged, so no swap sends a file that the rules refuse."""

    def test_a_folder_swapped_for_a_link_never_sends_a_refused_file(self):
        folder = make_folder([], [("dist/e", "..")])
        self.addCleanup(folder.remove)
        folder.write("dist/d/config.json", b"a public file of dist/d")
        server = Server(folder)
        self.addCleanup(server.stop)
        stop, swapper = swapping(folder, "dist/d", "dist/e")
        answers = {}
        try:
            with server.connect() as client:
                for i in range(3000):
                    target = ("/dist/d/config.json", "/./dist/d/config.json",
                              "/dist//d/config.json")[i % 3]
                    response = client.request("GET", target)
                    answers[response.status] = answers.get(response.status, 0) + 1
                    for secret in SECRETS:
                        self.assertNotIn(secret, response.body, (target, response))
                    if response.status == 200:
                        self.assertEqual(response.body, b"a public file of dist/d", target)
        finally:
            stop.set()
            swapper.join()
        self.assertGreater(answers.get(200, 0), 0, answers)
        self.assertTrue(server.alive(), server.log())


class SwappedUploadFolder(unittest.TestCase):
    """The upload folder swapped for a link to the program folder while uploads arrive: a file
    is written into the folder that was judged, or not at all."""

    def test_an_upload_never_lands_where_the_swap_leads(self):
        folder = make_folder([], [])
        self.addCleanup(folder.remove)
        os.makedirs(folder.file("upload"))
        os.symlink(".", folder.file("swap"))
        settings = folder.read("config.json")
        server = Server(folder)
        self.addCleanup(server.stop)
        stop, swapper = swapping(folder, "upload", "swap")
        statuses = set()
        try:
            with server.connect() as client:
                for _ in range(1500):
                    statuses.add(client.request("POST", "/binfile/config.json", b"replaced",
                                                BINARY).status)
        finally:
            stop.set()
            swapper.join()
        self.assertEqual(folder.read("config.json"), settings)
        self.assertIn(200, statuses)
        self.assertEqual(folder.read("upload/config.json"), b"replaced")
        self.assertTrue(server.alive(), server.log())


class DatabasePlaces(unittest.TestCase):
    """The database and its companion files are never sent and never replaced by an upload,
    wherever they lie and however "Database=" spells their place."""

    CASES = [
        # (Database=, where the file lies, the targets that would reach it)
        ("file:upload/korvo.db", "upload/korvo.db", ["/upload/korvo.db"]),
        ("file:upload/korvo.db?mode=rwc", "upload/korvo.db", ["/upload/korvo.db"]),
        ("file:./upload/korvo.db", "upload/korvo.db", ["/upload/korvo.db"]),
        ("file://ROOT/prog/upload/korvo.db", "upload/korvo.db", ["/upload/korvo.db"]),
        ("file:upl%6Fad/korvo.db#x", "upload/korvo.db", ["/upload/korvo.db"]),
        ("dl/korvo.db", "dl/korvo.db", ["/dl/korvo.db", "/dl//korvo.db"]),
        ("file:dl/korvo.db", "dl/korvo.db", ["/dl/korvo.db"]),
        ("korvo.txt", "korvo.txt", ["/korvo.txt", "/./korvo.txt"]),
        ("files/data/korvo.db", "files/data/korvo.db", ["/dl/data/korvo.db"]),
    ]
    COMPANIONS = ["", "-journal", "-wal", "-shm"]

    def files(self, folder, place):
        """The database and its companions as they lie (SQLite may remove a journal as it
        opens the database)."""
        found = {}
        for companion in self.COMPANIONS:
            path = folder.file(place + companion)
            found[companion] = folder.read(place + companion) if os.path.exists(path) else None
        return found

    def test_the_database_is_never_sent_nor_replaced(self):
        for database, place, targets in self.CASES:
            with self.subTest(database=database):
                folder = make_folder([], [("dl", "files")] if place.startswith("files/") else [])
                self.addCleanup(folder.remove)
                os.makedirs(os.path.dirname(folder.file(place)) or folder.path, exist_ok=True)
                make_database(folder.file(place))
                for companion in self.COMPANIONS[1:]:
                    folder.write(place + companion, PASSWORD)
                folder.write_config({"connectionstring": "DriverID=SQLite;Database=" +
                                     database.replace("ROOT/", folder.root + "/")})
                server = Server(folder)
                self.addCleanup(server.stop)
                before = self.files(folder, place)
                for target in targets:
                    for companion in self.COMPANIONS:
                        response = server.get(target + companion)
                        self.assertEqual(response.status, 404, (target + companion, response))
                        for secret in SECRETS:
                            self.assertNotIn(secret, response.body, (target, response))
                name = os.path.basename(place)
                for companion in self.COMPANIONS:
                    server.post("/binfile/" + name + companion, b"overwritten", BINARY)
                self.assertEqual(self.files(folder, place), before)
                self.assertTrue(server.alive(), server.log())


if __name__ == "__main__":
    unittest.main()
