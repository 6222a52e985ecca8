"""Upload folders judged where they really are. A configured "upload_dir", the default upload/
and a client's "destdir" that lead, through a link or another spelling, to the program folder,
its libraries, its browser files or the database are refused, and a refused folder is never
used; a link to a plain folder, inside or outside the program folder, still takes uploads."""

import os
import unittest

from korvo_server import ProgramFolder, Server, ServerTestCase
from test_request_targets import SECRETS, make_database
from test_uploads import BINARY, MULTIPART, multipart

OVERWRITTEN = b"overwritten by an upload"
# Files that no upload may replace, and the names the uploads give them.
PROTECTED = ["config.json", "korvo-server", "dist/korvo.js"]


class Case:
    """A program folder's links (name, target), its "upload_dir" (None: no key) and its
    database: as "Database=" spells it and where its file really lies. `uploads` is the folder
    where uploads land, None when the server must take none. A path that starts with "ROOT/"
    lies in the temporary root beside the program folder; any other is relative to the
    program folder."""

    def __init__(self, links, upload_dir, uploads, database="korvo.db", database_file=None):
        self.links = links
        self.upload_dir = upload_dir
        self.uploads = uploads
        self.database = database
        self.database_file = database_file or database

    def __repr__(self):
        return f"<links {self.links} upload_dir {self.upload_dir!r} Database={self.database}>"


def spelled(folder, path):
    return folder.root + path[4:] if path.startswith("ROOT/") else path


def where(folder, path):
    return os.path.join(folder.path, spelled(folder, path))


def read(path):
    with open(path, "rb") as f:
        return f.read()


class UploadFolderPlaces(unittest.TestCase):
    CASES = [
        # links that lead to the program folder, to what it runs or serves, or above it
        Case([("uplink", ".")], "uplink", "upload"),
        Case([("uplink", "dist")], "uplink", "upload"),
        Case([("uplink", "apps")], "uplink/", "upload"),
        Case([("uplink", "..")], "uplink", "upload"),
        # the default folder is checked as a configured one
        Case([("upload", ".")], None, None),
        # database spellings: the folder that holds the database is refused, and so is the
        # fallback upload/ when it is that folder
        Case([], "upload/", None, "upload/korvo.db"),
        Case([], None, None, "upload/korvo.db"),
        Case([], "files", "upload", "dist/../files/korvo.db", "files/korvo.db"),
        Case([], "files", "upload", "ROOT//prog/./files/korvo.db", "files/korvo.db"),
        Case([("dblink", "files")], "files", "upload", "dblink/korvo.db", "files/korvo.db"),
        Case([("uplink", "ROOT/outside")], "uplink", "upload", "ROOT/outside/korvo.db"),
        # links to plain folders, inside and outside the program folder, take uploads
        Case([("uplink", "store")], "uplink", "store"),
        Case([("uplink", "ROOT/outside")], "uplink", "ROOT/outside"),
    ]

    def start(self, case):
        folder = ProgramFolder()
        self.addCleanup(folder.remove)
        for name in ("store", "files", "dist/sub"):
            os.makedirs(folder.file(name), exist_ok=True)
        os.makedirs(os.path.join(folder.root, "outside"))
        for name, target in case.links:
            os.symlink(spelled(folder, target), folder.file(name))
        database = where(folder, case.database_file)
        os.makedirs(os.path.dirname(database), exist_ok=True)
        make_database(database)
        config = {"connectionstring": "DriverID=SQLite;Database=" + spelled(folder, case.database)}
        if case.upload_dir is not None:
            config["upload_dir"] = case.upload_dir
        folder.write_config(config)
        server = Server(folder)
        self.addCleanup(server.stop)
        return folder, server

    def test_a_folder_that_leads_to_the_servers_own_files_is_never_used(self):
        for case in self.CASES:
            with self.subTest(case=case):
                folder, server = self.start(case)
                database = where(folder, case.database_file)
                before = {path: read(folder.file(path)) for path in PROTECTED}
                database_before = read(database)
                apps_before = sorted(os.listdir(folder.file("apps")))
                for name in ("config.json", "korvo-server", "korvo.js", "korvo.db", "evil.dll"):
                    server.post("/binfile/" + name, OVERWRITTEN, BINARY)
                self.assertEqual({path: read(folder.file(path)) for path in PROTECTED}, before)
                self.assertEqual(read(database), database_before)
                self.assertEqual(sorted(os.listdir(folder.file("apps"))), apps_before)
                served = (case.upload_dir or "upload").strip("/")
                for target in ("/%s/korvo.db" % served, "/%s/config.json" % served):
                    response = server.get(target)
                    for secret in SECRETS:
                        self.assertNotIn(secret, response.body, (target, response))
                self.assertUploadsLand(case, folder, server)
                self.assertTrue(server.alive(), server.log())

    def assertUploadsLand(self, case, folder, server):
        saved = server.post("/binfile/kept.bin", b"kept", BINARY)
        if case.uploads is None:
            self.assertEqual(saved.status, 403)
            self.assertEqual(server.post("/upload", multipart(), {"Content-Type": MULTIPART})
                             .status, 403)
            self.assertIn("no uploads are taken", server.log())
            return
        self.assertEqual(saved.status, 200, server.log())
        self.assertEqual(read(os.path.join(where(folder, case.uploads), "kept.bin")), b"kept")
        if case.uploads == "upload" and case.upload_dir is not None:
            self.assertIn("upload_dir", server.log())


class DestDirPlaces(ServerTestCase):
    """A "destdir" is judged where its existing levels really lead."""

    @classmethod
    def prepare(cls, folder):
        os.mkdir(folder.file("store"))
        os.mkdir(os.path.join(folder.root, "outside"))
        os.symlink(".", folder.file("uplink"))
        os.symlink(os.path.join(folder.root, "outside"), folder.file("outlink"))

    def files(self):
        found = set()
        for top, dirs, names in os.walk(self.folder.root):
            found.update(os.path.join(top, n) for n in names if n != "server.log")
        return found

    def upload(self, destdir, name="evil.dll"):
        return self.server.post("/upload", multipart(name, b"\x7fELF not a library"),
                                {"Content-Type": MULTIPART, "destdir": destdir})

    def test_a_destdir_through_a_link_is_judged_where_it_leads(self):
        refused = ["uplink/apps", "uplink/APPS/sub", "uplink/vcls", "uplink/dist",
                   "uplink/dist/sub", "uplink", "uplink/.", "uplink/uplink"]
        before = self.files()
        for destdir in refused:
            with self.subTest(destdir=destdir):
                response = self.upload(destdir)
                self.assertIn(response.status, (200, 403))
                self.assertNotIn('"m":"ok"', response.text)
                self.assertEqual(self.files() - before, set())
        allowed = [("uplink/store", "prog/store"), ("outlink/sub", "outside/sub")]
        for destdir, lands in allowed:
            with self.subTest(destdir=destdir):
                self.assertEqual(self.upload(destdir, "a.txt").text, '{"m":"ok"}')
                [saved] = self.files() - before
                self.assertEqual(os.path.dirname(saved), os.path.join(self.folder.root, lands))
                before = self.files()
        self.assertTrue(self.server.alive(), self.server.log())


if __name__ == "__main__":
    unittest.main()
