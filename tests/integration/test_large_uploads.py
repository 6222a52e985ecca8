"""Large uploads on the real server. A body beyond a small size waits in a file without a name
while it arrives: uploads held one byte short of their end cost the server none of its own
memory and are saved byte for byte once complete; a body whose client vanishes, or whose server
is killed, leaves no file behind and the server goes on answering. A body of millions of empty
parts or a huge part head is refused with the error page while the server's peak memory stays
near the body's size."""

import os
import re
import resource
import signal
import socket
import struct
import threading
import unittest

from korvo_server import (ProgramFolder, Server, ServerTestCase, build_request, sanitizer_option,
                          wait_until)

BOUNDARY = "----korvoLarge"
MULTIPART = {"Content-Type": "multipart/form-data; boundary=" + BOUNDARY}
BINARY = {"Content-Type": "application/binary"}
OK = '{"m":"ok"}'
DATED_NAME = re.compile(r"^\d{8}_\d{9}_\d{3}\.bin$")
MB = 1024 * 1024


def multipart(file_name, data):
    return (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"File\"; "
            f"filename=\"{file_name}\"\r\nContent-Type: application/octet-stream\r\n\r\n"
            ).encode() + data + f"\r\n--{BOUNDARY}--\r\n".encode()


def empty_parts(count, boundary="b"):
    """A multipart body of `count` parts without head or data: nine bytes each."""
    return (f"--{boundary}" + f"\r\n\r\n\r\n--{boundary}" * count + "--\r\n").encode()


def memory_kb(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def body_files(pid, root):
    """The files without a name under `root` that the server holds open: bodies on their way."""
    folder = f"/proc/{pid}/fd"
    held = []
    for fd in os.listdir(folder):
        try:
            target = os.readlink(os.path.join(folder, fd))
        except OSError:
            continue
        if target.startswith(root) and target.endswith("(deleted)"):
            held.append(target)
    return held


def files_under(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names)


class HeldUploads(ServerTestCase):
    """Uploads of 20 and 60 MB, all held one byte short of their end at once, while the server
    may take only 200 MB more memory of its own than it had (RLIMIT_DATA): memory in files and
    in file-backed mappings does not count."""

    config = {"max_upload_size": 100}
    HEADROOM_KB = 200 * 1024

    @classmethod
    def prepare(cls, folder):
        os.mkdir(folder.file("upload"))

    @classmethod
    def setUpClass(cls):
        # Under the address sanitizer, freed memory held back for its checks would count
        # against the limit; without that quarantine the figure is the server's own.
        with sanitizer_option("ASAN_OPTIONS", "quarantine_size_mb=0"):
            super().setUpClass()

    def test_uploads_held_short_of_their_end_are_saved_byte_for_byte(self):
        pid = self.server.pid
        limit = (memory_kb(pid, "VmData") + self.HEADROOM_KB) * 1024
        resource.prlimit(pid, resource.RLIMIT_DATA, (limit, resource.RLIM_INFINITY))
        big, small = os.urandom(60 * MB), os.urandom(20 * MB)
        cases = [("/binfile/big%d.bin" % i, big, BINARY) for i in range(3)]
        cases += [("/binfile/small.bin", small, BINARY),
                  ("/upload", multipart("big.bin", big), MULTIPART),
                  ("/upload", multipart("small.bin", small), MULTIPART)]
        before = set(os.listdir(self.folder.file("upload")))
        clients = []
        try:
            for path, body, headers in cases:
                client = self.server.connect(timeout=60)
                clients.append(client)
                request = build_request("POST", path, body, headers)
                client.send(request[:-1])
            answers = []
            for client, (path, body, headers) in zip(clients, cases):
                client.send(build_request("POST", path, body, headers)[-1:])
                answers.append(client.read_response())
        finally:
            for client in clients:
                client.close()
        for (path, body, headers), answer in zip(cases, answers):
            with self.subTest(path=path, size=len(body)):
                self.assertEqual(answer.status, 200, answer.text[:200])
                if path.startswith("/binfile/"):
                    self.assertEqual(self.folder.read("upload/" + path[len("/binfile/"):]), body)
                else:
                    self.assertEqual(answer.text, OK)
        saved = sorted(set(os.listdir(self.folder.file("upload"))) - before)
        dated = [name for name in saved if DATED_NAME.match(name)]
        self.assertEqual(len(dated), 2, saved)
        self.assertEqual(sorted(self.folder.read("upload/" + name) for name in dated),
                         sorted([big, small]))
        self.assertServerAlive()


class HostileMultipartBodies(ServerTestCase):
    """Bodies that any client may send, which would make the decoder keep many times their
    size: 6.4 million empty parts (58 MB), or one part head of 58 MB. The upload fails with
    its error page and saves nothing, and the server's memory at its peak grows by little more
    than a body's own pages, also for ten such bodies at once."""

    HEADERS = {"Content-Type": "multipart/form-data; boundary=b"}
    EMPTY_PARTS = empty_parts(6_400_000)
    LARGE_HEAD = (b'--b\r\nContent-Disposition: form-data; name="File"; filename="' +
                  b"\xe9" * 58_000_000 + b'"\r\n\r\ndata\r\n--b--\r\n')

    @classmethod
    def setUpClass(cls):
        with sanitizer_option("ASAN_OPTIONS", "quarantine_size_mb=0"):
            super().setUpClass()

    def peak_growth_mb(self, send):
        """How far the server's resident memory rises above where it stands while `send` runs
        (the peak is reset first: "5" in clear_refs sets VmHWM to VmRSS)."""
        pid = self.server.pid
        with open(f"/proc/{pid}/clear_refs", "w") as refs:
            refs.write("5")
        before = memory_kb(pid, "VmHWM")
        send()
        return (memory_kb(pid, "VmHWM") - before) / 1024

    def assertRefused(self, answer, failure):
        self.assertEqual(answer.status, 200)
        self.assertIn("<H2>ERROR:</H2>", answer.text, answer.text[:300])
        self.assertIn(failure, answer.text)

    def test_one_body(self):
        cases = [(self.EMPTY_PARTS, "more than 1000 parts"),
                 (self.LARGE_HEAD, "part head is longer than 16384 bytes")]
        before = files_under(self.folder.root)
        for body, failure in cases:
            with self.subTest(failure=failure):
                answers = []

                def send():
                    with self.server.connect(timeout=60) as client:
                        answers.append(client.request("POST", "/upload", body, self.HEADERS))

                grown = self.peak_growth_mb(send)
                self.assertRefused(answers[0], failure)
                self.assertLessEqual(grown, 120, "peak memory grew by %.0f MB" % grown)
                self.assertEqual(files_under(self.folder.root), before)
        self.assertServerAlive()

    def test_ten_at_once_some_of_them_vanishing(self):
        """Eight read their answers; one goes away in the middle of its body and one as soon
        as its body is sent, before the answer."""
        request = build_request("POST", "/upload", self.EMPTY_PARTS, self.HEADERS)
        before = files_under(self.folder.root)
        answers = {}

        def client(i):
            with self.server.connect(timeout=60) as sock:
                if i == 8:
                    sock.send(request[:len(request) // 2])
                    return
                sock.send(request)
                if i < 8:
                    answers[i] = sock.read_response()

        def send():
            threads = [threading.Thread(target=client, args=(i,)) for i in range(10)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()

        grown = self.peak_growth_mb(send)
        self.assertEqual(sorted(answers), list(range(8)))
        for answer in answers.values():
            self.assertRefused(answer, "more than 1000 parts")
        self.assertLessEqual(grown, 300, "peak memory grew by %.0f MB" % grown)
        self.assertTrue(wait_until(lambda: not body_files(self.server.pid, self.folder.root), 10),
                        body_files(self.server.pid, self.folder.root))
        self.assertEqual(files_under(self.folder.root), before)
        self.assertServerAlive()


class VanishingClients(ServerTestCase):
    """A client that goes away in the middle of a large body, closing or resetting."""

    def test_no_file_stays_and_the_server_answers(self):
        data = os.urandom(20 * MB)
        cases = [("/binfile/gone.bin", data, BINARY),
                 ("/upload", multipart("gone.bin", data), MULTIPART)]
        before = files_under(self.folder.root)
        for path, body, headers in cases:
            for reset in (False, True):
                with self.subTest(path=path, reset=reset):
                    client = self.server.connect()
                    client.send(build_request("POST", path, body, headers)[:10 * MB])
                    self.assertTrue(wait_until(lambda: body_files(self.server.pid, self.folder.root), 10))
                    if reset:
                        client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                               struct.pack("ii", 1, 0))
                    client.close()
                    # The space of the body is given back with the connection.
                    self.assertTrue(wait_until(lambda: not body_files(self.server.pid, self.folder.root), 10),
                                    body_files(self.server.pid, self.folder.root))
                    self.assertServerAlive()
                    self.assertEqual(self.server.post("/binfile/after.bin", b"after",
                                                      BINARY).status, 200)
                    os.remove(self.folder.file("upload/after.bin"))
                    self.assertEqual(files_under(self.folder.root), before)


class KilledMidUpload(unittest.TestCase):
    """kill -9 while a large body arrives: nothing of it is left in the program folder, nor
    after the next start."""

    def setUp(self):
        self.folder = ProgramFolder()
        os.mkdir(self.folder.file("upload"))
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.stop()
        self.folder.remove()

    def test_nothing_is_left_behind(self):
        data = os.urandom(20 * MB)
        cases = [("/binfile/killed.bin", data, BINARY),
                 ("/upload", multipart("killed.bin", data), MULTIPART)]
        for path, body, headers in cases:
            with self.subTest(path=path):
                before = files_under(self.folder.path)
                self.server = Server(self.folder)
                pid = self.server.pid
                resource.prlimit(pid, resource.RLIMIT_CORE, (0, 0))
                with self.server.connect() as client:
                    client.send(build_request("POST", path, body, headers)[:15 * MB])
                    self.assertTrue(wait_until(lambda: body_files(pid, self.folder.root), 10))
                    self.server.process.send_signal(signal.SIGKILL)
                    self.server.process.wait(10)
                self.assertEqual(files_under(self.folder.path), before)
                self.server = Server(self.folder)
                self.assertEqual(self.server.post("/binfile/small.bin", b"small", BINARY).status,
                                 200)
                self.assertEqual(self.folder.read("upload/small.bin"), b"small")
                os.remove(self.folder.file("upload/small.bin"))
                self.assertEqual(files_under(self.folder.path), before)
                self.server.stop()
                self.server = None


if __name__ == "__main__":
    unittest.main()
