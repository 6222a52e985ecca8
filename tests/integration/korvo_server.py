"""Runs the real korvo-server in a temporary program folder and talks raw HTTP to it.

The build's program folder comes from KORVO_SERVER_DIR, the fixture plug-ins from
KORVO_FIXTURE_DIR. The server broadcasts over UDP, so these tests run only inside the isolated
network namespace (KORVO_ISOLATED=1). Every process that a test starts is ended by its id.
"""

import contextlib
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

SERVER_DIR = os.environ.get("KORVO_SERVER_DIR", "")
FIXTURE_DIR = os.environ.get("KORVO_FIXTURE_DIR", "")

INDEX_HTML = "<html><body>folder index</body></html>"
START_TIMEOUT = 20.0  # the server listens after its 500 ms init timer; allow a slow machine
IO_TIMEOUT = 5.0
ANNOUNCE_PORT = 3027

BASE_CONFIG = {
    "port": 1,  # never used: every test passes its port on the command line
    "resource": 0,
    "third": "",
    "connectionstring": "",
    "nightrestart": False,
}


def require_environment():
    if os.environ.get("KORVO_ISOLATED") != "1":
        raise RuntimeError("run through /work/shared/tools/isolated: the server broadcasts")
    if not os.path.isfile(os.path.join(SERVER_DIR, "korvo-server")):
        raise RuntimeError("KORVO_SERVER_DIR holds no korvo-server: " + repr(SERVER_DIR))


# Ports given out by free_port, each held by a bound socket that never listens: the system
# gives a held port to no one else who asks for a free one, while a server, which binds with
# address reuse, can still listen on it.
_held_ports = {}


def free_port():
    """A free port of 127.0.0.1, held for this test until release_port (a server started on it
    releases it once it listens): tests that run side by side never get the same one."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    _held_ports[port] = s
    return port


def release_port(port):
    held = _held_ports.pop(port, None)
    if held:
        held.close()


def port_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def wait_until(predicate, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def memory_kb(pid, field):
    """A memory figure of the process from /proc/<pid>/status (VmRSS, VmHWM, ...) in kB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} for {pid}")


def pid_alive(pid):
    """True while the process exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class ProgramFolder:
    """A program folder of its own: the executable is copied (the server takes its folder from
    /proc/self/exe), the restart program, class library and control libraries are linked file
    by file, and dist/ and the icon are copied (a link leading out of the folder would not be
    served).
    `root` holds the folder `path` and is the place for files that must stay unreachable."""

    def __init__(self, config=None, apps=("calc", "noexport")):
        require_environment()
        self.root = tempfile.mkdtemp(prefix="korvo-it-")
        self.path = os.path.join(self.root, "prog")
        os.mkdir(self.path)
        self.exe = os.path.join(self.path, "korvo-server")
        shutil.copy2(os.path.join(SERVER_DIR, "korvo-server"), self.exe)
        for name in ("kvsaux.exe", "libkorvoforms.so"):
            os.symlink(os.path.join(SERVER_DIR, name), os.path.join(self.path, name))
        # A folder of its own with linked files: nothing written there reaches the build.
        os.mkdir(os.path.join(self.path, "vcls"))
        for name in os.listdir(os.path.join(SERVER_DIR, "vcls")):
            os.symlink(os.path.join(SERVER_DIR, "vcls", name),
                       os.path.join(self.path, "vcls", name))
        shutil.copytree(os.path.join(SERVER_DIR, "dist"), os.path.join(self.path, "dist"))
        shutil.copy2(os.path.join(SERVER_DIR, "favicon.ico"), self.file("favicon.ico"))
        os.mkdir(os.path.join(self.path, "apps"))
        for app in apps:
            shutil.copy2(os.path.join(FIXTURE_DIR, app + ".dll"),
                         os.path.join(self.path, "apps", app + ".dll"))
        self.write_config(config or {})
        self.write("index.html", INDEX_HTML)

    def write_config(self, extra):
        config = dict(BASE_CONFIG)
        config.update(extra)
        self.write("config.json", json.dumps(config))

    def file(self, relative):
        return os.path.join(self.path, relative)

    def write(self, relative, data, base=None):
        target = os.path.join(base or self.path, relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        return target

    def read(self, relative):
        with open(self.file(relative), "rb") as f:
            return f.read()

    def processes(self):
        """Ids of the processes that run this folder's executable (a restarted server too)."""
        return self._pids(lambda exe, cwd: exe == self.exe)

    def restarters(self):
        """Ids of the restart programs started from this folder that have not yet become the
        server they start."""
        return self._pids(lambda exe, cwd: exe.endswith("/kvsaux.exe") and cwd == self.path)

    def _pids(self, matches):
        pids = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    exe = os.readlink(f"/proc/{entry}/exe")
                    cwd = os.readlink(f"/proc/{entry}/cwd")
                    if matches(exe, cwd) and pid_alive(int(entry)):
                        pids.append(int(entry))
                except OSError:
                    pass
        return pids

    def end_processes(self):
        # A restart program that is still waiting would start a server after the others ended.
        for _ in range(10):
            restarters, servers = self.restarters(), self.processes()
            if not restarters and not servers:
                return
            signals = [(pid, signal.SIGKILL) for pid in restarters]
            for pid, sig in signals + [(pid, signal.SIGTERM) for pid in servers]:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            for pid in restarters + servers:
                if not wait_until(lambda: not pid_alive(pid), 5):
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass

    def remove(self):
        self.end_processes()
        shutil.rmtree(self.root, ignore_errors=True)


def log_tail(path):
    """The last few KB of a log file, for a failure message; empty when there is none."""
    try:
        with open(path, errors="replace") as f:
            return f.read()[-4000:]
    except OSError:
        return ""


class Server:
    """One korvo-server process in a program folder, on a free port. `launcher` is a command
    that runs the server (its command line follows); `environment` changes the server's
    environment: a name given None is removed."""

    def __init__(self, folder, args=None, port=None, launcher=(), environment=None):
        self.folder = folder
        self.port = port or free_port()
        self.args = [str(self.port)] if args is None else list(args)
        self.log_path = os.path.join(folder.root, "server.log")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["QT_QPA_PLATFORM"] = "offscreen"
        runtime = os.path.join(folder.root, "xdg")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env["XDG_RUNTIME_DIR"] = runtime
        for name, value in (environment or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(list(launcher) + [folder.exe] + self.args,
                                            cwd=folder.path,
                                            stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                            env=env)
        self.pid = self.process.pid
        listening = wait_until(lambda: self.process.poll() is not None or
                               port_answers(self.port), START_TIMEOUT)
        release_port(self.port)
        if not listening:
            self.stop()
            raise RuntimeError(f"korvo-server did not listen on {self.port}:\n{self.log()}")
        if self.process.poll() is not None:
            raise RuntimeError(f"korvo-server ended ({self.process.returncode}):\n{self.log()}")

    def log(self):
        return log_tail(self.log_path)

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)

    def connect(self, timeout=IO_TIMEOUT):
        return RawClient(self.port, timeout)

    def request(self, method, path, body=b"", headers=None):
        """One request on a connection of its own."""
        with self.connect() as client:
            return client.request(method, path, body, headers)

    def get(self, path, headers=None):
        return self.request("GET", path, headers=headers)

    def post(self, path, body=b"", headers=None):
        return self.request("POST", path, body, headers)


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # lower-cased names
        self.body = body

    @property
    def text(self):
        return self.body.decode("utf-8", errors="replace")

    def __repr__(self):
        return f"<Response {self.status} {self.body[:200]!r}>"


class ConnectionClosed(ConnectionError):
    pass


def build_request(method, path, body=b"", headers=None):
    body = body.encode() if isinstance(body, str) else body
    lines = [f"{method} {path} HTTP/1.1", "Host: 127.0.0.1"]
    names = {k.lower() for k in (headers or {})}
    if "content-length" not in names and (body or method == "POST"):
        lines.append(f"Content-Length: {len(body)}")
    for name, value in (headers or {}).items():
        lines.append(f"{name}: {value}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def drop_download(port, path, count, receive_buffer=0, drain=False, tls=None):
    """Asks for `path` on a connection of its own, reads `count` bytes of the answer (fewer if
    the connection ends first) and closes, as a browser does when its user leaves the page.
    With `drain`, whatever else has arrived is read before the close, which then ends the
    connection in order instead of resetting it (the server's next bytes meet a closed
    socket). `receive_buffer` above 0 sets the socket's receive buffer; `tls` is an SSL
    context to speak through. Gives the number of bytes read."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        if receive_buffer:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        sock.settimeout(IO_TIMEOUT)
        sock.connect(("127.0.0.1", port))
        if tls:
            sock = tls.wrap_socket(sock, server_hostname="127.0.0.1")
        sock.sendall(build_request("GET", path))
        read = 0
        while read < count:
            chunk = sock.recv(min(65536, count - read))
            if not chunk:
                break
            read += len(chunk)
        sock.setblocking(False)
        while drain:
            try:
                chunk = sock.recv(65536)
            except (BlockingIOError, ssl.SSLWantReadError):
                break
            drain = bool(chunk)
            read += len(chunk)
        return read
    finally:
        sock.close()


class RawClient:
    """A plain socket client: requests are bytes as written, answers are read one by one."""

    def __init__(self, port, timeout=IO_TIMEOUT):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer = b""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data.encode("latin-1") if isinstance(data, str) else data)

    def request(self, method, path, body=b"", headers=None):
        self.send(build_request(method, path, body, headers))
        return self.read_response(with_body=method != "HEAD")

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionClosed("closed by the server")
        self.buffer += chunk

    def read_response(self, with_body=True):
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0")) if with_body else 0
        while len(self.buffer) < length:
            self._fill()
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return Response(status, headers, body)

    def nothing_within(self, seconds):
        """True when the server sends nothing (and keeps the connection) for `seconds`."""
        self.sock.settimeout(seconds)
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return True
        finally:
            self.sock.settimeout(IO_TIMEOUT)
        self.buffer += chunk
        return False

    def closed_within(self, seconds):
        """True when the server closes the connection within `seconds` (answers are dropped)."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            self.sock.settimeout(left)
            try:
                if not self.sock.recv(65536):
                    return True
            except socket.timeout:
                return False
            except ConnectionResetError:
                return True
            finally:
                self.sock.settimeout(IO_TIMEOUT)


class AnnouncementListener:
    """A socket on the announcement port beside the servers' own receivers (address reuse, as
    theirs: every such socket gets each broadcast). Keeps every datagram it has read."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("", ANNOUNCE_PORT))
        self.seen = []

    def close(self):
        self.sock.close()

    def read(self, timeout):
        """Reads one datagram that arrives within `timeout` seconds; False when none came."""
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(4096)
        except (socket.timeout, BlockingIOError):
            return False
        self.seen.append(data)
        return True

    def drain(self):
        while self.read(0):
            pass

    def wait_for(self, datagram, deadline):
        """True once `datagram` has come, waiting until `deadline`. What arrived before the
        deadline counts, however late the test reads it."""
        while True:
            self.drain()
            if datagram in self.seen:
                return True
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            self.read(left)


def announcement_of(port, pid):
    """The UDP announcement of the server `pid` listening on `port`."""
    return json.dumps({"port": port, "processid": pid}, separators=(",", ":")).encode()


@contextlib.contextmanager
def sanitizer_option(variable, option):
    """A server started inside runs with `option` added to the sanitizer's `variable`."""
    before = os.environ.get(variable)
    os.environ[variable] = (before + ":" if before else "") + option
    try:
        yield
    finally:
        if before is None:
            del os.environ[variable]
        else:
            os.environ[variable] = before


class ServerTestCase(unittest.TestCase):
    """One program folder and one server per test class. Subclasses set `config` (extra keys
    of config.json) and may prepare the folder in `prepare`; with `shared_server` False no
    server is started for the class (each case starts its own)."""

    config = {}
    apps = ("calc", "noexport")
    shared_server = True

    @classmethod
    def prepare(cls, folder):
        pass

    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder(cls.config, cls.apps)
        try:
            cls.prepare(cls.folder)
            if cls.shared_server:
                cls.server = Server(cls.folder)
        except BaseException:
            cls.folder.remove()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.shared_server:
            cls.server.stop()
        cls.folder.remove()

    def assertServerAlive(self):
        self.assertTrue(self.server.alive(), "the server ended:\n" + self.server.log())
        self.assertEqual(self.server.get("/index.html").status, 200)
