"""Two servers behind nginx, configured by the site file of docs/korvo-nginx.conf with only its
addresses, ports and certificate paths replaced: page loads take turns between both instances,
each page's events and uploads reach the instance that holds it by its shuntflag header,
uploaded files are found whichever instance took them, the restart path never passes, names
that nginx passes read no file that the server refuses, and nginx applies its limits over
HTTP/1.1 and HTTP/2 and sends the headers of a TLS site."""

import http.client
import json
import os
import re
import shutil
import ssl
import subprocess
import tempfile
import unittest
import urllib.parse

from korvo_server import ProgramFolder, Server, drop_download, free_port, require_environment
from nginx_site import Nginx

SQLITE = "DriverID=SQLite;Server=;Database=korvo.db;User_Name=;Password=;"
SHUNTFLAGS = (1, 2)  # the numbers the site file routes
PAGE_DATA = re.compile(r"clientid:(\d+),.*shuntflag:(-?\d+)\s*\}", re.S)
BOUNDARY = "----korvoNginxBoundary"
UPDATE_NO_PAGE = {"m": "update", "o": ""}  # an event for a page this instance does not hold
UPLOADED = {"m": "update", "o": "this.alert('uploaded!');"}
# The files that a page names, which a browser asks for once it has the page.
PAGE_FILES = re.compile(r'(?:src|href)="(dist/[^"]+)"')
TLS_SITE_HEADERS = {
    "Strict-Transport-Security": "max-age=31536000",
    "X-Frame-Options": "SAMEORIGIN",
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "same-origin",
}
# A file of 8 MB that each instance holds, for downloads that a client drops.
LARGE_FILE = ("dist/large.bin", bytes(range(256)) * (32 * 1024))
# nginx's request buffers (8 KB) hold a request line or a header line of at most 8190 bytes.
LONGEST_LINE = 8190


def click_message(handle):
    message = json.dumps({"m": "event", "i": handle, "c": "button1", "v": "x", "e": "onclick"},
                         separators=(",", ":"))
    return urllib.parse.quote(message, safe="@*_+-./")  # as the page's escape() sends it


def path_of_line(length):
    """A path that makes the request line "GET <path> HTTP/1.1" `length` bytes long; over
    HTTP/2 nginx writes the same line with "HTTP/2.0"."""
    return "/bench?" + "a" * (length - len("GET /bench? HTTP/1.1"))


def curl_binary():
    found = shutil.which("curl")
    if not found:
        raise RuntimeError("curl is missing: run scripts/deps.sh")
    return found


def multipart(name, data):
    return (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; "
            f"filename=\"{name}\"\r\nContent-Type: application/octet-stream\r\n\r\n"
            ).encode() + data + f"\r\n--{BOUNDARY}--\r\n".encode()


class BehindNginx(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_environment()
        cls.folders, cls.servers, cls.nginx = [], {}, None
        cls.work = tempfile.mkdtemp(prefix="korvo-nginx-")
        try:
            for flag in SHUNTFLAGS:
                folder = ProgramFolder({"connectionstring": SQLITE}, apps=("bench",))
                cls.folders.append(folder)
                folder.write(*LARGE_FILE)
                port = free_port()
                # port, window left, top, width, height, shuntflag
                args = [str(a) for a in (port, 0, 0, 800, 600, flag)]
                cls.servers[flag] = Server(folder, args, port)
            cls.http_port, cls.https_port = free_port(), free_port()
            cls.nginx = Nginx(cls.work, [cls.servers[f].port for f in SHUNTFLAGS], cls.http_port,
                              cls.https_port)
        except BaseException:
            cls.tearDownClass()
            raise
        cls.tls = ssl.create_default_context(cafile=cls.nginx.cert)

    @classmethod
    def tearDownClass(cls):
        if cls.nginx:
            cls.nginx.stop()
        for server in cls.servers.values():
            server.stop()
        for folder in cls.folders:
            folder.remove()
        shutil.rmtree(cls.work, ignore_errors=True)

    def request(self, method, path, body=None, headers=None):
        """One request through nginx over TLS: (status, headers, body text)."""
        connection = http.client.HTTPSConnection("127.0.0.1", self.https_port, timeout=10,
                                                 context=self.tls)
        try:
            connection.request(method, path, body, headers or {})
            response = connection.getresponse()
            return response.status, response.headers, response.read().decode("utf-8", "replace")
        finally:
            connection.close()

    def curl(self, protocol, path, headers=()):
        """One GET through nginx by curl, which speaks HTTP/2 (python's http.client does not):
        (protocol used, status), or (None, None) when nginx closed without an answer."""
        command = [curl_binary(), "--silent", "--cacert", self.nginx.cert, "--output",
                   os.devnull, "--write-out", "%{http_version} %{http_code}", protocol]
        for header in headers:
            command += ["--header", header]
        done = subprocess.run(command + [f"https://127.0.0.1:{self.https_port}{path}"],
                              capture_output=True, text=True, timeout=60)
        version, status = done.stdout.split()
        return (None, None) if status == "000" else (version, int(status))

    def browser_load(self, path, icon):
        """Loads a page as a browser does, on one connection: the page, then the files that it
        names, and the icon if it is the browser's first page of the site (browsers keep it).
        Gives the shuntflag of the instance that rendered the page."""
        connection = http.client.HTTPSConnection("127.0.0.1", self.https_port, timeout=10,
                                                 context=self.tls)
        try:
            connection.request("GET", path)
            response = connection.getresponse()
            text = response.read().decode()
            self.assertEqual(response.status, 200, text[:300])
            files = PAGE_FILES.findall(text)
            self.assertIn("dist/vue.js", files)
            for name in files + (["favicon.ico"] if icon else []):
                connection.request("GET", "/" + name)
                response = connection.getresponse()
                response.read()
                self.assertEqual(response.status, 200, name)
            return int(PAGE_DATA.search(text).group(2))
        finally:
            connection.close()

    def post_message(self, body, flag):
        status, _, text = self.request("POST", "/korvo/post", body, {"shuntflag": str(flag)})
        self.assertEqual(status, 200, text)
        return json.loads(text)

    def load_pages(self, count):
        """Loads the page `count` times through nginx: {shuntflag: [handles]}."""
        pages = {}
        for _ in range(count):
            status, _, text = self.request("GET", "/bench")
            self.assertEqual(status, 200, text[:300])
            handle, flag = PAGE_DATA.search(text).groups()
            pages.setdefault(int(flag), []).append(int(handle))
        return pages

    def assertInstancesServe(self):
        for flag, server in self.servers.items():
            self.assertTrue(server.alive(), f"instance {flag} ended:\n{server.log()}")
            self.assertEqual(server.folder.processes(), [server.pid])

    def test_pages_spread_and_their_events_reach_the_instance_that_holds_them(self):
        pages = self.load_pages(6)
        self.assertEqual(sorted(pages), list(SHUNTFLAGS), "page loads did not reach each instance")
        for flag, handles in pages.items():
            server = self.servers[flag]
            for handle in handles:
                # The instance that wrote the page's shuntflag holds it.
                heart = server.post("/korvo/post", json.dumps({"m": "heart", "i": handle}))
                self.assertEqual(json.loads(heart.text), {"m": "ok"})
                # Several clicks in a row: taking turns between the instances would miss.
                for clicks in (1, 2, 3):
                    self.assertEqual(self.post_message(click_message(handle), flag),
                                     {"m": "update", "o": f'this.label1__cap="clicked {clicks}";'})
                other = next(f for f in SHUNTFLAGS if f != flag)
                self.assertEqual(self.post_message(click_message(handle), other), UPDATE_NO_PAGE)
        self.assertInstancesServe()

    def test_page_loads_as_a_browser_makes_them_take_turns(self):
        loads = 10
        flags = [self.browser_load("/bench", icon=load == 0) for load in range(loads)]
        counts = [flags.count(flag) for flag in SHUNTFLAGS]
        self.assertLessEqual(max(counts) - min(counts), 1, f"instances in turn: {flags}")

    def test_uploads_reach_the_instance_that_holds_the_page(self):
        pages = self.load_pages(4)
        for flag, handles in pages.items():
            folder = self.servers[flag].folder
            headers = {"Content-Type": "multipart/form-data; boundary=" + BOUNDARY,
                       "clientid": str(handles[0]), "destdir": "", "shuntflag": str(flag)}
            data = f"taken by instance {flag}".encode()
            before = set(os.listdir(folder.file("upload"))) if os.path.isdir(
                folder.file("upload")) else set()
            status, _, text = self.request("POST", "/upload", multipart("note.txt", data),
                                           headers)
            self.assertEqual((status, text), (200, json.dumps(UPLOADED, separators=(",", ":"))))
            saved = set(os.listdir(folder.file("upload"))) - before
            self.assertEqual([folder.read("upload/" + name) for name in saved], [data])

    def test_uploaded_files_are_found_on_whichever_instance_took_them(self):
        for flag in SHUNTFLAGS:
            name = f"kept{flag}.txt"
            # A binary upload's name is its path after the first nine characters.
            status, _, _ = self.request("POST", "/upload/-" + name, f"file {flag}",
                                        {"Content-Type": "application/binary",
                                         "shuntflag": str(flag)})
            self.assertEqual(status, 200)
            self.assertTrue(os.path.isfile(self.servers[flag].folder.file("upload/" + name)))
            for _ in range(4):  # the loads take turns between the instances
                status, _, text = self.request("GET", "/upload/" + name)
                self.assertEqual((status, text), (200, f"file {flag}"))

    def test_names_that_nginx_passes_read_no_refused_file(self):
        secret = "kept in the program folder only"
        for folder in self.folders:
            for name in ("données.db", "apps/data/état.json", "null", "[1]"):
                folder.write(name, secret)
            folder.write("upload/été.bin", "uploaded")
        refused = ["/donn%C3%A9es.db", "/apps/data/%C3%A9tat.json", "/null", "/%5B1%5D"]
        for path in refused + ["/./config.json", "//config.json", "/%2Fconfig.json"]:
            for _ in SHUNTFLAGS:  # the loads take turns between the instances
                with self.subTest(path=path):
                    status, _, text = self.request("GET", path)
                    self.assertNotIn(secret, text)
                    self.assertNotIn('"connectionstring"', text)
                    if path in refused:
                        self.assertEqual(status, 404, text)
        for _ in SHUNTFLAGS:
            self.assertEqual(self.request("GET", "/upload/%C3%A9t%C3%A9.bin")[::2],
                             (200, "uploaded"))

    def test_restart_path_is_refused(self):
        paths = ["/__restart", "/__restart?now=1", "//__restart", "/./__restart",
                 "/%5F%5Frestart", "/%5f%5Frestart", "/%255F%255Frestart", "/__%72estart",
                 "/%25u005F%25u005Frestart"]
        for method in ("GET", "HEAD", "POST"):
            for path in paths:
                with self.subTest(method=method, path=path):
                    status, _, text = self.request(method, path, "")
                    self.assertEqual(status, 403, text)
        # The same restart as a message body: it reaches the instance with a method that it
        # refuses. A message that merely names the word passes.
        bodies = ["__restart", "%5F%5Frestart", "%u005f%u005Fr%65start", "__restart%",
                  '__restart\x00{"m":"heart","i":1}']
        for body in bodies:
            with self.subTest(body=body):
                status, _, text = self.request("POST", "/korvo/post", body)
                self.assertEqual(status, 501, text)
        status, _, text = self.request("POST", "/korvo/post",
                                       '{"m":"direct","n":"__restart","data":"x"}')
        self.assertEqual((status, text), (200, "no library"))
        self.assertInstancesServe()

    def test_plain_http_is_sent_to_https(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=10)
        try:
            connection.request("GET", "/bench?a=1")
            response = connection.getresponse()
            self.assertEqual(response.status, 301)
            self.assertEqual(response.headers["Location"], "https://127.0.0.1/bench?a=1")
        finally:
            connection.close()

    def test_bodies_and_heads_over_the_limits_are_refused_by_nginx(self):
        cases = [
            # a message body over 1 MB, an upload over 60 MB (announced only), a long header
            ("POST", "/korvo/post", "x" * ((1 << 20) + 1), {}, 413),
            ("POST", "/KORVO/Post", "x" * ((1 << 20) + 1), {}, 413),
            ("POST", "/upload/big.bin", None,
             {"Content-Length": str(61 << 20), "Content-Type": "application/binary"}, 413),
            ("GET", "/bench", None, {"X-Long": "y" * 9000}, 400),
        ]
        for method, path, body, headers, status in cases:
            with self.subTest(path=path, headers=list(headers)):
                self.assertEqual(self.request(method, path, body, headers)[0], status)
        self.assertInstancesServe()

    def test_heads_over_the_limits_are_refused_over_http2_as_over_http1(self):
        def header(length):  # a header line of `length` bytes
            return "X-Long: " + "a" * (length - len("X-Long: "))

        # Over HTTP/2 nginx measures each header as the client compressed it (HPACK, where "a"
        # takes 5 bits and "y" 7), and all headers of a request together as text, against the
        # 4 buffers of 8 KB; a request over either is ended without an answer.
        many = [f"X-Part{i}: " + "a" * 6000 for i in range(6)]
        cases = [
            # what, path, headers, status over HTTP/1.1, status over HTTP/2
            ("request line of 8190 bytes", path_of_line(LONGEST_LINE), (), 200, 200),
            ("request line of 8191 bytes", path_of_line(LONGEST_LINE + 1), (), 414, 414),
            ("request line of 13 KB", path_of_line(13000), (), 414, 414),
            ("header line of 8190 bytes", "/bench", (header(LONGEST_LINE),), 200, 200),
            ("header line of 12 KB, 7.5 KB compressed", "/bench", (header(12000),), 400, 200),
            ("header line compressed over 8 KB", "/bench", ("X-Long: " + "y" * 10000,), 400,
             None),
            ("headers of 36 KB", "/bench", many, 400, None),
        ]
        for what, path, headers, http1, http2 in cases:
            with self.subTest(what):
                self.assertEqual(self.curl("--http1.1", path, headers), ("1.1", http1))
                self.assertEqual(self.curl("--http2", path, headers),
                                 (None, None) if http2 is None else ("2", http2))
        self.assertInstancesServe()

    def test_downloads_dropped_part_way_end_no_instance(self):
        # nginx reads the instance's answer ahead of the client; the client that goes away
        # makes it close its connection to the instance part way through the answer.
        files = ("dist/vue.js", "dist/index.js", LARGE_FILE[0])
        reads = (1, 16 * 1024, 100 * 1024, 400 * 1024)
        for name in files:
            size = os.path.getsize(self.folders[0].file(name))
            for count in reads:
                for receive_buffer in (0, 4096):
                    drop_download(self.https_port, "/" + name, min(count, size), receive_buffer,
                                  tls=self.tls)
                    for flag, server in self.servers.items():
                        self.assertTrue(server.alive(),
                                        f"instance {flag} ended after {name}, {count} bytes "
                                        f"read, buffer {receive_buffer}:\n{server.log()}")
                    status, _, text = self.request("GET", "/dist/korvo.js")
                    self.assertEqual((status, text.encode()), (200, self.folders[0].read(
                        "dist/korvo.js")))
        self.assertInstancesServe()

    def test_every_answer_carries_the_headers_of_a_tls_site(self):
        # An uploaded file, which the server sends with its own X-Content-Type-Options.
        status, _, _ = self.request("POST", "/upload/-shown.txt", "shown",
                                    {"Content-Type": "application/binary", "shuntflag": "1"})
        self.assertEqual(status, 200)
        cases = [
            ("GET", "/bench", None, 200),
            ("HEAD", "/dist/vue.js", None, 200),
            ("GET", "/favicon.ico", None, 200),
            ("GET", "/upload/shown.txt", None, 200),
            ("POST", "/korvo/post", '{"m":"heart","i":1}', 200),
            ("GET", "/missing.txt", None, 404),
            ("GET", "/__restart", None, 403),
            ("GET", "/%255F%255Frestart", None, 403),
            ("POST", "/korvo/post", "x" * ((1 << 20) + 1), 413),
            ("GET", path_of_line(LONGEST_LINE + 1), None, 414),
        ]
        for method, path, body, expected in cases:
            with self.subTest(method=method, path=path[:40]):
                status, headers, _ = self.request(method, path, body)
                self.assertEqual(status, expected)
                for name, value in TLS_SITE_HEADERS.items():
                    self.assertEqual(headers.get_all(name), [value], name)


if __name__ == "__main__":
    unittest.main()
