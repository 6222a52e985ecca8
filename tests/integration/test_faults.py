"""Faults on the real server: a read-only program folder, a full disk under the upload folder, a
database file that is locked or no database, a "config.json" cut short, and plug-ins that throw.
Each fault gets its own answer, and the server goes on serving the next request.

The folder and disk faults need mounts, and the port-8081 case a network of its own: run as
root, this file runs itself again under a private mount namespace and a private network
namespace, so that no mount outlives it and no port is shared with other tests. Without root
those cases are skipped."""

import json
import os
import re
import resource
import shutil
import signal
import sqlite3
import subprocess
import sys
import unittest

from korvo_server import (FIXTURE_DIR, INDEX_HTML, SERVER_DIR, ProgramFolder, Server,
                          build_request, port_answers, wait_until)

HERE = os.path.dirname(os.path.abspath(__file__))
ISOLATED = os.path.join(HERE, "..", "..", "scripts", "isolated")
NAMESPACES = os.environ.get("KORVO_FAULTS_NAMESPACES") == "1"
NEED_NAMESPACES = "needs root: mounts and a network of its own come from private namespaces"

SQLITE = "DriverID=SQLite;Server=;Database=korvo.db;User_Name=;Password=;"
BOUNDARY = "----korvoFaults"
MULTIPART = {"Content-Type": "multipart/form-data; boundary=" + BOUNDARY}
BINARY = {"Content-Type": "application/binary"}
FORM = {"Content-Type": "application/x-www-form-urlencoded"}
OK = '{"m":"ok"}'
ERROR_PAGE_START = ("<HTML><HEAD><TITLE>ICS WebServer Upload Demo Error</TITLE></HEAD>\r\n"
                    "<BODY><H2>ERROR:</H2>\r\n<P>Filename = &quot;")
DATED_NAME = r"\d{8}_\d{9}_\d{3}"
CLIENT_ID = re.compile(r"clientid:(\d+)")


def multipart(file_name, data):
    return (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"File\"; "
            f"filename=\"{file_name}\"\r\nContent-Type: application/octet-stream\r\n\r\n"
            ).encode() + data + f"\r\n--{BOUNDARY}--\r\n".encode()


def status_page(status):
    return f"<HTML><HEAD><TITLE>{status}</TITLE></HEAD><BODY><H1>{status}</H1></BODY></HTML>"


SERVER_ERROR = (500, status_page("500 Internal Server Error"))


def mount(*args):
    subprocess.run(["mount", *args], check=True)


def unmount(path):
    subprocess.run(["umount", path], check=False)


class FaultCase(unittest.TestCase):
    """One program folder and one server per class; `prepare` may change the folder before the
    server starts, `mounts` lists the mount points to undo afterwards."""

    config = {}
    apps = ("calc",)
    mounts = ()

    @classmethod
    def prepare(cls, folder):
        pass

    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder(cls.config, cls.apps)
        cls.mounted = []
        try:
            cls.prepare(cls.folder)
            cls.server = Server(cls.folder)
        except BaseException:
            cls.cleanUp()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.cleanUp()

    @classmethod
    def cleanUp(cls):
        for path in reversed(cls.mounted):
            unmount(path)
        cls.folder.remove()

    @classmethod
    def mount(cls, path, *args):
        mount(*args, path)
        cls.mounted.append(path)

    def assertServes(self):
        self.assertTrue(self.server.alive(), "the server ended:\n" + self.server.log())
        self.assertEqual(self.server.get("/index.html").text, INDEX_HTML)
        self.assertEqual(self.server.post("/calc.dll", "next").text, "calc%3Anext")

    def files(self, relative):
        return sorted(os.listdir(self.folder.file(relative)))


@unittest.skipUnless(NAMESPACES, NEED_NAMESPACES)
class ReadOnlyProgramFolder(FaultCase):
    @classmethod
    def prepare(cls, folder):
        os.mkdir(folder.file("upload"))
        cls.mount(folder.path, "--bind", folder.path)
        mount("-o", "remount,bind,ro", folder.path)

    def test_folder_is_read_only(self):
        with self.assertRaises(OSError):
            open(self.folder.file("probe"), "wb").close()

    def test_multipart_upload_answers_the_error_page(self):
        # The upload folder exists: saving the file under its dated name fails, for a small
        # body held in memory as for a large one that waits elsewhere while it arrives.
        for data in (b"image", os.urandom(200 * 1024)):
            with self.subTest(size=len(data)):
                response = self.server.post("/upload", multipart("photo.png", data), MULTIPART)
                self.assertEqual(response.status, 200)
                self.assertRegex(response.text, "^" + re.escape(ERROR_PAGE_START) + DATED_NAME +
                                 r"\.png&quot;</P><P>")
        # A "destdir" folder that cannot be made: the failure names the source file.
        response = self.server.post("/upload", multipart("photo.png", b"image"),
                                    dict(MULTIPART, destdir="new/folder"))
        self.assertTrue(response.text.startswith(ERROR_PAGE_START + "photo.png&quot;</P><P>"),
                        response.text)
        self.assertEqual(self.files("upload"), [])
        self.assertServes()

    def test_binary_upload_is_answered_500(self):
        for data in (b"raw bytes", os.urandom(200 * 1024)):
            with self.subTest(size=len(data)):
                response = self.server.post("/binfile/a.bin", data, BINARY)
                self.assertEqual((response.status, response.text), SERVER_ERROR)
        self.assertEqual(self.files("upload"), [])
        self.assertServes()

    def test_form_handler_is_answered_500(self):
        response = self.server.post("/cgi-bin/FormHandler", "FirstName=Ann&LastName=Lee", FORM)
        self.assertEqual((response.status, response.text), SERVER_ERROR)
        self.assertIn("cannot write FormHandler.txt: Read-only file system", self.server.log())
        self.assertFalse(os.path.exists(self.folder.file("FormHandler.txt")))
        self.assertServes()


@unittest.skipUnless(NAMESPACES, NEED_NAMESPACES)
class FullDiskForUploads(FaultCase):
    """The upload folder is a 64 KiB file system; a larger upload cannot be written whole."""

    @classmethod
    def prepare(cls, folder):
        os.mkdir(folder.file("upload"))
        cls.mount(folder.file("upload"), "-t", "tmpfs", "-o", "size=64k", "tmpfs")

    def tearDown(self):
        for name in self.files("upload"):
            os.remove(os.path.join(self.folder.file("upload"), name))

    def test_multipart_upload_leaves_no_partial_file(self):
        response = self.server.post("/upload", multipart("big.bin", os.urandom(200 * 1024)),
                                    MULTIPART)
        self.assertEqual(response.status, 200)
        self.assertRegex(response.text,
                         "^" + re.escape(ERROR_PAGE_START) + DATED_NAME + r"\.bin&quot;</P><P>")
        self.assertEqual(self.files("upload"), [])
        # The space of the failed write was given back: a small upload fits.
        response = self.server.post("/upload", multipart("small.bin", b"x" * 1024), MULTIPART)
        self.assertEqual(response.text, OK)
        [saved] = self.files("upload")
        self.assertRegex(saved, "^" + DATED_NAME + r"\.bin$")
        self.assertServes()

    def test_binary_upload_is_answered_507_and_leaves_no_partial_file(self):
        full = (507, status_page("507 Insufficient Storage"))
        response = self.server.post("/binfile/big.bin", os.urandom(200 * 1024), BINARY)
        self.assertEqual((response.status, response.text), full)
        self.assertEqual(self.files("upload"), [])
        # A former file of that name is not touched by a failed upload either.
        self.assertEqual(self.server.post("/binfile/big.bin", b"small", BINARY).status, 200)
        response = self.server.post("/binfile/big.bin", os.urandom(200 * 1024), BINARY)
        self.assertEqual((response.status, response.text), full)
        self.assertEqual(self.files("upload"), ["big.bin"])
        self.assertEqual(self.folder.read("upload/big.bin"), b"small")
        self.assertServes()


class CrashWhileSavingAnUpload(unittest.TestCase):
    """The server dies in the middle of writing an uploaded file: a file-size limit below the
    upload's size kills it there (SIGXFSZ), as a crash or kill -9 would. No part of that file
    may stay behind in the folder, nor after the next start."""

    LIMIT = 1024 * 1024

    def setUp(self):
        self.folder = ProgramFolder()
        os.mkdir(self.folder.file("upload"))
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.stop()
        self.folder.remove()

    def crash_during(self, path, body, headers):
        self.server = Server(self.folder)
        pid = self.server.pid
        resource.prlimit(pid, resource.RLIMIT_CORE, (0, 0))
        resource.prlimit(pid, resource.RLIMIT_FSIZE, (self.LIMIT, self.LIMIT))
        with self.server.connect() as client:
            try:
                client.send(build_request("POST", path, body, headers))
            except (BrokenPipeError, ConnectionResetError):
                pass  # it died before the last bytes were taken
            self.server.process.wait(30)
        self.assertEqual(self.server.process.returncode, -signal.SIGXFSZ)

    def test_no_partial_file_survives(self):
        data = os.urandom(3 * self.LIMIT)
        cases = [
            ("/binfile/big.bin", data, BINARY),
            ("/upload", multipart("big.bin", data), MULTIPART),
        ]
        for path, body, headers in cases:
            with self.subTest(path=path):
                self.crash_during(path, body, headers)
                self.assertEqual(self.files("upload"), [])
                self.server = Server(self.folder)
                self.assertEqual(self.files("upload"), [])
                self.assertEqual(self.server.post("/binfile/small.bin", b"small", BINARY).status,
                                 200)
                self.assertEqual(self.files("upload"), ["small.bin"])
                self.server.stop()
                os.remove(self.folder.file("upload/small.bin"))

    def files(self, relative):
        return sorted(os.listdir(self.folder.file(relative)))


class DatabaseThatCannotBeOpened(FaultCase):
    """Start-up finds no database in korvo.db (garbage bytes): the pool stays closed, and a
    page, which needs a pooled connection, fails to load; the rest is served."""

    config = {"connectionstring": SQLITE}
    apps = ("calc", "faultapp")

    @classmethod
    def prepare(cls, folder):
        folder.write("korvo.db", b"\x5a" * 4096 + b"no database here")

    def test_page_load_fails_cleanly_and_the_server_goes_on(self):
        for _ in range(3):  # the pooled connection is drawn at random
            self.assertEqual(self.server.get("/faultapp").status, 404)
        self.assertServes()


class DatabaseLockedAtStartup(FaultCase):
    config = {"connectionstring": SQLITE}
    apps = ("calc", "faultapp")

    @classmethod
    def prepare(cls, folder):
        cls.holder = sqlite3.connect(folder.file("korvo.db"), isolation_level=None)
        cls.holder.execute("CREATE TABLE t(v)")
        cls.holder.execute("BEGIN EXCLUSIVE")

    @classmethod
    def cleanUp(cls):
        if getattr(cls, "holder", None):
            cls.holder.close()
        super().cleanUp()

    def test_page_load_fails_cleanly_and_the_server_goes_on(self):
        # Four of the five pooled connections were never opened; the first one holds the
        # locked file.
        for _ in range(3):
            self.assertEqual(self.server.get("/faultapp").status, 404)
        self.assertServes()


class DatabaseLockedWhilePagesRun(FaultCase):
    """The pool opened at start-up; another program then holds the file locked. The guestbook
    shows its database error, and works again once the lock is gone."""

    config = {"connectionstring": SQLITE}

    @classmethod
    def prepare(cls, folder):
        shutil.copy2(os.path.join(SERVER_DIR, "apps", "guestbook.dll"),
                     folder.file("apps/guestbook.dll"))

    def guestbook(self):
        page = self.server.get("/guestbook")
        self.assertEqual(page.status, 200, self.server.log())
        return page.text

    def test_guestbook_shows_the_error_while_the_file_is_locked(self):
        self.assertIn("Sign the guestbook with your name and a message.", self.guestbook())
        holder = sqlite3.connect(self.folder.file("korvo.db"), isolation_level=None)
        try:
            holder.execute("BEGIN EXCLUSIVE")
            self.assertIn("Database error: database is locked", self.guestbook())
            self.assertServes()
        finally:
            holder.close()
        self.assertIn("Sign the guestbook with your name and a message.", self.guestbook())


class ConfigCutShort(unittest.TestCase):
    """Half a "config.json": the message says where the file stops being JSON and that the
    defaults run, and the server starts on the command line's port, or 8081 without one."""

    def setUp(self):
        self.folder = ProgramFolder({"port": 8090, "expire": 5})
        with open(self.folder.file("config.json"), "rb") as f:
            whole = f.read()
        self.cut = len(whole) // 2
        self.folder.write("config.json", whole[:self.cut])
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.stop()
        self.folder.remove()

    def check(self, args, port):
        self.server = Server(self.folder, args=args, port=port)
        self.assertEqual(self.server.get("/index.html").text, INDEX_HTML)
        self.assertEqual(self.server.post("/calc.dll", "x").text, "calc%3Ax")
        self.assertIn(f"\n  config.json is not JSON: line 1, column {self.cut + 1}: ",
                      self.server.log())
        self.assertIn("found the end of the file\n  every setting keeps its default: port 8081",
                      self.server.log())
        self.assertFalse(port_answers(8090))

    def test_command_line_port(self):
        self.check(None, None)

    @unittest.skipUnless(NAMESPACES, NEED_NAMESPACES)
    def test_8081_without_arguments(self):
        self.check([], 8081)


class ThrowingPlugins(FaultCase):
    """faultapp.dll throws where its query string says; faultvcl.dll, standing in for the
    button's control library, throws from the entry its component's Tag names."""

    config = {"connectionstring": SQLITE}
    apps = ("calc", "faultapp")

    @classmethod
    def prepare(cls, folder):
        button = folder.file("vcls/kvtbutton.dll")
        os.remove(button)
        shutil.copy2(os.path.join(FIXTURE_DIR, "faultvcl.dll"), button)

    def page(self, query):
        page = self.server.get("/faultapp?" + query)
        self.assertEqual(page.status, 200, self.server.log())
        return int(CLIENT_ID.search(page.text).group(1))

    def post(self, message):
        response = self.server.post("/korvo/post", json.dumps(message))
        self.assertEqual(response.status, 200)
        return response.text

    def test_failures_while_loading_leave_no_page(self):
        for query in ("throw=load", "throw=show"):
            with self.subTest(query=query):
                self.assertEqual(self.server.get("/faultapp?" + query).status, 404)
                self.page("")
        self.assertServes()

    def test_failing_hooks_handlers_and_control_library_answer_empty(self):
        metrics = {"os": 1, "fullurl": "http://h/faultapp", "orientation": "0",
                   "screenwidth": 800, "screenheight": 600, "clientwidth": 800,
                   "clientheight": 600, "innerwidth": 800, "innerheight": 600,
                   "availwidth": 800, "availheight": 600, "bodywidth": 800, "bodyheight": 600,
                   "devicepixelratio": 1}
        cases = [
            ("throw=resize", dict(metrics, m="onmouseup")),
            ("throw=mounted", {"m": "mounted"}),
            ("throw=interaction", {"m": "interaction", "t": "ask", "v": "typed"}),
            ("throw=scroll", {"m": "event", "c": "_scroll", "v": "3"}),
            ("throw=click", {"m": "event", "c": "Button1"}),
            ("vcl=event", {"m": "event", "c": "Button1"}),
            ("vcl=action", {"m": "event", "c": "Button1"}),
        ]
        for query, message in cases:
            with self.subTest(query=query):
                handle = self.page(query)
                self.assertEqual(self.post(dict(message, i=handle)), "")
                self.assertEqual(self.post({"m": "heart", "i": handle}), OK)
        self.assertServes()

    def test_direct_call_that_throws_gets_no_answer_of_its_own(self):
        self.assertEqual(self.server.post("/faultapp.dll", "a=1").text, "direct%3Aa%3D1")
        self.assertEqual(self.server.post("/faultapp.dll", "throw=direct").status, 404)
        self.assertEqual(self.server.get("/faultapp.dll?throw=direct").status, 404)
        self.assertEqual(self.server.post("/faultapp.dll", "b=2").text, "direct%3Ab%3D2")
        self.assertServes()

    def test_nested_control_whose_library_fails_is_left_out_of_the_page(self):
        page = self.server.get("/faultapp?vcl=head")
        self.assertEqual(page.status, 200)
        self.assertNotIn("head:button1", page.text)
        self.assertIn("head:button1", self.server.get("/faultapp").text)

    def test_timer_handler_that_throws_is_reported_and_the_server_goes_on(self):
        handle = self.page("throw=timer")
        self.assertIn("clicked", self.post({"m": "event", "i": handle, "c": "Button1"}))
        report = "korvo-server: timer Timer1: faultapp: timer failed"
        self.assertTrue(wait_until(lambda: self.server.log().count(report) >= 3, 30),
                        self.server.log())
        self.assertServes()


class PageWhoseDestructionThrows(FaultCase):
    """Pages live one second; the expiry pass frees them, and one fails while it is freed."""

    config = {"connectionstring": SQLITE, "expire": 1}
    apps = ("calc", "faultapp")

    def test_expiry_pass_goes_on(self):
        failing = int(CLIENT_ID.search(self.server.get("/faultapp?throw=destroy").text).group(1))
        plain = int(CLIENT_ID.search(self.server.get("/faultapp").text).group(1))
        no_form = '{"m":"no form"}'

        def answer(handle):  # "mounted" does not renew the page, as a heartbeat would
            return self.server.post("/korvo/post", json.dumps({"m": "mounted", "i": handle})).text

        # Ticks come every 10 s; the pages expire after about two seconds.
        self.assertTrue(wait_until(lambda: answer(plain) == no_form, 25, step=0.5))
        self.assertEqual(answer(failing), no_form)
        self.assertServes()
        self.assertRegex(self.server.get("/faultapp").text, CLIENT_ID)


def run_in_private_namespaces():
    """Runs this file again under private mount and network namespaces; its exit code, or None
    when they cannot be had."""
    if os.geteuid() != 0 or NAMESPACES:
        return None
    probe = subprocess.run(["unshare", "--mount", "--net", "--propagation", "private", "true"],
                           capture_output=True)
    if probe.returncode != 0:
        return None
    env = {k: v for k, v in os.environ.items() if k != "KORVO_ISOLATED"}
    env["KORVO_FAULTS_NAMESPACES"] = "1"
    return subprocess.run(["unshare", "--mount", "--propagation", "private", "--",
                           "bash", ISOLATED, sys.executable, "-B", os.path.abspath(__file__),
                           *sys.argv[1:]], env=env).returncode


if __name__ == "__main__":
    code = run_in_private_namespaces()
    if code is not None:
        sys.exit(code)
    unittest.main()
