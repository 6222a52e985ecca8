"""Application libraries that are still being written (a new build copied into apps/ by cp or
scp, or written over the old build in place by scp -O or rsync --inplace): a page, a hot-update
copy or a direct call that meets one is answered as for any library that cannot be loaded (a
page with 503), the pages already open go on in the same server process, and the new build
serves once its writer is done."""

import json
import os
import re
import shutil
import struct
import threading
import time
import unittest

from korvo_server import FIXTURE_DIR, SERVER_DIR, Server, ServerTestCase, wait_until

CLIENT_ID = re.compile(r"clientid:(\d+)")
DEFAULT_DLL = os.path.join(SERVER_DIR, "apps", "default.dll")
GUESTBOOK_DLL = os.path.join(SERVER_DIR, "apps", "guestbook.dll")
GUESTBOOK_PAGE = "buttonsign"  # the guestbook's sign button, which no other page has
CALC_DLL = os.path.join(FIXTURE_DIR, "calc.dll")
PT_LOAD = 1
# How long a writer may take until its new build serves, on a busy machine; the build serves
# two seconds after its last write.
SETTLE_TIMEOUT = 30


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


class InPlaceWriter(threading.Thread):
    """Writes `data` over the file at `path` as scp -O and rsync --inplace do: the file is opened
    without being cut (made when missing), written 4 KB at a time with a short pause after each
    piece, and cut to the new length at the end. `times` holds when the first piece was down
    and when the file was cut; `still_linked` whether the file kept its name to the end."""

    def __init__(self, path, data):
        super().__init__(daemon=True)
        self.path = path
        self.data = data
        self.times = []
        self.still_linked = None

    def run(self):
        fd = os.open(self.path, os.O_WRONLY | os.O_CREAT, 0o755)
        try:
            for at in range(0, len(self.data), 4096):
                os.pwrite(fd, self.data[at:at + 4096], at)
                if not self.times:
                    self.times.append(time.monotonic())
                time.sleep(0.01)
            os.ftruncate(fd, len(self.data))
            self.times.append(time.monotonic())
            self.still_linked = os.fstat(fd).st_nlink > 0
        finally:
            os.close(fd)

    def wrote_throughout(self, sent, answered):
        """True when a request sent at `sent` and answered at `answered` met the file while
        the writer was at work: after its first piece, before its end."""
        return len(self.times) == 2 and self.times[0] < sent and answered < self.times[1]


class IncompleteLibraries(ServerTestCase):
    apps = ("calc",)
    shared_server = False  # each case shows whether its own road ends the server

    @classmethod
    def prepare(cls, folder):
        for name in ("default", "cutpage", "cuthot", "inplace", "hotplace"):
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

    def answer_once_written(self, request, failed, what):
        """The first answer to `request` that is not `failed` (status and body), waiting for
        the file's writer to be done; every answer meanwhile is `failed`."""
        answers = []

        def served():
            response = request()
            answers.append(response)
            return (response.status, response.body) != failed

        self.assertTrue(wait_until(served, SETTLE_TIMEOUT, step=0.1),
                        f"{what}: {answers[-1]!r}\n{self.server.log()}")
        return answers[-1]

    def test_page_of_a_library_being_written_over_its_old_build(self):
        self.open_page("cutpage")  # runs the old build, which the writer replaces in place
        data, sizes = cuts(DEFAULT_DLL)
        error_page = self.unloadable(lambda name: self.server.get("/" + name))
        self.assertEqual(error_page[0], 503)
        for what, size in sizes:
            write_as_copying(self.folder.file("apps/cutpage.dll"), data, size)
            if size < len(data):
                page = self.server.get("/cutpage")
                self.assertEqual((page.status, page.body), error_page, what)
            else:
                page = self.answer_once_written(lambda: self.server.get("/cutpage"), error_page,
                                                what)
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
                if size < len(data):
                    response = request("cutcalc")
                    self.assertEqual((response.status, response.body), failed[road],
                                     f"{road}, {what}")
                else:
                    response = self.answer_once_written(lambda: request("cutcalc"), failed[road],
                                                        f"{road}, {what}")
                    self.assertEqual((response.status, response.text), (200, "calc:x"), road)
                self.assertPagesGoOn(f"{road}, {what}")

    def test_new_build_written_in_place_while_pages_load(self):
        """The guestbook's build written over a library of the default application in pieces,
        as scp -O and rsync --inplace write, while pages of that application load: as the base
        file, and as a hot-update copy that appears while it is written."""
        new_build = read(GUESTBOOK_DLL)
        cases = [("base file", "inplace", "apps/inplace.dll"),
                 ("hot-update copy", "hotplace", "apps/hotplace__1.dll")]
        for what, name, written in cases:
            self.open_page(name)  # runs the old build
            writer = InPlaceWriter(self.folder.file(written), new_build)
            writer.start()
            loads = []  # when each was sent and answered, and the answer
            while writer.is_alive():
                sent = time.monotonic()
                try:
                    page = self.server.get("/" + name)
                except ConnectionError as e:
                    self.fail(f"{what}: no answer ({e}); the server ended\n{self.server.log()}")
                loads.append((sent, time.monotonic(), page))
                self.assertPagesGoOn(what)
            writer.join()
            during = [page for sent, answered, page in loads
                      if writer.wrote_throughout(sent, answered)]
            self.assertTrue(during, f"{what}: no page was asked for during the write")
            for page in during:
                self.assertEqual(page.status, 503, f"{what}: {page!r}")
                self.assertIn("korvo web not exist !", page.text, what)
            self.assertTrue(writer.still_linked, f"{what}: the file was deleted while written")
            self.assertIn(f"{self.folder.file(written)} is being written", self.server.log())

            page = self.answer_once_written(lambda: self.server.get("/" + name),
                                            (503, self.server.get("/broken").body), what)
            self.assertEqual(page.status, 200, f"{what}: {page!r}")
            self.assertIn(GUESTBOOK_PAGE, page.text, what)
            self.assertPagesGoOn(what)


if __name__ == "__main__":
    unittest.main()
