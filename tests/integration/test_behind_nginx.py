"""Two servers behind nginx, configured by the site file of docs/korvo-nginx.conf with only its
addresses, ports and certificate paths replaced: page loads spread over both instances, each
page's events and uploads reach the instance that holds it by its shuntflag header, uploaded
files are found whichever instance took them, the restart path never passes, and nginx
applies its limits and TLS."""

import http.client
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import tempfile
import unittest
import urllib.parse

from korvo_server import (ProgramFolder, Server, free_port, log_tail, port_answers,
                          require_environment, wait_until)

SITE_CONF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                         "korvo-nginx.conf")
SQLITE = "DriverID=SQLite;Server=;Database=korvo.db;User_Name=;Password=;"
SHUNTFLAGS = (1, 2)  # the numbers the site file routes
PAGE_DATA = re.compile(r"clientid:(\d+),.*shuntflag:(-?\d+)\s*\}", re.S)
BOUNDARY = "----korvoNginxBoundary"
UPDATE_NO_PAGE = {"m": "update", "o": ""}  # an event for a page this instance does not hold
UPLOADED = {"m": "update", "o": "this.alert('uploaded!');"}


def nginx_binary():
    found = shutil.which("nginx") or shutil.which("nginx", path="/usr/sbin:/sbin")
    if not found:
        raise RuntimeError("nginx is missing: run scripts/deps.sh")
    return found


def replace_exactly(text, old, new, count):
    """`text` with `old` replaced, which must stand there `count` times: a changed site file
    fails here rather than being run half-adapted."""
    if text.count(old) != count:
        raise AssertionError(f"{SITE_CONF} holds {old!r} {text.count(old)} times, not {count}")
    return text.replace(old, new)


def click_message(handle):
    message = json.dumps({"m": "event", "i": handle, "c": "button1", "v": "x", "e": "onclick"},
                         separators=(",", ":"))
    return urllib.parse.quote(message, safe="@*_+-./")  # as the page's escape() sends it


def multipart(name, data):
    return (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; "
            f"filename=\"{name}\"\r\nContent-Type: application/octet-stream\r\n\r\n"
            ).encode() + data + f"\r\n--{BOUNDARY}--\r\n".encode()


class Nginx:
    """nginx run by this test as the current user, everything it writes in `folder`."""

    def __init__(self, folder, upstream_ports, http_port, https_port):
        self.folder = folder
        self.cert = os.path.join(folder, "korvo.crt")
        key = os.path.join(folder, "korvo.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", self.cert], check=True, capture_output=True,
                       timeout=30)
        with open(SITE_CONF) as f:
            site = f.read()
        for port, instance_port in zip((8101, 8102), upstream_ports):
            site = replace_exactly(site, f"127.0.0.1:{port};", f"127.0.0.1:{instance_port};", 2)
        site = replace_exactly(site, "listen 80;", f"listen 127.0.0.1:{http_port};", 1)
        site = replace_exactly(site, "listen 443 ", f"listen 127.0.0.1:{https_port} ", 1)
        site = replace_exactly(site, "/etc/ssl/korvo/korvo.crt", self.cert, 1)
        site = replace_exactly(site, "/etc/ssl/korvo/korvo.key", key, 1)
        with open(os.path.join(folder, "korvo.conf"), "w") as f:
            f.write(site)
        temp = os.path.join(folder, "temp")
        os.mkdir(temp)
        # Started by root, nginx would run its worker as nobody, who cannot enter this folder.
        user = "user root;" if os.getuid() == 0 else ""
        paths = "".join(f"    {kind}_temp_path {temp}/{kind};\n"
                        for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        self.conf = os.path.join(folder, "nginx.conf")
        self.log = os.path.join(folder, "error.log")
        with open(self.conf, "w") as f:
            f.write(f"{user}\nworker_processes 1;\ndaemon off;\npid {folder}/nginx.pid;\n"
                    f"error_log {self.log};\nevents {{ worker_connections 256; }}\n"
                    f"http {{\n    access_log off;\n{paths}"
                    f"    include {folder}/korvo.conf;\n}}\n")
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(
                [nginx_binary(), "-p", folder, "-c", self.conf, "-e", self.log],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        if not wait_until(lambda: self.process.poll() is not None or
                          (port_answers(https_port) and port_answers(http_port)), 10):
            self.stop()
        if self.process.poll() is not None:
            raise RuntimeError("nginx did not start:\n" + log_tail(self.log))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)  # the master ends its worker first
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)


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


if __name__ == "__main__":
    unittest.main()
