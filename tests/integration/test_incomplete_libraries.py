"""Application libraries that are still being written (a new build copied into apps/ by cp or
scp): a page, a hot-update copy or a direct call that meets one is answered as for any library
that cannot be loaded, the pages already open go on in the same server process, and the file
serves once it is whole."""

import json
import os
import re
import shutil
import struct
import unittest

from korvo_server import FIXTURE_DIR, SERVER_DIR, Server, ServerTestCase

CLIENT_ID = re.compile(r"clientid:(\d+)")
DEFAULT_DLL = os.path.join(SERVER_DIR, "apps", "default.dll")
CALC_DLL = os.path.join(FIXTURE_DIR, "calc.dll")
PT_LOAD = 1


def read(path):
    with open(path, "rb") as f:
        return f.read()


def loaded_end(library):
    """Where the last loadable segment of a 64-bit little-endian library ends in its file."""
    phoff, = struct.unpack_from("<Q", library, 32)
    entry_size, count = struct.unpack_from("<HH", library, 54)
    end = 0
    for i in range(count):
        kind, _, offset, _, _, size = struct.unpack_from("<IIQQQQ", library, phoff + i * entry_size)
        if kind == PT_LOAD:
            end = max(end, offset + size)
    return end


def cuts(library):
    """What a writer has put down on its way through `library`, shortest first: 4 KB, a
    fortieth, all but the last byte of its last loadable segment, and the whole file."""
    data = read(library)
    sizes = [("4 KB", 4096), ("1/40", len(data) // 40), ("one byte short", loaded_end(data) - 1),
             ("whole", len(data))]
    return data, sorted(sizes, key=lambda cut: cut[1])


def write_as_copying(path, data, size):
    """Brings the file to the first `size` bytes of `data` as a copying program does: a
    longer file is cut to nothing first (cp over an old build), what is there stays and the
    rest is appended."""
    held = os.path.getsize(path) if os.path.exists(path) else 0
    if held > size:
        held = 0
    with open(path, "r+b" if held else "wb") as f:
        f.truncate(held)
        f.seek(held)
        f.write(data[held:size])


class IncompleteLibraries(ServerTestCase):
    apps = ("calc",)
    shared_server = False  # each case shows whether its own road ends the server

    @classmethod
    def prepare(cls, folder):
        for name in ("default", "cutpage", "cuthot"):
            shutil.copy2(DEFAULT_DLL, folder.file(f"apps/{name}.dll"))
        shutil.copy2(CALC_DLL, folder.file("apps/cutcalc.dll"))
        folder.write("apps/broken.dll", "not a library")

    def setUp(self):
        self.server = Server(self.folder)
        self.addCleanup(self.server.stop)
        self.pages = {}  # handle: clicks so far
        self.open_page("default")

    def open_page(self, name):
        page = self.server.get("/" + name)
        found = CLIENT_ID.search(page.text)
        self.assertTrue(found, f"{name}: {page!r}\n{self.server.log()}")
        self.pages[int(found.group(1))] = 0

    def post(self, message):
        return self.server.post("/korvo/post", json.dumps(message))

    def assertPagesGoOn(self, what):
        """Every page opened so far answers its click with its own count, in the server
        process that made it."""
        self.assertTrue(self.server.alive(), f"{what}: the server ended\n{self.server.log()}")
        self.assertEqual(self.folder.processes(), [self.server.pid], what)
        for handle in self.pages:
            self.pages[handle] += 1
            answer = self.post({"m": "event", "i": handle, "c": "ButtonCount"}).text
            self.assertIn(f"Clicked {self.pages[handle]} time", answer, f"{what}: {handle}")

    def unloadable(self, request):
        """The answer to `request` with "broken" (a library that cannot be loaded) in place of
        the cut library's name."""
        response = request("broken")
        return response.status, response.body

    def test_page_of_a_library_being_written_over_its_old_build(self):
        self.open_page("cutpage")  # runs the old build, which the writer replaces in place
        data, sizes = cuts(DEFAULT_DLL)
        error_page = self.unloadable(lambda name: self.server.get("/" + name))
        for what, size in sizes:
            write_as_copying(self.folder.file("apps/cutpage.dll"), data, size)
            page = self.server.get("/cutpage")
            if size < len(data):
                self.assertEqual((page.status, page.body), error_page, what)
            else:
                self.assertIn("clientid:", page.text, what)
            self.assertPagesGoOn(what)

    def test_hot_update_copy_being_written(self):
        data, sizes = cuts(DEFAULT_DLL)
        base = self.folder.file("apps/cuthot.dll")
        copy = self.folder.file("apps/cuthot__1.dll")
        error_page = self.unloadable(lambda name: self.server.get("/" + name))
        for what, size in sizes:
            write_as_copying(copy, data, size)
            later = os.stat(base).st_mtime + 10
            os.utime(copy, (later, later))
            page = self.server.get("/cuthot")
            if size < len(data):
                self.assertEqual((page.status, page.body), error_page, what)
                # The working build keeps its place and serves the next page.
                self.assertEqual(read(base), data, what)
                self.assertIn("clientid:", self.server.get("/cuthot").text, what)
            else:
                self.assertIn("clientid:", page.text, what)
            self.assertPagesGoOn(what)

    def test_direct_calls_into_a_library_being_written(self):
        data, sizes = cuts(CALC_DLL)
        roads = {
            "GET": lambda name: self.server.get(f"/{name}.dll?x"),
            "direct message": lambda name: self.post({"m": "direct", "n": name, "data": "x"}),
        }
        failed = {road: self.unloadable(request) for road, request in roads.items()}
        for what, size in sizes:
            write_as_copying(self.folder.file("apps/cutcalc.dll"), data, size)
            for road, request in roads.items():
                response = request("cutcalc")
                if size < len(data):
                    self.assertEqual((response.status, response.body), failed[road],
                                     f"{road}, {what}")
                else:
                    self.assertEqual((response.status, response.text), (200, "calc:x"), road)
                self.assertPagesGoOn(f"{road}, {what}")


if __name__ == "__main__":
    unittest.main()
