"""Large uploads on the real server. A body beyond a small size waits in a file without a name
while it arrives: uploads held one byte short of their end cost the server none of its own
memory and are saved byte for byte once complete; a body whose client vanishes, or whose server
is killed, leaves no file behind and the server goes on answering."""

import os
import re
import resource
import signal
import socket
import struct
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
